#include "platform/gtk/gtk_webcontext.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_page_features.hpp"
#include "platform/gtk/gtk_page_notifications.hpp"
#include "platform/gtk/gtk_quirks.hpp"
#include "platform/gtk/guarded.hpp"

namespace kelmora::platform::gtk {

namespace {

// Answers one scheme request on the main thread. Holds a reference on the
// request and watches the web view, so an answer for a closed web view is
// dropped. The reference keeps the request object valid however long the
// answer takes; when the engine has cancelled the request meanwhile, it
// discards the answer itself.
class GtkSchemeResponder final : public SchemeResponder {
 public:
  GtkSchemeResponder(WebKitURISchemeRequest* request, std::shared_ptr<std::atomic<bool>> view_alive,
                     std::shared_ptr<std::atomic<bool>> accepting)
      : m_request(GObjectPtr<WebKitURISchemeRequest>::ref(request)),
        m_view_alive(std::move(view_alive)),
        m_accepting(std::move(accepting)) {}
  ~GtkSchemeResponder() override {
    // Nothing is left to release once an answer from a worker took the
    // request with it.
    if (!m_request || on_main_thread()) return;
    // The last owner is a worker thread: release the engine object on the
    // main thread. If the loop is gone the process is ending; let it go.
    auto held = std::make_unique<GObjectPtr<WebKitURISchemeRequest>>(std::move(m_request));
    if (m_accepting->load()) {
      g_idle_add_full(
          G_PRIORITY_DEFAULT, [](gpointer) { return G_SOURCE_REMOVE; }, to_user_data(std::move(held)),
          &destroy_user_data<GObjectPtr<WebKitURISchemeRequest>>);
    } else {
      (void)held->release();
    }
  }

  void respond(SchemeResponse response) override { end(std::move(response)); }
  void fail() override { end(std::nullopt); }

  // Reads the body through the engine's stream, at most `limit` bytes: on
  // the main thread, while the request is still this responder's. The
  // engine's webkit_uri_scheme_request_get_http_body() dereferences a null
  // pointer, ending this process, when the body is backed by blob data (a
  // Blob, a File, a form holding one), and nothing public tells such a body
  // from another beforehand: the core calls this only for requests that
  // carry the invoke key, whose sender never sends such a body.
  std::optional<std::string> read_body(std::size_t limit) override {
    std::string body;
    if (!m_request || m_answered.load() || !on_main_thread()) return body;
    auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(m_request.get()));
    if (!stream) return body;
    char buffer[16384];
    while (true) {
      GErrorPtr error;
      gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, out(error));
      if (error || n <= 0) break;
      if (static_cast<std::size_t>(n) > limit - std::min(limit, body.size())) return std::nullopt;
      body.append(buffer, static_cast<std::size_t>(n));
    }
    return body;
  }

 private:
  // Hands the engine the response, or a network error when there is none.
  void end(std::optional<SchemeResponse> response) {
    if (m_answered.exchange(true)) return;
    if (!m_accepting->load()) return;
    // On the main thread the engine takes the answer at once; a detour
    // through the loop would cost every request one more loop iteration.
    if (on_main_thread()) {
      if (*m_view_alive) finish(m_request.get(), response);
      return;
    }
    struct Job {
      GObjectPtr<WebKitURISchemeRequest> request;
      std::shared_ptr<std::atomic<bool>> alive;
      std::optional<SchemeResponse> response;
    };
    // The request goes with the answer, so this responder has nothing left
    // to hand back to the main thread when it ends: one hand-over a request.
    // High priority: the page waits for nothing else than this answer.
    auto job = std::make_unique<Job>(Job{std::move(m_request), m_view_alive, std::move(response)});
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          if (*job->alive) finish(job->request.get(), job->response);
          return G_SOURCE_REMOVE;
        },
        to_user_data(std::move(job)), &destroy_user_data<Job>);
  }

  static bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

  // Hands the response to the engine, or a network error when there is
  // none. The body moves into the engine's buffer without a copy; the engine
  // frees it when it is done with it.
  static void finish(WebKitURISchemeRequest* request, std::optional<SchemeResponse>& answer) {
    if (!answer) {
      // The page's fetch fails with a network error; the text goes nowhere.
      GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "request refused"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    SchemeResponse& response = *answer;
    auto body = std::make_unique<std::string>(std::move(response.body));
    const gsize length = body->size();
    const char* data = body->data();
    GBytesPtr bytes(
        g_bytes_new_with_free_func(data, length, &destroy_user_data<std::string>, to_user_data(std::move(body))));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto reply = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    webkit_uri_scheme_response_set_status(reply.get(), response.status, nullptr);
    GOwned<SoupMessageHeaders, &soup_message_headers_unref> headers(
        soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    for (const auto& [name, value] : response.headers) {
      if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0)
        webkit_uri_scheme_response_set_content_type(reply.get(), value.c_str());
      soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers.release());  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
  }

  GObjectPtr<WebKitURISchemeRequest> m_request;
  std::shared_ptr<std::atomic<bool>> m_view_alive;
  std::shared_ptr<std::atomic<bool>> m_accepting;
  std::atomic<bool> m_answered{false};
};

}  // namespace

