#pragma once
// What a page may do in the shell's web views beyond its own document:
// where it may go, what it may open, save or use, and which context-menu
// items it is offered. Pure functions of what the engine reports; the
// backend only carries the answers out.

#include <string>
#include <vector>

#include "platform/web_view.hpp"
#include "shell/texts.hpp"

namespace kelmora::shell::policy {

// Every address, parsed or not, loads in place; nothing goes to the system
// browser. (A navigation the engine turns into a download is refused when
// the download starts.)
platform::Verdict navigation(const std::string& url);

// No new windows: window.open yields null and a link with a target does
// nothing.
platform::Verdict new_window();

// A response sent as an attachment is a download, and one of a type the
// engine cannot show would become one: neither is shown or saved.
platform::Verdict response(const platform::ResponseDescription& response);

// No download is saved.
platform::Verdict download();

// Camera, microphone and screen are the person's to allow, through the
// shell's question in their language; everything else is refused without
// one.
platform::PermissionDecision permission(const platform::PermissionRequest& request, const texts::Language& language);

// Which items of a context menu stay: none whose work is a new window or a
// download (both are refused, so the item would do nothing), and no
// separator left leading, trailing or doubled by what went.
std::vector<bool> context_menu(const std::vector<platform::ContextMenuItem>& items);

}  // namespace kelmora::shell::policy
