#pragma once
// The scripts the shell injects into every page: rendering of the script
// templates and assembly of the per-web-view script list.
//
// Script texts live as .js files under src/bridge/scripts/ and are compiled
// in as constants. A template carries two kinds of placeholder:
//   __TEMPLATE_<name>__  replaced by JSON.parse('<value as JSON text>'), the
//                        JSON text escaped by json_parse_expression();
//   __RAW_<name>__       replaced by the given text unchanged (to nest one
//                        rendered script in another).
// Every occurrence is replaced in one pass over the template, so text that a
// replacement brings in is never scanned for placeholders again.
//
// Thread rule: everything here is a pure function of its arguments and may be
// called from any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "platform/web_view.hpp"
#include "support/result.hpp"

namespace kelmora::bridge {

// JSON.parse('<json_text escaped>'): a script expression whose value is the
// JSON value of `json_text`. Escaped with a backslash: every backslash and
// single quote; line feed, carriage return, U+2028 and U+2029 are written as
// their escape sequences, so the single-quoted literal never ends early.
// Used for template values and for large replies evaluated in a page.
std::string json_parse_expression(std::string_view json_text);

class ScriptTemplate {
 public:
  explicit ScriptTemplate(std::string_view text) : m_text(text) {}

  // Sets the value of __TEMPLATE_<name>__.
  ScriptTemplate& value(std::string_view name, nlohmann::json value);
  // Sets the text of __RAW_<name>__.
  ScriptTemplate& raw(std::string_view name, std::string text);

  // Fails when a value cannot be serialised as JSON (a string that is not
  // valid UTF-8). Placeholders without a value are left as they are.
  Expected<std::string> render() const;

 private:
  std::string m_text;
  std::vector<std::pair<std::string, nlohmann::json>> m_values;
  std::vector<std::pair<std::string, std::string>> m_raws;
};

// The command by which a page fetches queued channel data.
inline constexpr std::string_view kFetchChannelDataCommand = "plugin:__SHELL_CHANNEL__|fetch";

// The script that defines __SHELL_INTERNALS__.postMessage, with the invoke
// key in a function-private constant. Rendered once per run; the result holds
// the key and must never be logged.
Expected<std::string> render_invoke_initialization(std::string_view invoke_key, std::string_view os_name);

// Page scripts of the command groups, unwrapped (the assembly wraps each in a
// function scope). Rendered once per run.
std::string path_constants_script();    // group "path"
std::string listener_removal_script();  // group "event"
// Group "window". Fails only for an os_name that is not valid UTF-8.
Expected<std::string> drag_region_script(std::string_view os_name);
std::string print_override_script();  // group "webview"

// The web view host's own script, registered before every other one: a frozen
// window.ipc whose postMessage(text) hands the text to the engine's script
// message handler "ipc".
std::string ipc_definition_script();

struct BridgeScriptInputs {
  std::string webview_label;
  std::string window_label;
  bool use_https_scheme = false;
  bool zoom_hotkeys_enabled = false;
  bool freeze_prototype = false;
  config::Pattern pattern;
  std::string os_name;
  std::string invoke_initialization;       // from render_invoke_initialization
  std::vector<std::string> group_scripts;  // in registration order, unwrapped
  std::vector<std::string> extra_scripts;  // the web view's own, in order
};

// The scripts of one web view in execution order, every one for the main
// frame only: bridge creation, invoke initialization, metadata, the bundle
// (prototype freeze, pattern, dispatcher, core, event dispatch), each group
// script in a function scope, the extra scripts, and the zoom hot keys last
// when enabled. Fails when a label or the OS name cannot be serialised.
Expected<std::vector<platform::UserScript>> build_bridge_script_set(const BridgeScriptInputs& inputs);

}  // namespace kelmora::bridge
