#pragma once
// The generated context: everything built once at start-up, on the
// context-creation thread, and moved whole to the main thread.

#include <functional>
#include <memory>
#include <string_view>

#include "bridge/authority.hpp"
#include "config/app_config.hpp"
#include "content/asset_table.hpp"
#include "platform/window.hpp"

namespace kelmora::app {

struct GeneratedContext {
  config::AppConfig config;
  config::PackageIdentity identity;
  const content::AssetTable* assets = nullptr;  // the embedded table, static
  config::Icon icon;
  std::unique_ptr<bridge::CommandAuthority> authority;
  // No add-on page scripts in this program.
};

// Builds the context. A failure is fatal for the building thread and is
// thrown as an exception, which the start-up turns into its report and
// status 101.
using ContextBuilder = std::function<GeneratedContext()>;

// The program's context; `start_url` replaces the compiled-in start address.
GeneratedContext build_generated_context(std::string_view start_url = config::compiled_start_url());

// How the program presents itself to the desktop, for the backend: the
// identifier, the product name and the About panel's logo.
platform::ApplicationIdentity application_identity();

}  // namespace kelmora::app
