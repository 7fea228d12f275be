/*
 * Keeps a record of page listeners per web view and event name, and delivers published events by
 * evaluating scripts in the pages. listen stores a target under a new id and has the page store
 * the handler id under the same number; publish later selects ids by target and passes them to a
 * page function. The record and the id counter share one lock, which is free whenever the page
 * directory is called. unlisten and forget_webview take records out again.
 */
#include "bridge/event_hub.hpp"

#include <array>
#include <utility>

#include "bridge/channels.hpp"

namespace kelmora::bridge {
namespace {

// The window property under which listen_script creates the registry and unlisten_script looks it
// up; the two must agree on it.
constexpr std::string_view kListenersObject = "__internal_unstable_listeners_object_id__";
constexpr std::string_view kListenersFunction = "__internal_unstable_listeners_function_id__";

// Read in both directions, for writing and for parsing targets. A kind without a row would be
// written with no `kind` and refused when read back.
constexpr std::array<std::pair<EventTarget::Kind, std::string_view>, 6> kKindNames{{
    {EventTarget::Kind::Any, "Any"},
    {EventTarget::Kind::AnyLabel, "AnyLabel"},
    {EventTarget::Kind::App, "App"},
    {EventTarget::Kind::Window, "Window"},
    {EventTarget::Kind::Webview, "Webview"},
    {EventTarget::Kind::WebviewWindow, "WebviewWindow"},
}};

// Decides for the JSON functions and for address_accepts whether the label counts. For Any and App
// it is neither written, required nor compared.
bool is_labelled(EventTarget::Kind kind) {
  return kind == EventTarget::Kind::AnyLabel || kind == EventTarget::Kind::Window ||
         kind == EventTarget::Kind::Webview || kind == EventTarget::Kind::WebviewWindow;
}

// Page data may hold strings that are not valid UTF-8; they are replaced, not
// allowed to throw out of a publish.
std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  // The test is per byte, so non-ASCII letters fail on their first byte. An empty name passes, as
  // the loop finds nothing to refuse.
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Expected<void> check_event_name(std::string_view name) {
  if (is_valid_event_name(name)) return {};
  return Error("InvalidEventName", std::string(kInvalidEventNameMessage));
}

nlohmann::json event_target_to_json(const EventTarget& target) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [kind, name] : kKindNames)
    if (kind == target.kind) out["kind"] = name;
  // A Window target labelled main becomes {"kind":"Window","label":"main"}, while App becomes
  // {"kind":"App"} alone.
  if (is_labelled(target.kind)) out["label"] = target.label;
  return out;
}

Expected<EventTarget> event_target_from_json(const nlohmann::json& value) {
  const auto invalid = [](std::string what) { return Error("InvalidEventTarget", std::move(what)); };
  if (!value.is_object()) return invalid("an event target must be an object");
  const auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return invalid("an event target needs a `kind`");
  EventTarget target;
  bool known = false;
  for (const auto& [k, name] : kKindNames) {
    if (kind->get_ref<const std::string&>() == name) {
      target.kind = k;
      known = true;
    }
  }
  if (!known) return invalid("unknown event target kind `" + kind->get<std::string>() + "`");
  // For Any and App a `label` in the input is ignored, and the target keeps its default label.
  if (is_labelled(target.kind)) {
    const auto label = value.find("label");
    if (label == value.end() || !label->is_string())
      return invalid("the event target kind `" + kind->get<std::string>() + "` needs a `label`");
    target.label = label->get<std::string>();
  }
  return target;
}

bool address_accepts(const EventTarget& address, const EventTarget& listener) {
  using Kind = EventTarget::Kind;
  if (listener.kind == Kind::Any || address.kind == Kind::Any) return true;
  if (address.kind == Kind::App) return listener.kind == Kind::App;
  // Any and App addresses have returned by now, so both sides must carry a label from here on. An
  // address of Window "main" goes on to accept Window and AnyLabel listeners of "main", but not a
  // Webview or WebviewWindow listener of that label.
  if (!is_labelled(listener.kind) || listener.label != address.label) return false;
  switch (address.kind) {
    case Kind::AnyLabel:
    case Kind::WebviewWindow: return true;
    case Kind::Window:
    case Kind::Webview: return listener.kind == address.kind || listener.kind == Kind::AnyLabel;
    default: return false;
  }
}

std::string event_dispatch_call(std::string_view event, const nlohmann::json& payload,
                                const std::vector<std::uint32_t>& ids) {
  // Payload and ids are written as JSON, which the page reads as JavaScript values: event `a`,
  // payload 1 and ids 0 and 2 give fn({event: 'a', payload: 1}, [0,2]). Where the page has not
  // defined the function, `fn &&` makes the call do nothing.
  return "(function () { const fn = window['" + std::string(kListenersFunction) + "']; fn && fn({event: '" +
         std::string(event) + "', payload: " + to_json_text(payload) + "}, " + nlohmann::json(ids).dump() + ") })()";
}

