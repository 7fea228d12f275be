#include "platform/gtk/gtk_appearance.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <memory>
#include <optional>

#include "platform/gtk/guarded.hpp"

namespace kelmora::platform::gtk {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr guint32 kPreferDark = 1;
// The portal may have to be started for the first read; a window waits at
// most this long for it before the fallback is used.
constexpr int kPortalTimeoutMs = 2000;

// The colour scheme in a portal value, however deeply it is wrapped (the
// older Read method wraps it once more).
std::optional<guint32> scheme_of(GVariant* value) {
  GVariantPtr current(g_variant_ref(value));
  while (g_variant_is_of_type(current.get(), G_VARIANT_TYPE_VARIANT))
    current.reset(g_variant_get_variant(current.get()));
  if (!g_variant_is_of_type(current.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(current.get());
}

bool was_cancelled(const GErrorPtr& error) {
  return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

SystemAppearance::~SystemAppearance() {
  // A lookup still on its way ends with "cancelled" and touches nothing.
  if (m_cancel) g_cancellable_cancel(m_cancel.get());
  if (m_subscription) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
  stop_gsettings();
}

void SystemAppearance::follow() {
  if (m_following) return;
  m_following = true;
  // Nothing on the way to the page waits for the bus: the portal may have to
  // be started for this lookup, which takes from milliseconds to seconds.
  // Until it answers, GSettings' value stands where it has one (a read of a
  // local file, no round trip), else light.
  follow_gsettings();
  m_cancel = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  // The single-instance application is already on the bus: the lookup goes
  // out now, so that a portal started on demand starts while the window and
  // its web view are made, not once the loop runs again after the page was
  // asked for.
  GApplication* application = g_application_get_default();
  if (GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr) {
    ask_portal(GObjectPtr<GDBusConnection>::ref(bus));
    return;
  }
  g_bus_get(G_BUS_TYPE_SESSION, m_cancel.get(), &SystemAppearance::on_bus, this);
}

void SystemAppearance::on_bus(GObject*, GAsyncResult* result, gpointer self) {
  guarded([&] {
    GErrorPtr error;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, out(error)));
    if (was_cancelled(error) || !bus) return;  // no bus: GSettings, if any, stays the source
    static_cast<SystemAppearance*>(self)->ask_portal(std::move(bus));
  });
}

void SystemAppearance::ask_portal(GObjectPtr<GDBusConnection> bus) {
  m_bus = std::move(bus);
  // Subscribed before the first read, so no change is missed; a portal that
  // starts later is heard as well.
  m_subscription = g_dbus_connection_signal_subscribe(m_bus.get(), nullptr, kSettingsInterface, "SettingChanged",
                                                      kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      &SystemAppearance::on_portal_signal, this, nullptr);
  // ReadOne is the current method; portals of before 2023 have only Read.
  read_portal("ReadOne");
}

void SystemAppearance::read_portal(const char* method) {
  struct Lookup {
    SystemAppearance* appearance;
    bool read_one;
  };
  g_dbus_connection_call(
      m_bus.get(), kPortalName, kPortalPath, kSettingsInterface, method,
      g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs,
      m_cancel.get(),
      [](GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(data));
        guarded([&] {
          GErrorPtr error;
          const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, out(error)));
          if (was_cancelled(error)) return;  // the appearance is gone
          if (!reply) {
            if (lookup->read_one) lookup->appearance->read_portal("Read");
            return;  // no portal: GSettings, if any, stays the source
          }
          const GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
          if (const auto scheme = scheme_of(value.get())) lookup->appearance->apply_portal(*scheme);
        });
      },
      to_user_data(std::make_unique<Lookup>(Lookup{this, std::strcmp(method, "ReadOne") == 0})));
}

void SystemAppearance::apply_portal(guint32 color_scheme) {
  // The portal speaks for the desktop: GSettings, which stood in until now,
  // is no longer followed.
  stop_gsettings();
  apply(color_scheme);
}

void SystemAppearance::stop_gsettings() {
  if (!m_settings) return;
  g_signal_handlers_disconnect_by_data(m_settings.get(), this);
  m_settings = GObjectPtr<GSettings>();
}

void SystemAppearance::follow_gsettings() {
  // Only where the schema, with the key, is installed: GSettings aborts the
  // process for an unknown schema.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  const GSettingsSchemaPtr schema(g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), kColorScheme)) return;
  m_settings = GObjectPtr<GSettings>::adopt(g_settings_new("org.gnome.desktop.interface"));
  g_signal_connect(m_settings.get(), "changed::color-scheme", G_CALLBACK(&SystemAppearance::on_gsettings_changed),
                   this);
  // The enumeration has the portal's numbers: default, prefer-dark, prefer-light.
  apply(static_cast<guint32>(g_settings_get_enum(m_settings.get(), kColorScheme)));
}

void SystemAppearance::on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                        GVariant* parameters, gpointer self) {
  guarded([&] {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    g_variant_get_child(parameters, 0, "&s", &name_space);
    g_variant_get_child(parameters, 1, "&s", &key);
    const GVariantPtr value(g_variant_get_child_value(parameters, 2));
    const bool ours = std::strcmp(name_space, kAppearance) == 0 && std::strcmp(key, kColorScheme) == 0;
    const auto scheme = scheme_of(value.get());
    if (ours && scheme) static_cast<SystemAppearance*>(self)->apply_portal(*scheme);
  });
}

void SystemAppearance::on_gsettings_changed(GSettings* settings, const gchar*, gpointer self) {
  guarded([&] {
    static_cast<SystemAppearance*>(self)->apply(static_cast<guint32>(g_settings_get_enum(settings, kColorScheme)));
  });
}

void SystemAppearance::apply(guint32 color_scheme) {
  // No preference is the light appearance, as a desktop shows it.
  const gboolean dark = color_scheme == kPreferDark;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if (current != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace kelmora::platform::gtk
