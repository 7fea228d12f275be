/*
 * Gathers the configuration, package identity, icon, command authority and embedded assets into
 * one context value. A separate helper describes the program to the desktop.
 */
#include "app/context.hpp"

#include <stdexcept>

#include "bridge/permissions.hpp"

namespace kelmora::app {

GeneratedContext build_generated_context(std::string_view start_url) {
  auto config = config::build_app_config(start_url);
  // The failure leaves as an exception because a ContextBuilder returns a plain context; the
  // context thread catches it and reports this text.
  if (!config) throw std::runtime_error(config.error().debug());
  auto identity = config::build_package_identity();
  if (!identity) throw std::runtime_error(identity.error().debug());
  GeneratedContext context;
  context.config = std::move(*config);
  context.identity = std::move(*identity);
  context.icon = config::default_window_icon();
  context.authority =
      std::make_unique<bridge::CommandAuthority>(bridge::build_permission_catalogue(), bridge::build_grant_table());
  // Only a pointer is kept, so moving the context leaves the table where it is.
  context.assets = &content::embedded_assets();
  return context;
}

platform::ApplicationIdentity application_identity() {
  const config::Icon logo = config::about_logo();
  return platform::ApplicationIdentity{std::string(config::kIdentifier),
                                       std::string(config::kProductName),
                                       {{logo.rgba, logo.size}, logo.width, logo.height}};
}

}  // namespace kelmora::app
