// The floor the whole-program benchmark measures KELMORA against: the least a
// program on the same engine needs to show a page in a window and answer a
// custom scheme. It opens one window with one web view on the address given,
// answers every request to the "floor" scheme with a fixed two-byte reply and
// quits when the window closes or on SIGTERM/SIGINT.
//
//   bench_floor URL [--sandbox] [--media-stream] [--user-script=FILE] [--cookies=FILE]
//               [--cache-model=viewer|document-browser|web-browser]
//               [--memory-limit=MB] [--poll-interval=SECONDS]
//               [--env=NAME=VALUE] [--setting=NAME=VALUE] [--arena-max=N] [--malloc-trim]
//               [--spell-checking] [--itp]
//
// The options set one engine setting each, so the benchmark can measure what
// a setting costs or saves on the bare engine before the shell adopts it.
// --env sets a variable in the program's environment before anything else
// (the engine's processes inherit it); --setting sets a property of the web
// view's settings by name (true/false, a number, an enumeration's nick or a
// text); --arena-max limits the program's own malloc arenas (mallopt) and
// --malloc-trim gives the program's free heap memory back to the system once
// the page has loaded; --spell-checking turns on spell checking in the
// user's languages; --itp turns on the engine's tracking prevention.
//
// Built with KELMORA_FLOOR_PAGE_HALF (the bench_floor_page_half program) the
// floor also carries the bridge's page half: KELMORA's own page scripts,
// rendered as KELMORA renders them (with a fixed invoke key), and an "ipc"
// scheme that answers every request at once with the refusal KELMORA gives
// the benchmark's command. An invoke there costs what the page and the
// engine pay for it, without any of the shell's own work on the request.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef KELMORA_FLOOR_PAGE_HALF
#include "bridge/page_scripts.hpp"
#endif