WebContexts::~WebContexts() {
  for (auto& entry : m_entries) g_signal_handlers_disconnect_by_data(entry.context.get(), this);
}

Expected<WebKitWebContext*> WebContexts::context_for(const WebViewAttributes& attributes) {
  const auto& data_directory = attributes.data_directory;
  const bool incognito = attributes.incognito;
  // One context per data directory, reused by every web view that names it.
  for (auto& entry : m_entries) {
    if (entry.data_directory == data_directory && entry.incognito == incognito) return entry.context.get();
  }
  // Environment workarounds must be in place before the first web process.
  apply_environment_quirks();

  GObjectPtr<WebKitWebsiteDataManager> manager;
  if (incognito) {
    manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  } else {
    // The application's own per-user folders, named by its identifier.
    auto under = [&](const char* base) {
      GCharPtr path(g_build_filename(base, attributes.app_identifier.c_str(), nullptr));
      return std::string(path.get());
    };
    std::string data_dir = *m_backend.website_data_folder(attributes);
    std::string cache_dir = data_directory ? *data_directory : under(g_get_user_cache_dir());
    manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    // Cookies survive a restart only with explicit persistent storage.
    std::string cookies = data_dir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  if (!manager) return Error("WebView", "cannot create the website data store");
  // With tracking prevention on, a frame of another site that asks for
  // storage access reaches the web view as a permission request, which is
  // refused there without a question; without it the engine grants every
  // such request on a click, unasked.
  webkit_website_data_manager_set_itp_enabled(manager.get(), TRUE);
  auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  if (!context) return Error("WebView", "cannot create the web context");
  // Remote content runs in a sandboxed web process.
  webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  // Spell-checking is switched on at the person's first key press or click
  // (see start_spelling): loading the dictionaries takes tens of
  // milliseconds on the main thread and several MiB for as long as the
  // program runs, which a page nobody types into never needs.
  if (m_spelling_started) enable_spell_checking(context.get());
  g_signal_connect(context.get(), "download-started", G_CALLBACK(&WebContexts::on_download_started), this);
  hand_notification_permissions(context.get(), attributes.notification_permissions);
  WebKitWebContext* made = context.get();
  m_entries.push_back(Entry{data_directory, incognito, std::move(context), {}});
  return made;
}

void WebContexts::start_spelling() {
  if (m_spelling_started) return;
  m_spelling_started = true;
  for (auto& entry : m_entries) enable_spell_checking(entry.context.get());
}

void WebContexts::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  guarded([&] {
    WebKitWebView* widget = webkit_download_get_web_view(download);
    GtkNativeWebView* view = widget ? static_cast<WebContexts*>(self)->m_backend.webview_for_widget(widget) : nullptr;
    // This backend saves nothing itself: a download the shell allows goes
    // where the engine puts it; every other one is cancelled before it
    // writes anything.
    if (!view || view->events().download_requested() != Verdict::Allow) webkit_download_cancel(download);
  });
}

void WebContexts::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  guarded([&] {
    GtkBackend* backend = &static_cast<WebContexts*>(self)->m_backend;
    WebKitWebView* widget = webkit_uri_scheme_request_get_web_view(request);
    GtkNativeWebView* view = widget ? backend->webview_for_widget(widget) : nullptr;
    if (!view) {
      GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no web view for this request"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    // What the page sent is measured before it is copied; beyond the core's
    // limits nothing more of it is copied or read, and the core answers. The
    // body is left in the engine: the core reads it through the responder
    // when it trusts the sender, since the engine's own reader crashes on
    // some bodies a page can send (see read_body).
    const InputLimits limits = view->events().input_limits();
    SchemeRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto header_bytes = [&] {
      struct Count {
        std::size_t bytes = 0;
      } count;
      if (headers) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer data) {
              static_cast<Count*>(data)->bytes += std::strlen(name) + std::strlen(value);
            },
            &count);
      }
      return count.bytes;
    };
    if (uri && limits.uri_bytes != InputLimits::kNone && strnlen(uri, limits.uri_bytes + 1) > limits.uri_bytes) {
      req.oversize = SchemeRequest::Oversize::Uri;
    } else if (limits.header_bytes != InputLimits::kNone && header_bytes() > limits.header_bytes) {
      req.oversize = SchemeRequest::Oversize::Headers;
    } else {
      req.uri = uri ? uri : "";
      if (headers) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer data) {
              static_cast<SchemeRequest*>(data)->headers.emplace_back(name, value);
            },
            &req);
      }
    }
    auto responder = std::make_shared<GtkSchemeResponder>(request, view->alive_flag(), backend->accepting_flag());
    view->events().scheme_request(webkit_uri_scheme_request_get_scheme(request), std::move(req), responder);
  });
}

void WebContexts::register_schemes(WebKitWebContext* context, const std::vector<std::string>& schemes) {
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [context](auto& e) { return e.context.get() == context; });
  if (it == m_entries.end()) return;
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const auto& scheme : schemes) {
    if (std::find(it->schemes.begin(), it->schemes.end(), scheme) != it->schemes.end()) continue;
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &WebContexts::on_scheme_request, this, nullptr);
    // Pages on http(s) origins may POST to the scheme and read its headers.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    it->schemes.push_back(scheme);
  }
}

}  // namespace kelmora::platform::gtk
