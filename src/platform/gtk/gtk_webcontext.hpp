#pragma once
// The backend's web contexts: one per website data folder (and incognito),
// each with its data store, its sandbox and the custom schemes served on it,
// and the downloads its pages start. Main thread.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/web_view.hpp"

namespace kelmora::platform::gtk {

class GtkBackend;

class WebContexts {
 public:
  // `backend` finds the web view a request or download belongs to.
  explicit WebContexts(GtkBackend& backend) : m_backend(backend) {}
  ~WebContexts();
  WebContexts(const WebContexts&) = delete;
  WebContexts& operator=(const WebContexts&) = delete;

  // The context for the web view's data folder (and incognito), made on
  // first use.
  Expected<WebKitWebContext*> context_for(const WebViewAttributes& attributes);
  // Serves each of `schemes` on `context` unless it already is.
  void register_schemes(WebKitWebContext* context, const std::vector<std::string>& schemes);
  // Switches spell-checking on in every context, now and for those made
  // later; once.
  void start_spelling();

 private:
  struct Entry {
    std::optional<std::string> data_directory;
    bool incognito = false;
    GObjectPtr<WebKitWebContext> context;
    std::vector<std::string> schemes;  // custom schemes already served
  };
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);

  GtkBackend& m_backend;
  std::vector<Entry> m_entries;
  bool m_spelling_started = false;
};

}  // namespace kelmora::platform::gtk
