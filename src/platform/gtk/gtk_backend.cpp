#include "platform/gtk/gtk_backend.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/gtk/gtk_platform.hpp"
#include "platform/gtk/gtk_quirks.hpp"
#include "support/fatal.hpp"

namespace kelmora::platform::gtk {

[[noreturn]] void loop_failure(const char* what) { fatal(std::string("event loop failure: ") + what); }

namespace {

// Answers one scheme request on the main thread. Holds a reference on the
// request and watches the web view, so an answer for a closed web view or a
// finished request is dropped.
class GtkSchemeResponder final : public SchemeResponder {
 public:
  GtkSchemeResponder(WebKitURISchemeRequest* request, std::shared_ptr<bool> view_alive,
                     std::shared_ptr<std::atomic<bool>> accepting)
      : m_request(request), m_view_alive(std::move(view_alive)), m_accepting(std::move(accepting)) {
    g_object_ref(m_request);
  }
  ~GtkSchemeResponder() override {
    // The last owner may be a worker thread: release the engine object on the
    // main thread. If the loop is gone the process is ending; let it go.
    if (m_accepting->load()) {
      g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer r) { g_object_unref(r); return G_SOURCE_REMOVE; }, m_request,
                      nullptr);
    }
  }

  void respond(SchemeResponse response) override {
    if (m_answered.exchange(true)) return;
    if (!m_accepting->load()) return;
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

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
  m_accepting->store(false);
  for (guint id : m_signal_sources) g_source_remove(id);
  if (m_loop) g_main_loop_unref(m_loop);
}

void GtkBackend::run(AppEvents& events) {
  m_events = &events;
  m_loop = g_main_loop_new(nullptr, FALSE);
  // SIGTERM, SIGINT and SIGHUP (the terminal or session going away) take the
  // quit path, as the Quit item does.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    m_signal_sources.push_back(g_unix_signal_add(
        signal_number,
        [](gpointer self) -> gboolean {
          guarded([&] { static_cast<GtkBackend*>(self)->quit(); });
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer self) -> gboolean {
        auto* backend = static_cast<GtkBackend*>(self);
        guarded([&] {
          if (!backend->m_stop_requested) backend->m_events->launch_finished();
        });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  if (!m_stop_requested) g_main_loop_run(m_loop);
  m_accepting->store(false);
}

void GtkBackend::stop() {
  m_stop_requested = true;
  if (m_loop) g_main_loop_quit(m_loop);
}

void GtkBackend::quit() {
  if (m_stop_requested) return;
  if (m_events) m_events->quit_requested();
  stop();
}

bool GtkBackend::post(std::function<void()> task) {
  if (!m_accepting->load()) return false;
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

void GtkBackend::activate() {
  for (auto* window : m_windows) {
    if (window->is_visible()) gtk_window_present(window->widget());
  }
}

std::vector<Monitor> GtkBackend::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    // GTK reports application (logical) pixels; the seam speaks physical ones.
    auto physical = [scale](const GdkRectangle& r) {
      return PhysicalRect{{r.x * scale, r.y * scale},
                          {static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)}};
    };
    const char* model = gdk_monitor_get_model(monitor);
    out.push_back(Monitor{model ? model : "", physical(area), physical(work), static_cast<double>(scale),
                          primary ? monitor == primary : i == 0});
  }
  return out;
}

Expected<std::unique_ptr<NativeWindow>> GtkBackend::create_window(const WindowAttributes& attributes,
                                                                  WindowEvents& events) {
  auto window = std::make_unique<GtkNativeWindow>(*this, m_next_window_id++, events);
  if (auto built = window->build(attributes); !built) return built.error();
  m_windows.push_back(window.get());
  attach_menu(*window);
  return std::unique_ptr<NativeWindow>(std::move(window));
}

Expected<std::unique_ptr<NativeWebView>> GtkBackend::create_webview(NativeWindow& window,
                                                                    const WebViewAttributes& attributes,
                                                                    WebViewEvents& events) {
  auto* native = window_by_id(window.id());
  if (!native || !native->alive()) return Error("WebView", "the window of the web view is gone");
  auto view = std::make_unique<GtkNativeWebView>(*this, events);
  if (auto built = view->build(*native, attributes); !built) return built.error();
  m_webviews.push_back(view.get());
  return std::unique_ptr<NativeWebView>(std::move(view));
}

std::optional<std::string> GtkBackend::engine_version() const {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

GtkNativeWindow* GtkBackend::window_by_id(WindowId id) const {
  auto it = std::find_if(m_windows.begin(), m_windows.end(), [id](auto* w) { return w->id() == id; });
  return it == m_windows.end() ? nullptr : *it;
}

GtkNativeWindow* GtkBackend::window_for_widget(GtkWidget* widget) const {
  GtkWidget* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
  auto it = std::find_if(m_windows.begin(), m_windows.end(),
                         [toplevel](auto* w) { return GTK_WIDGET(w->widget()) == toplevel; });
  return it == m_windows.end() ? nullptr : *it;
}

GtkNativeWindow* GtkBackend::active_window() const {
  for (auto* window : m_windows)
    if (window->alive() && gtk_window_is_active(window->widget())) return window;
  return nullptr;
}

GtkNativeWebView* GtkBackend::webview_for_widget(WebKitWebView* view) const {
  auto it = std::find_if(m_webviews.begin(), m_webviews.end(), [view](auto* v) { return v->widget() == view; });
  return it == m_webviews.end() ? nullptr : *it;
}

void GtkBackend::forget_window(GtkNativeWindow* window) { std::erase(m_windows, window); }
void GtkBackend::forget_webview(GtkNativeWebView* view) { std::erase(m_webviews, view); }

Expected<WebKitWebContext*> GtkBackend::web_context(const WebViewAttributes& attributes) {
  const auto& data_directory = attributes.data_directory;
  const bool incognito = attributes.incognito;
  // One context per data directory, reused by every web view that names it.
  for (auto& entry : m_contexts) {
    if (entry.data_directory == data_directory && entry.incognito == incognito) return entry.context.get();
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

Expected<std::unique_ptr<Platform>> create_platform() {
  apply_environment_quirks();
  if (!gtk_init_check(nullptr, nullptr)) return Error("Platform", "cannot open a display (GTK failed to initialise)");
  return std::unique_ptr<Platform>(std::make_unique<GtkBackend>());
}

}  // namespace kelmora::platform::gtk
