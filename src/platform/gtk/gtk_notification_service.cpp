#include "platform/gtk/gtk_notification_service.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/gtk/guarded.hpp"

namespace kelmora::platform::gtk {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kDefaultAction = "default";
constexpr guint8 kNormalUrgency = 1;

using Clock = std::chrono::steady_clock;

// The id in an answer to Notify (0 for an error or a malformed answer).
std::uint32_t notification_id(GDBusMessage* reply) {
  if (!reply || g_dbus_message_get_message_type(reply) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return 0;
  GVariant* body = g_dbus_message_get_body(reply);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) return 0;
  guint32 id = 0;
  g_variant_get(body, "(u)", &id);
  return id;
}

}  // namespace

// The answers to our Notify calls as the connection's own thread receives
// them, before the main loop dispatches them. The main loop no longer runs
// at the end, and a withdrawal still waiting for its id finds it here.
struct GtkNotificationService::Replies {
  std::mutex mutex;
  std::condition_variable arrived;
  // By the serial of each Notify call not yet answered in the main loop: the
  // id the service answered (0 for an error), once it has.
  std::map<guint32, std::optional<std::uint32_t>> calls;

  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming) return message;
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR) return message;
    auto& replies = **static_cast<std::shared_ptr<Replies>*>(data);
    std::lock_guard lock(replies.mutex);
    auto it = replies.calls.find(g_dbus_message_get_reply_serial(message));
    if (it == replies.calls.end()) return message;
    it->second = notification_id(message);
    replies.arrived.notify_all();
    return message;
  }
};

void flush_until(GDBusConnection* bus, Clock::time_point deadline) {
  // The flush reports to a context of its own, run here until it reports or
  // the deadline passes. Its state outlives a flush that never reports.
  GOwned<GMainContext, &g_main_context_unref> context{g_main_context_new()};
  auto done = std::make_shared<bool>(false);
  g_main_context_push_thread_default(context.get());
  g_dbus_connection_flush(
      bus, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<bool>> flushed(static_cast<std::shared_ptr<bool>*>(data));
        g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
        **flushed = true;
      },
      new std::shared_ptr<bool>(done));
  g_main_context_pop_thread_default(context.get());
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  GOwned<GSource, &g_source_unref> timeout{g_timeout_source_new(static_cast<guint>(std::max<long>(0, left.count())))};
  auto timed_out = std::make_shared<bool>(false);
  g_source_set_callback(
      timeout.get(),
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      timed_out.get(), nullptr);
  g_source_attach(timeout.get(), context.get());
  while (!*done && !*timed_out) g_main_context_iteration(context.get(), TRUE);
  g_source_destroy(timeout.get());
}

GtkNotificationService::GtkNotificationService(GDBusConnection* bus, Identity identity, Clicked clicked)
    : m_bus(GObjectPtr<GDBusConnection>::ref(bus)),
      m_identity(std::move(identity)),
      m_clicked(std::move(clicked)),
      m_replies(std::make_shared<Replies>()) {}

GtkNotificationService::~GtkNotificationService() {
  *m_alive = false;
  if (m_capabilities == Capabilities::Unasked) return;  // nothing was ever sent
  g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
  const auto deadline = Clock::now() + kEndWait;
  // Nothing of this run stays on the desktop once it ends: what has an id
  // goes now; what is still waiting for its id goes when the id comes, if
  // it comes in time. What never reached the service is dropped.
  std::set<std::uint32_t> closed;
  std::vector<guint32> due;
  for (auto& [number, slot] : m_slots) {
    if (slot.id && closed.insert(slot.id).second) close(slot.id);
    if (slot.closed) closed.insert(slot.closed);
    due.insert(due.end(), slot.calls.begin(), slot.calls.end());
  }
  std::vector<std::uint32_t> late;
  if (!due.empty()) {
    std::unique_lock lock(m_replies->mutex);
    auto answered = [&] {
      return std::all_of(due.begin(), due.end(), [&](guint32 serial) { return m_replies->calls[serial].has_value(); });
    };
    m_replies->arrived.wait_until(lock, deadline, answered);
    for (guint32 serial : due)
      if (const auto& id = m_replies->calls[serial]; id && *id) late.push_back(*id);
  }
  for (std::uint32_t id : late)
    if (closed.insert(id).second) close(id);
  flush_until(m_bus.get(), deadline);
  g_dbus_connection_remove_filter(m_bus.get(), m_filter);
}

void GtkNotificationService::start() {
  // On the first notification, not before: a program that shows none never
  // talks to the service.
  m_capabilities = Capabilities::Asking;
  m_filter = g_dbus_connection_add_filter(m_bus.get(), &Replies::filter, new std::shared_ptr<Replies>(m_replies),
                                          [](gpointer data) { delete static_cast<std::shared_ptr<Replies>*>(data); });
  m_subscription = g_dbus_connection_signal_subscribe(
      m_bus.get(), kName, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name, GVariant* parameters,
         gpointer self) {
        guarded([&] { static_cast<GtkNotificationService*>(self)->signalled(sender, name, parameters); });
      },
      this, nullptr);
  struct Asked {
    std::weak_ptr<bool> alive;
    GtkNotificationService* self;
  };
  g_dbus_connection_call(
      m_bus.get(), kName, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GVariantPtr reply{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)};
        bool markup = false;
        if (reply) {
          GVariantIter* capabilities = nullptr;
          const gchar* capability = nullptr;
          g_variant_get(reply.get(), "(as)", &capabilities);
          while (g_variant_iter_next(capabilities, "&s", &capability))
            markup = markup || g_strcmp0(capability, "body-markup") == 0;
          g_variant_iter_free(capabilities);
        }
        auto alive = asked->alive.lock();
        if (alive && *alive) guarded([&] { asked->self->capabilities_known(markup); });
      },
      new Asked{m_alive, this});
}

