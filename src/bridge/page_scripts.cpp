/*
 * Fills placeholders in the page script sources and assembles the ordered list of scripts for a
 * web view. ScriptTemplate collects named replacements, either data that becomes a JSON.parse
 * expression or text spliced in unchanged, and render() substitutes them. build_bridge_script_set
 * renders the inner scripts first, nests them in a bundle, then appends the group and extra
 * scripts. A value that cannot be serialised ends the work with an error, so a partial set is not
 * returned.
 */
#include "bridge/page_scripts.hpp"

#include "bridge/page_input.hpp"

#include <algorithm>

#include "page_script_sources.hpp"

namespace kelmora::bridge {

namespace {

constexpr std::string_view kTemplatePrefix = "__TEMPLATE_";
constexpr std::string_view kRawPrefix = "__RAW_";
constexpr std::string_view kPlaceholderSuffix = "__";

// `value` as JSON text; fails for strings that are not valid UTF-8, which the
// JSON writer refuses rather than emitting broken text into a page.
Expected<std::string> json_text(const nlohmann::json& value, std::string_view what) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return Error("ScriptRender", "cannot serialise " + std::string(what) + " as JSON: " + e.what());
  }
}

// Setting a name twice keeps its place and the last value wins, so each name yields one
// replacement.
template <typename T>
void set_or_replace(std::vector<std::pair<std::string, T>>& entries, std::string name, T value) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == name; });
  if (it != entries.end()) {
    it->second = std::move(value);
  } else {
    entries.emplace_back(std::move(name), std::move(value));
  }
}

// Renders a template whose values are fixed in this file and always
// serialise, so rendering cannot fail.
std::string render_fixed(const ScriptTemplate& script) {
  auto rendered = script.render();
  return std::move(rendered.value());
}

}  // namespace

std::string json_parse_expression(std::string_view json_text) {
  std::string out;
  // The 16 covers the 14 characters of the wrapper and the eighth is a guess at the escapes;
  // longer output only reallocates.
  out.reserve(json_text.size() + json_text.size() / 8 + 16);
  out += "JSON.parse('";
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    const char c = json_text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      // JSON allows line breaks as whitespace between tokens; in a string
      // literal they would end it.
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // U+2028 and U+2029 (E2 80 A8/A9) end a string literal in engines
        // older than the JSON superset rule; escaped, they are the same
        // characters to JSON.parse everywhere.
        if (c == '\xE2' && i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
            (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
          out += json_text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += c;
        }
    }
  }
  out += "')";
  return out;
}

ScriptTemplate& ScriptTemplate::value(std::string_view name, nlohmann::json value) {
  set_or_replace(m_values, std::string(name), std::move(value));
  return *this;
}

// Nothing is escaped here: the caller must pass text that is valid script where the placeholder
// stands.
ScriptTemplate& ScriptTemplate::raw(std::string_view name, std::string text) {
  set_or_replace(m_raws, std::string(name), std::move(text));
  return *this;
}

Expected<std::string> ScriptTemplate::render() const {
  struct Replacement {
    std::string placeholder;
    std::string text;
  };
  std::vector<Replacement> replacements;
  replacements.reserve(m_values.size() + m_raws.size());
  for (const auto& [name, value] : m_values) {
    // A value named "sep" replaces __TEMPLATE_sep__ and a raw text named "x" replaces __RAW_x__,
    // so the same name may be used once in each form.
    std::string placeholder = std::string(kTemplatePrefix) + name + std::string(kPlaceholderSuffix);
    auto json = json_text(value, "the value of " + placeholder);
    // This is the only way rendering fails; a template with raw texts alone always renders.
    if (!json) return json.error();
    replacements.push_back({std::move(placeholder), json_parse_expression(*json)});
  }
  for (const auto& [name, text] : m_raws) {
    replacements.push_back({std::string(kRawPrefix) + name + std::string(kPlaceholderSuffix), text});
  }

  // One pass over the template: replacement text is copied out and never
  // scanned again, so a value that happens to contain a placeholder name
  // stays as it is.
  std::string out;
  out.reserve(m_text.size());
  std::size_t pos = 0;
  while (pos < m_text.size()) {
    // Both placeholder forms begin with two underscores, so matches are tried only there.
    std::size_t next = m_text.find("__", pos);
    if (next == std::string::npos) {
      out.append(m_text, pos, std::string::npos);
      break;
    }
    out.append(m_text, pos, next - pos);
    const Replacement* match = nullptr;
    for (const auto& replacement : replacements) {
      // The longest match wins, because one placeholder can begin another: with names "a" and
      // "a__b", __RAW_a__ is also the start of __RAW_a__b__.
      if (m_text.compare(next, replacement.placeholder.size(), replacement.placeholder) == 0 &&
          (match == nullptr || replacement.placeholder.size() > match->placeholder.size())) {
        match = &replacement;
      }
    }
    if (match != nullptr) {
      out += match->text;
      pos = next + match->placeholder.size();
    } else {
      // Advances by one underscore, not two, since a placeholder may start at the second: in
      // ___RAW_x__ the match is found one character later. A placeholder that was given no
      // replacement stays in the output without an error.
      out += '_';
      pos = next + 1;
    }
  }
  return out;
}