std::string listen_script(std::string_view event, std::uint32_t id, const EventTarget& target,
                          std::uint32_t handler_id) {
  const std::string registry = nlohmann::json(std::string(kListenersObject)).dump();
  const std::string name = to_json_text(std::string(event));
  // The function scope lets the script run repeatedly without declaring `registry` twice. The two
  // existence checks are needed because these properties are not configurable, so defining them
  // again with a new object would throw. Objects without a prototype keep `in` from finding
  // inherited names such as toString.
  return "(function () {"
         " if (!Object.prototype.hasOwnProperty.call(window, " +
         registry +
         ")) {"
         " Object.defineProperty(window, " +
         registry +
         ", { value: Object.create(null) }); }"
         " const registry = window[" +
         registry +
         "];"
         " if (!(" +
         name +
         " in registry)) {"
         " Object.defineProperty(registry, " +
         name +
         ", { value: Object.create(null) }); }"
         " Object.defineProperty(registry[" +
         name + "], " + std::to_string(id) + ", { value: { target: " + to_json_text(event_target_to_json(target)) +
         ", handlerId: " + std::to_string(handler_id) +
         " }, configurable: true });"
         " })()";
}

std::string unlisten_script(std::string_view event, std::uint32_t id) {
  const std::string name = to_json_text(std::string(event));
  // Each lookup step is guarded, so an unknown event or id does nothing. The handler id comes from
  // the entry that listen_script stored.
  return "(function () {"
         " const registry = window['" +
         std::string(kListenersObject) +
         "'];"
         " const listeners = registry && registry[" +
         name +
         "];"
         " const listener = listeners && listeners[" +
         std::to_string(id) +
         "];"
         " if (listener) window.__SHELL_INTERNALS__.unregisterCallback(listener.handlerId);"
         " })()";
}

void EventHub::publish(std::string_view event, const nlohmann::json& payload,
                       const std::optional<EventTarget>& target) {
  // The name is written between single quotes in the page script, unchanged;
  // only a valid name is safe there.
  if (!is_valid_event_name(event)) return;
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> deliveries;
  // Fetched before the lock is taken, so the hub never calls the directory while holding it.
  // Listeners of a view that is not in this list receive nothing.
  const std::vector<PageRef> pages = m_pages.pages();
  {
    std::lock_guard lock(m_mutex);
    for (const PageRef& page : pages) {
      const auto view = m_listeners.find(page.webview_label);
      if (view == m_listeners.end()) continue;
      const auto listeners = view->second.find(event);
      if (listeners == view->second.end()) continue;
      std::vector<std::uint32_t> ids;
      // Without a target every listener of the name is taken. With target Window "main", listener
      // 0 on Window "main" and listener 1 on App, only id 0 is kept.
      for (const auto& [id, listener] : listeners->second)
        if (!target || address_accepts(*target, listener)) ids.push_back(id);
      if (!ids.empty()) deliveries.emplace_back(page.webview_label, std::move(ids));
    }
  }
  // Works from the copied ids, so a listener removed since the lock was released can still be
  // named in the script.
  for (auto& [label, ids] : deliveries) m_pages.evaluate(label, event_dispatch_call(event, payload, ids));
}

Expected<std::uint32_t> EventHub::listen(const std::string& webview_label, std::string_view event,
                                         const EventTarget& target, std::uint32_t handler_id) {
  if (auto valid = check_event_name(event); !valid) return valid.error();
  std::uint32_t id = 0;
  {
    std::lock_guard lock(m_mutex);
    // One counter serves all views and events, so an id is not an index within its event. A
    // refused name returns earlier and uses up no id.
    id = m_next_id++;
    auto& by_event = m_listeners[webview_label];
    auto listeners = by_event.find(event);
    if (listeners == by_event.end())
      listeners = by_event.emplace(std::string(event), std::map<std::uint32_t, EventTarget>{}).first;
    listeners->second.emplace(id, target);
  }
  m_pages.evaluate(webview_label, listen_script(event, id, target, handler_id));
  return id;
}

Expected<void> EventHub::unlisten(const std::string& webview_label, std::string_view event, std::uint32_t id) {
  if (auto valid = check_event_name(event); !valid) return valid;
  // Evaluated even when the hub has no such record. The searches below then return success, so
  // repeating an unlisten is not an error.
  m_pages.evaluate(webview_label, unlisten_script(event, id));
  std::lock_guard lock(m_mutex);
  const auto view = m_listeners.find(webview_label);
  if (view == m_listeners.end()) return {};
  const auto listeners = view->second.find(event);
  if (listeners == view->second.end()) return {};
  listeners->second.erase(id);
  // Empty maps are removed from the inside out. `listeners` is invalid after this erase, but
  // `view` still points at the outer entry for the next check.
  if (listeners->second.empty()) view->second.erase(listeners);
  if (view->second.empty()) m_listeners.erase(view);
  return {};
}

void EventHub::forget_webview(const std::string& webview_label) {
  std::lock_guard lock(m_mutex);
  m_listeners.erase(webview_label);
}

std::vector<std::uint32_t> EventHub::listener_ids(const std::string& webview_label, std::string_view event) const {
  std::lock_guard lock(m_mutex);
  std::vector<std::uint32_t> ids;
  const auto view = m_listeners.find(webview_label);
  if (view == m_listeners.end()) return ids;
  const auto listeners = view->second.find(event);
  if (listeners == view->second.end()) return ids;
  for (const auto& [id, target] : listeners->second) ids.push_back(id);
  return ids;
}

void forget_webview(const std::string& webview_label, EventHub& events, ChannelDataQueue& queue) {
  // The two locks are taken one after the other, never nested. Both steps accept an unknown label,
  // so calling this twice does no harm.
  events.forget_webview(webview_label);
  queue.drop(webview_label);
}

}  // namespace kelmora::bridge