void GtkNotificationService::capabilities_known(bool markup) {
  m_capabilities = Capabilities::Known;
  m_markup = markup;
  std::vector<std::uint64_t> waiting;
  for (const auto& [number, slot] : m_slots) waiting.push_back(number);
  for (std::uint64_t number : waiting) advance(number);
}

void GtkNotificationService::show(const DesktopNotification& notification) {
  if (m_capabilities == Capabilities::Unasked) start();
  auto [found, made] = m_by_key.try_emplace(notification.key, m_next_slot);
  if (made) m_slots[m_next_slot++].key = notification.key;
  m_slots[found->second].next = notification;
  advance(found->second);
}

void GtkNotificationService::withdraw(const std::string& key) {
  auto found = m_by_key.find(key);
  if (found == m_by_key.end()) return;
  const std::uint64_t number = found->second;
  m_by_key.erase(found);
  m_slots[number].withdrawn = true;
  advance(number);
}

void GtkNotificationService::advance(std::uint64_t number) {
  auto it = m_slots.find(number);
  if (it == m_slots.end()) return;
  Slot& slot = it->second;
  if (slot.withdrawn) {
    slot.next.reset();
    if (slot.id) {
      close(slot.id);
      m_by_id.erase(slot.id);
      slot.closed = std::exchange(slot.id, 0);
    }
    // Kept while the service still owes an answer that may name it.
    if (slot.calls.empty()) m_slots.erase(it);
    return;
  }
  // A replacement names the notification it replaces by the service's id:
  // while a first Notify has not been answered, the next one waits.
  if (!slot.next || m_capabilities != Capabilities::Known || (!slot.id && !slot.calls.empty())) return;
  const DesktopNotification next = std::move(*slot.next);
  slot.next.reset();
  notify(number, slot, next);
}

void GtkNotificationService::notify(std::uint64_t number, Slot& slot, const DesktopNotification& n) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(m_identity.desktop_entry.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kNormalUrgency));
  // A click is the default action; it has no label of its own.
  const gchar* actions[] = {kDefaultAction, "", nullptr};
  const std::string& body = m_markup ? n.body_markup : n.body;
  auto message = GObjectPtr<GDBusMessage>::adopt(g_dbus_message_new_method_call(kName, kPath, kInterface, "Notify"));
  g_dbus_message_set_body(
      message.get(), g_variant_new("(susss^asa{sv}i)", m_identity.app_name.c_str(), slot.id,
                                   m_identity.app_icon.c_str(), n.title.c_str(), body.c_str(), actions, &hints, -1));
  struct Call {
    std::weak_ptr<bool> alive;
    GtkNotificationService* self;
    std::uint64_t number;
    guint32 serial = 0;
  };
  auto* call = new Call{m_alive, this, number};
  // The connection's thread cannot record the answer before the call is on
  // record: it waits for the lock.
  std::lock_guard lock(m_replies->mutex);
  g_dbus_connection_send_message_with_reply(
      m_bus.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, &call->serial, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        auto reply = GObjectPtr<GDBusMessage>::adopt(
            g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, nullptr));
        auto alive = call->alive.lock();
        if (!alive || !*alive) return;
        const char* sender = reply ? g_dbus_message_get_sender(reply.get()) : nullptr;
        guarded([&] { call->self->answered(call->number, call->serial, notification_id(reply.get()), sender); });
      },
      call);
  m_replies->calls[call->serial] = std::nullopt;
  slot.calls.push_back(call->serial);
}

void GtkNotificationService::answered(std::uint64_t number, guint32 serial, std::uint32_t id, const char* sender) {
  {
    std::lock_guard lock(m_replies->mutex);
    m_replies->calls.erase(serial);
  }
  auto it = m_slots.find(number);
  if (it == m_slots.end()) return;
  Slot& slot = it->second;
  std::erase(slot.calls, serial);
  if (id && sender) m_peer = sender;
  // A replacement keeps its id; the service gives a new one where the
  // notification it named was gone.
  if (id && id != slot.id && id != slot.closed) {
    if (slot.id) m_by_id.erase(slot.id);
    slot.id = id;
    m_by_id[id] = number;
  }
  advance(number);
}

void GtkNotificationService::close(std::uint32_t id) {
  // No answer is awaited: a notification already gone is no error of ours.
  g_dbus_connection_call(m_bus.get(), kName, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void GtkNotificationService::signalled(const char* sender, const char* name, GVariant* parameters) {
  // Only the service that answered our notifications speaks for them.
  if (m_peer.empty() || g_strcmp0(sender, m_peer.c_str()) != 0) return;
  const std::string signal = name;
  if (signal == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    auto found = m_by_id.find(id);
    if (found == m_by_id.end() || g_strcmp0(action, kDefaultAction) != 0) return;
    const Slot& slot = m_slots[found->second];
    if (slot.withdrawn) return;
    const std::string key = slot.key;
    m_clicked(key);
  } else if (signal == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    auto found = m_by_id.find(id);
    if (found == m_by_id.end()) return;
    const std::uint64_t number = found->second;
    m_by_id.erase(found);
    Slot& slot = m_slots[number];
    // Gone from the desktop: a later replacement is shown anew.
    if (slot.id == id) slot.id = 0;
    if (slot.withdrawn && slot.calls.empty()) m_slots.erase(number);
  }
}

}  // namespace kelmora::platform::gtk