Expected<std::string> render_invoke_initialization(std::string_view invoke_key, std::string_view os_name) {
  // The nesting limit is the constant json_nesting_exceeds() uses by default, so the page and the
  // shell change together.
  return ScriptTemplate(scripts::invoke_initialization)
      .value("invoke_key", std::string(invoke_key))
      .raw("process_ipc_message_fn", std::string(scripts::process_ipc_message))
      .value("os_name", std::string(os_name))
      .value("fetch_channel_data_command", std::string(kFetchChannelDataCommand))
      .value("max_json_nesting", kMaxJsonNesting)
      .render();
}

std::string path_constants_script() {
  return render_fixed(ScriptTemplate(scripts::path_constants).value("sep", "/").value("delimiter", ":"));
}

std::string listener_removal_script() {
  return render_fixed(ScriptTemplate(scripts::listener_removal)
                          .raw("unregister_listener_function", std::string(scripts::unregister_listener)));
}

// Can fail, unlike the scripts with fixed values, because `os_name` comes from the caller and may
// not be valid UTF-8.
Expected<std::string> drag_region_script(std::string_view os_name) {
  return ScriptTemplate(scripts::drag_region).value("os_name", std::string(os_name)).render();
}

std::string print_override_script() { return std::string(scripts::print_override); }

std::string ipc_definition_script() { return std::string(scripts::ipc_definition); }

Expected<std::vector<platform::UserScript>> build_bridge_script_set(const BridgeScriptInputs& inputs) {
  // Labels are written into the metadata script as JSON string literals.
  auto window_label = json_text(inputs.window_label, "the window label");
  if (!window_label) return window_label.error();
  auto webview_label = json_text(inputs.webview_label, "the web view label");
  if (!webview_label) return webview_label.error();
  // The labels are JSON text already, quotes included, so they go in raw: main is inserted as
  // "main". value() would serialise them a second time.
  auto metadata = ScriptTemplate(scripts::metadata)
                      .raw("window_label", *window_label)
                      .raw("webview_label", *webview_label)
                      .render();
  if (!metadata) return metadata.error();

  // The nested braces make an object with one key, such as {"pattern":"brownfield"}; a kind other
  // than Brownfield is reported as isolation.
  nlohmann::json descriptor = {
      {"pattern", inputs.pattern.kind == config::Pattern::Kind::Brownfield ? "brownfield" : "isolation"}};
  auto pattern = ScriptTemplate(scripts::pattern).value("pattern", std::move(descriptor)).render();
  if (!pattern) return pattern.error();
  auto dispatcher = ScriptTemplate(scripts::ipc).render();
  if (!dispatcher) return dispatcher.error();
  auto core = ScriptTemplate(scripts::core)
                  .value("os_name", inputs.os_name)
                  .value("protocol_scheme", inputs.use_https_scheme ? "https" : "http")
                  .render();
  if (!core) return core.error();
  // The pattern, dispatcher and core scripts had to be rendered before this point, because
  // render() does not scan the text it inserts. An empty raw text simply removes its placeholder,
  // which is how prototype freezing is left out.
  auto bundle = ScriptTemplate(scripts::bundle)
                    .raw("freeze_prototype", inputs.freeze_prototype ? std::string(scripts::freeze_prototype) : "")
                    .raw("pattern_script", std::move(*pattern))
                    .raw("ipc_script", std::move(*dispatcher))
                    .raw("core_script", std::move(*core))
                    .raw("event_initialization_script", std::string(scripts::event_dispatch))
                    .render();
  if (!bundle) return bundle.error();

  std::vector<platform::UserScript> set;
  // Every script is marked for the main frame only, so frames embedded in the page are not meant
  // to receive the bridge.
  auto add = [&set](std::string source) { set.push_back({std::move(source), /*main_frame_only=*/true}); };
  add(std::string(scripts::bridge_creation));
  add(inputs.invoke_initialization);
  add(std::move(*metadata));
  add(std::move(*bundle));
  // The function wrapper keeps a group's var and function declarations out of the page's global
  // scope and apart from other groups. The closing brace follows on the same line, so a group
  // script must not end in an unterminated line comment.
  for (const auto& script : inputs.group_scripts) add("(function () { " + script + " })();");
  // Extra scripts are not wrapped, so their top-level declarations are visible to the page.
  for (const auto& script : inputs.extra_scripts) add(script);
  if (inputs.zoom_hotkeys_enabled) {
    auto zoom = ScriptTemplate(scripts::zoom_hotkeys).value("os_name", inputs.os_name).render();
    if (!zoom) return zoom.error();
    add(std::move(*zoom));
  }
  return set;
}

}  // namespace kelmora::bridge
