#include <cstdlib>

#include "bridge/page_scripts.hpp"
#include "bridge/transport.hpp"
#include "content/local_content.hpp"
#include "shell/notifications.hpp"
#include "shell/rendering.hpp"
#include "shell/shell.hpp"
#include "shell/shell_detail.hpp"
#include "shell/shell_records.hpp"
#include "shell_page_sources.hpp"
#include "support/log.hpp"
#include "support/url.hpp"

// The web view host: how a window's web view is made from its description.

namespace kelmora::shell {

using namespace detail;

namespace {
// The hosted application, by the name people know it by.
constexpr std::string_view kServiceName = "Drevanta";
}  // namespace

std::string start_address(const config::WebviewUrl& url) {
  if (url.kind != config::WebviewUrl::Kind::App) return url.value;
  auto base = url::parse(std::string(config::kLocalOrigin) + "/");
  auto resolved = base ? url::parse(url.value, &*base) : std::nullopt;
  return resolved ? resolved->href() : std::string(config::kLocalOrigin) + "/";
}

Expected<void> Shell::create_webview(WindowRecord& window, const config::WindowDescription& description) {
  if (!m_services.platform.engine_version())
    log::warning("WebKit webview runtime not found, attempting to create webview anyway.");
  const char* automation = std::getenv("SHELL_WEBVIEW_AUTOMATION");

  const std::string& label = window.label;  // the main window's one web view shares its label
  auto record = std::make_unique<WebViewRecord>(*this, label, window.label);

  platform::WebViewAttributes a;
  a.label = label;
  a.url = start_address(description.url);
  a.schemes = {"shell", "ipc"};
  a.user_agent = description.userAgent;
  a.data_directory = description.dataDirectory;
  a.app_identifier = m_services.config.identifier;
  a.incognito = description.incognito;
  a.javascript_enabled = !description.javascriptDisabled;
  a.transparent = description.transparent;
  a.visible = description.visible;
  a.drag_drop_enabled = description.dragDropEnabled;
  a.automation = automation && std::string_view(automation) == "true";
  if (description.backgroundColor) a.background_color = to_rgba(*description.backgroundColor);
  a.rendering = choose_rendering_path(m_services.platform.rendering_facts());
  // The answers the person gave about notifications, for the engine.
  record->data_folder = m_services.platform.website_data_folder(a);
  a.notification_permissions = m_notifications->permissions_for(record->data_folder);
  // A service worker's notifications would not pass through the shell's
  // rules (plain text, cut lengths, the flood bound, withdrawal at the end):
  // sites notify from their pages, where those rules hold.
  a.worker_notifications = false;

  bridge::BridgeScriptInputs inputs;
  inputs.webview_label = label;
  inputs.window_label = window.label;
  inputs.use_https_scheme = description.useHttpsScheme;
  inputs.zoom_hotkeys_enabled = description.zoomHotkeysEnabled;
  inputs.freeze_prototype = m_services.config.app.security.freezePrototype;
  inputs.pattern = m_services.config.app.security.pattern;
  inputs.os_name = m_services.os_name;
  inputs.invoke_initialization = m_services.invoke_initialization;
  inputs.group_scripts = m_services.group_scripts();
  auto scripts = bridge::build_bridge_script_set(inputs);
  if (!scripts) return scripts.error();
  a.scripts.push_back(platform::UserScript{bridge::ipc_definition_script(), true});
  for (auto& s : *scripts) a.scripts.push_back(std::move(s));
  // In every frame: a site the person answered about notifications gets its
  // answer when it asks, with or without a gesture.
  a.scripts.push_back(platform::UserScript{std::string(pages::kept_notification_answer), false});

  const bridge::PageRef page{label, window.label};
  auto alive = [this, label, flag = std::weak_ptr<std::atomic<bool>>(m_alive)] {
    auto f = flag.lock();
    return f && *f && has_webview(label);
  };
  record->content = std::make_unique<content::LocalContentHandler>(m_services.assets, m_services.config.app.security,
                                                                   content::window_origin(a.url), m_services.pool);
  record->ipc_scheme = std::make_unique<bridge::IpcSchemeHandler>(m_services.key, page, alive, m_services.dispatch);
  record->ipc_message = std::make_unique<bridge::IpcMessageHandler>(m_services.key, page, alive, m_services.dispatch);

  recovery::RecoveryController::Settings recovery_settings;
  recovery_settings.start_url = a.url;
  recovery_settings.product = m_services.config.productName.value_or(label);
  recovery_settings.service = std::string(kServiceName);
  record->recovery = std::make_unique<recovery::RecoveryController>(m_services.platform, std::move(recovery_settings));

  auto native = m_services.platform.create_webview(*window.native, a, *record);
  if (!native) return native.error();
  record->native = std::move(*native);
  record->recovery->attach(record->native.get());
  record->native->focus();
  m_services.platform.activate();

  WebViewRecord* view = record.get();
  window.webviews.push_back(std::move(record));
  {
    std::lock_guard lock(m_webviews_mutex);
    m_webviews[label] = view;
  }
  m_services.events.publish("shell://webview-created", {{"label", label}});
  return {};
}

}  // namespace kelmora::shell
