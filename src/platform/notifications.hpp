#pragma once
// Page notifications, the answers kept per site, and what goes to the
// desktop's notification service.

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::platform {

// The person's answer to the question whether a site may show
// notifications. Escape or closing the dialog decides nothing: Undecided.
enum class PermissionAnswer { Allow, Deny, Undecided };

// The sites whose notifications the person allowed or refused, by origin
// ("https://example.com"), handed to the engine.
struct NotificationPermissions {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  bool operator==(const NotificationPermissions&) const = default;
};

// A notification a page made (new Notification(...)), as the engine gives it.
// The texts are the page's, as they are: the core decides what of them is
// shown.
struct PageNotification {
  std::uint64_t id = 0;  // the engine's, unique within the web view
  std::string title;
  std::string body;
  std::string tag;
  std::string origin;  // the page's
};

// What goes to the desktop's notification service: plain text, already cut
// and escaped by the core. `key` names it on the desktop; a later one with the
// same key replaces it.
struct DesktopNotification {
  std::string key;
  std::uint64_t page_id = 0;  // the page notification it stands for
  std::string title;
  std::string body;         // plain text
  std::string body_markup;  // the same, escaped for a server that reads markup
};

}  // namespace kelmora::platform