namespace {

// Answers `request` at once with a fixed text/plain body and headers. The
// benchmark page is served over http from the loopback address and reads
// the reply with fetch, so every reply allows that origin.
void reply(WebKitURISchemeRequest* request, std::string_view text,
           std::initializer_list<std::pair<const char*, const char*>> extra_headers) {
  GInputStream* body = g_memory_input_stream_new_from_data(text.data(), static_cast<gssize>(text.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  for (const auto& [name, value] : extra_headers) soup_message_headers_append(headers, name, value);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

void answer(WebKitURISchemeRequest* request, gpointer) { reply(request, "ok", {}); }

#ifdef KELMORA_FLOOR_PAGE_HALF
// The refusal KELMORA gives the benchmark's command, as its "ipc" scheme
// sends it.
void answer_ipc(WebKitURISchemeRequest* request, gpointer) {
  reply(request, "Command plugin:app|version not allowed by ACL",
        {{"Content-Type", "text/plain"},
         {"Shell-Response", "error"},
         {"Access-Control-Expose-Headers", "Shell-Response"}});
}

// KELMORA's page scripts for a main web view, in its order: the web view
// host's own script first, then the bridge's.
bool add_page_half(WebKitUserContentManager* content) {
  auto invoke = kelmora::bridge::render_invoke_initialization("floor-page-half-key", "linux");
  if (!invoke) return false;
  kelmora::bridge::BridgeScriptInputs inputs;
  inputs.webview_label = inputs.window_label = "main";
  inputs.os_name = "linux";
  inputs.invoke_initialization = *invoke;
  auto set = kelmora::bridge::build_bridge_script_set(inputs);
  if (!set) return false;
  set->insert(set->begin(), {kelmora::bridge::ipc_definition_script(), true});
  for (const auto& entry : *set) {
    WebKitUserScript* script = webkit_user_script_new(
        entry.source.c_str(),
        entry.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  return webkit_user_content_manager_register_script_message_handler(content, "ipc");
}
#endif

// Sets the web view settings' property NAME to VALUE, read as the property's
// type asks. False when there is no such property or the value does not fit.
bool set_setting(WebKitSettings* settings, std::string_view assignment) {
  const auto equals = assignment.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string name(assignment.substr(0, equals));
  const std::string value(assignment.substr(equals + 1));
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(settings), name.c_str());
  if (!spec) return false;
  const GType type = G_PARAM_SPEC_VALUE_TYPE(spec);
  GValue v = G_VALUE_INIT;
  g_value_init(&v, type);
  bool ok = true;
  if (type == G_TYPE_BOOLEAN) {
    g_value_set_boolean(&v, value == "true" || value == "1");
  } else if (type == G_TYPE_UINT) {
    g_value_set_uint(&v, static_cast<guint>(std::strtoul(value.c_str(), nullptr, 10)));
  } else if (type == G_TYPE_INT) {
    g_value_set_int(&v, std::atoi(value.c_str()));
  } else if (type == G_TYPE_STRING) {
    g_value_set_string(&v, value.c_str());
  } else if (G_TYPE_IS_ENUM(type)) {
    auto* klass = static_cast<GEnumClass*>(g_type_class_ref(type));
    const GEnumValue* nick = g_enum_get_value_by_nick(klass, value.c_str());
    if (nick) g_value_set_enum(&v, nick->value);
    ok = nick != nullptr;
    g_type_class_unref(klass);
  } else {
    ok = false;
  }
  if (ok) g_object_set_property(G_OBJECT(settings), name.c_str(), &v);
  g_value_unset(&v);
  return ok;
}

void trim_after_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) malloc_trim(0);
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

bool option(std::string_view arg, std::string_view name, const char** value) {
  if (arg.substr(0, name.size()) != name) return false;
  *value = arg.data() + name.size();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The environment first, so that GTK and every engine process see it.
  for (int i = 2; i < argc; ++i) {
    const char* assignment = nullptr;
    if (!option(argv[i], "--env=", &assignment)) continue;
    const char* equals = std::strchr(assignment, '=');
    if (!equals) {
      std::fprintf(stderr, "bench_floor: --env needs NAME=VALUE\n");
      return 2;
    }
    ::setenv(std::string(assignment, equals).c_str(), equals + 1, 1);
  }
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_floor URL [options]\n");
    return 2;
  }
  const char* url = argv[1];
  bool sandbox = false;
  bool media_stream = false;
  const char* user_script = nullptr;
  const char* cookies = nullptr;
  const char* cache_model = nullptr;
  const char* memory_limit = nullptr;
  const char* poll_interval = nullptr;
  const char* arena_max = nullptr;
  bool trim = false;
  bool spell_checking = false;
  bool itp = false;
  std::vector<std::string_view> settings;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--sandbox") {
      sandbox = true;
    } else if (arg == "--media-stream") {
      media_stream = true;
    } else if (arg == "--spell-checking") {
      spell_checking = true;
    } else if (arg == "--itp") {
      itp = true;
    } else if (arg == "--malloc-trim") {
      trim = true;
    } else if (arg.substr(0, 10) == "--setting=") {
      settings.push_back(arg.substr(10));
    } else if (arg.substr(0, 6) == "--env=") {
      // taken above
    } else if (!option(arg, "--arena-max=", &arena_max) && !option(arg, "--user-script=", &user_script) &&
               !option(arg, "--cookies=", &cookies) && !option(arg, "--cache-model=", &cache_model) &&
               !option(arg, "--memory-limit=", &memory_limit) && !option(arg, "--poll-interval=", &poll_interval)) {
      std::fprintf(stderr, "bench_floor: unknown option %s\n", argv[i]);
      return 2;
    }
  }

  if (arena_max) mallopt(M_ARENA_MAX, std::atoi(arena_max));
  WebKitMemoryPressureSettings* pressure = nullptr;
  if (memory_limit || poll_interval) {
    pressure = webkit_memory_pressure_settings_new();
    if (memory_limit) webkit_memory_pressure_settings_set_memory_limit(pressure, std::atoi(memory_limit));
    if (poll_interval) webkit_memory_pressure_settings_set_poll_interval(pressure, std::atof(poll_interval));
  }
  WebKitWebContext* context =
      pressure
          ? WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr))
          : webkit_web_context_new();
  if (pressure) webkit_memory_pressure_settings_free(pressure);
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  // Tracking prevention, as KELMORA has it on for its storage-access rule.
  if (itp) webkit_website_data_manager_set_itp_enabled(webkit_web_context_get_website_data_manager(context), TRUE);
  if (cookies) {
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context)), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  if (cache_model) {
    std::string_view model = cache_model;
    webkit_web_context_set_cache_model(context, model == "viewer"             ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
                                                : model == "document-browser" ? WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER
                                                                              : WEBKIT_CACHE_MODEL_WEB_BROWSER);
  }
  if (spell_checking) {
    // As KELMORA does: the user's languages without "C", "POSIX" and names
    // with an encoding or modifier. With none left (a "C" locale) the engine
    // takes its default language, so the dictionary is loaded either way.
    std::vector<const gchar*> languages;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) {
      std::string_view text = *name;
      if (text.empty() || text == "C" || text == "POSIX" || text.find_first_of(".@") != std::string_view::npos)
        continue;
      languages.push_back(*name);
    }
    languages.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, languages.data());
  }
  webkit_web_context_register_uri_scheme(context, "floor", answer, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
#ifdef KELMORA_FLOOR_PAGE_HALF
  webkit_web_context_register_uri_scheme(context, "ipc", answer_ipc, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
#endif

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The size of KELMORA's main window: the engine's drawing buffers grow with
  // the page area, so a smaller window would make the floor look cheaper.
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (user_script) {
    gchar* source = nullptr;
    if (!g_file_get_contents(user_script, &source, nullptr, nullptr)) {
      std::fprintf(stderr, "bench_floor: cannot read %s\n", user_script);
      return 2;
    }
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_free(source);
  }
#ifdef KELMORA_FLOOR_PAGE_HALF
  if (!add_page_half(content)) {
    std::fprintf(stderr, "bench_floor: cannot render the page scripts\n");
    return 2;
  }
#endif
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (media_stream) webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
  for (std::string_view setting : settings) {
    if (!set_setting(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), setting)) {
      std::fprintf(stderr, "bench_floor: cannot apply --setting=%.*s\n", static_cast<int>(setting.size()),
                   setting.data());
      return 2;
    }
  }
  if (trim) g_signal_connect(view, "load-changed", G_CALLBACK(trim_after_load), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
