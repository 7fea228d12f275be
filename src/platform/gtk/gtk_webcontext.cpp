#include <algorithm>

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_quirks.hpp"

// Web contexts, website data, custom schemes and downloads.

namespace kelmora::platform::gtk {

namespace {

// Answers one scheme request on the main thread. Holds a reference on the
// request and watches the web view, so an answer for a closed web view is
// dropped. The reference keeps the request object valid however long the
// answer takes; when the engine has cancelled the request meanwhile, it
// discards the answer itself.
class GtkSchemeResponder final : public SchemeResponder {
 public:
  GtkSchemeResponder(WebKitURISchemeRequest* request, std::shared_ptr<bool> view_alive,
                     std::shared_ptr<std::atomic<bool>> accepting)
      : m_request(request), m_view_alive(std::move(view_alive)), m_accepting(std::move(accepting)) {
    g_object_ref(m_request);
  }
  ~GtkSchemeResponder() override {
    if (on_main_thread()) {
      g_object_unref(m_request);
      return;
    }
    // The last owner is a worker thread: release the engine object on the
    // main thread. If the loop is gone the process is ending; let it go.
    if (m_accepting->load()) {
      g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer r) { g_object_unref(r); return G_SOURCE_REMOVE; }, m_request,
                      nullptr);
    }
  }

  void respond(SchemeResponse response) override {
    if (m_answered.exchange(true)) return;
    if (!m_accepting->load()) return;
    // On the main thread the engine takes the answer at once; a detour
    // through the loop would cost every request one more loop iteration.
    if (on_main_thread()) {
      if (*m_view_alive) finish(m_request, response);
      return;
    }
    struct Job {
      WebKitURISchemeRequest* request;
      std::shared_ptr<bool> alive;
      SchemeResponse response;
    };
    g_object_ref(m_request);
    auto* job = new Job{m_request, m_view_alive, std::move(response)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          if (*job->alive) finish(job->request, job->response);
          return G_SOURCE_REMOVE;
        },
        job,
        [](gpointer data) {
          auto* job = static_cast<Job*>(data);
          g_object_unref(job->request);
          delete job;
        });
  }

 private:
  static bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

  static void finish(WebKitURISchemeRequest* request, SchemeResponse& response) {
    const gsize length = response.body.size();
    GBytes* bytes = g_bytes_new(response.body.data(), length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(reply, response.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
      if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0)
        webkit_uri_scheme_response_set_content_type(reply, value.c_str());
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
  }

  WebKitURISchemeRequest* m_request;
  std::shared_ptr<bool> m_view_alive;
  std::shared_ptr<std::atomic<bool>> m_accepting;
  std::atomic<bool> m_answered{false};
};

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[16384];
  while (true) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
    if (error) {
      g_error_free(error);
      break;
    }
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

}  // namespace

Expected<WebKitWebContext*> GtkBackend::web_context(const WebViewAttributes& attributes) {
  const auto& data_directory = attributes.data_directory;
  const bool incognito = attributes.incognito;
  // One context per data directory, reused by every web view that names it.
  for (auto& entry : m_contexts) {
    if (entry.data_directory == data_directory && entry.incognito == incognito) {
      entry.automation = attributes.automation;
      return entry.context.get();
    }
  }
  // Environment workarounds must be in place before the first web process.
  apply_environment_quirks();

  WebKitWebsiteDataManager* manager = nullptr;
  if (incognito) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    // The application's own per-user folders, named by its identifier.
    auto under = [&](const char* base) {
      gchar* path = g_build_filename(base, attributes.app_identifier.c_str(), nullptr);
      std::string out = path;
      g_free(path);
      return out;
    };
    std::string data_dir = data_directory ? *data_directory : under(g_get_user_data_dir());
    std::string cache_dir = data_directory ? *data_directory : under(g_get_user_cache_dir());
    manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                              cache_dir.c_str(), nullptr);
    // Cookies survive a restart only with explicit persistent storage.
    std::string cookies = data_dir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  if (!manager) return Error("WebView", "cannot create the website data store");
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (!context) return Error("WebView", "cannot create the web context");
  // Remote content runs in a sandboxed web process.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  enable_spell_checking(context);
  g_signal_connect(context, "download-started", G_CALLBACK(&GtkBackend::on_download_started), this);
  m_contexts.push_back(
      ContextEntry{data_directory, incognito, attributes.automation, GObjectPtr<WebKitWebContext>::adopt(context), {}});
  return context;
}

void GtkBackend::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // No download handler is installed: every download is cancelled before it
  // writes anything.
  webkit_download_cancel(download);
}

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  guarded([&] {
    auto* backend = static_cast<GtkBackend*>(self);
    WebKitWebView* widget = webkit_uri_scheme_request_get_web_view(request);
    GtkNativeWebView* view = widget ? backend->webview_for_widget(widget) : nullptr;
    if (!view) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no web view for this request");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    SchemeRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.uri = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          headers,
          [](const char* name, const char* value, gpointer out) {
            static_cast<SchemeRequest*>(out)->headers.emplace_back(name, value);
          },
          &req);
    }
    req.body = read_body(request);
    auto responder = std::make_shared<GtkSchemeResponder>(request, view->alive_flag(), backend->m_accepting);
    view->events().scheme_request(webkit_uri_scheme_request_get_scheme(request), std::move(req), responder);
  });
}

void GtkBackend::register_schemes(WebKitWebContext* context, const std::vector<std::string>& schemes) {
  auto it = std::find_if(m_contexts.begin(), m_contexts.end(), [context](auto& e) { return e.context.get() == context; });
  if (it == m_contexts.end()) return;
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const auto& scheme : schemes) {
    if (std::find(it->schemes.begin(), it->schemes.end(), scheme) != it->schemes.end()) continue;
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkBackend::on_scheme_request, this, nullptr);
    // Pages on http(s) origins may POST to the scheme and read its headers.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    it->schemes.push_back(scheme);
  }
}

}  // namespace kelmora::platform::gtk
