// The floor the whole-program benchmark measures KELMORA against: the least a
// program on the same engine needs to show a page in a window and answer a
// custom scheme. It opens one window with one web view on the address given,
// answers every request to the "floor" scheme with a fixed two-byte reply and
// quits when the window closes or on SIGTERM/SIGINT.
//
//   bench_floor URL [--sandbox] [--media-stream] [--user-script=FILE] [--cookies=FILE]
//               [--cache-model=viewer|document-browser|web-browser]
//               [--memory-limit=MB] [--poll-interval=SECONDS]
//
// The options set one engine setting each, so the benchmark can measure what
// a setting costs or saves on the bare engine before the shell adopts it.
//
// Built with KELMORA_FLOOR_PAGE_HALF (the bench_floor_page_half program) the
// floor also carries the bridge's page half: KELMORA's own page scripts,
// rendered as KELMORA renders them (with a fixed invoke key), and an "ipc"
// scheme that answers every request at once with the refusal KELMORA gives
// the benchmark's command. An invoke there costs what the page and the
// engine pay for it, without any of the shell's own work on the request.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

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
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--sandbox") {
      sandbox = true;
    } else if (arg == "--media-stream") {
      media_stream = true;
    } else if (!option(arg, "--user-script=", &user_script) && !option(arg, "--cookies=", &cookies) &&
               !option(arg, "--cache-model=", &cache_model) && !option(arg, "--memory-limit=", &memory_limit) &&
               !option(arg, "--poll-interval=", &poll_interval)) {
      std::fprintf(stderr, "bench_floor: unknown option %s\n", argv[i]);
      return 2;
    }
  }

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
