#pragma once
// What pages ask of the person and the shell's questions for it: permissions,
// a page that stops answering, a page that wants to keep its changes when it
// would be closed. Every text comes from the core, in the person's language.

#include <optional>
#include <string>

namespace kelmora::platform {

// What a page asks to use.
enum class PermissionKind {
  Camera,
  Microphone,
  CameraAndMicrophone,
  Screen,  // the screen's contents (display capture)
  Other,   // location, notifications, pointer lock, clipboard, storage access, ...
};

struct PermissionRequest {
  PermissionKind kind = PermissionKind::Other;
  // The origin that asks, as the person reads it ("https://example.com"):
  // the page's, since the engine does not say which frame asked.
  std::string origin;
};

// The shell's question for a permission, in the person's language. The
// buttons carry a mnemonic ("_Allow"); Enter, Escape and closing the dialog
// deny.
struct PermissionQuestion {
  std::string title;  // the dialog window's title
  std::string heading;
  std::string message;
  std::string allow;
  std::string deny;
};

// Refused without a question when `question` is empty; otherwise the person
// is asked, and only their "allow" grants.
struct PermissionDecision {
  std::optional<PermissionQuestion> question;
};

// The shell's question when a page stops answering, in the person's language.
struct UnresponsiveDialog {
  std::string title;  // short, also the dialog's heading
  std::string message;
  std::string wait;  // button labels
  std::string reload;
};
enum class UnresponsiveChoice { Wait, Reload };

// --- Asking a page before it is closed ------------------------------------------
// A close or quit the person starts first asks the page: the engine runs its
// beforeunload handlers, and a page that wants to keep unsaved changes gets
// the shell's question (the engine asks only for a page the person has used).

// What the page answered: it lets itself be closed, or it asks to keep its
// changes (then the backend holds the page's request until ask_leave()).
enum class PageCloseAnswer { Close, KeepChanges };
// The person's answer when a page asks to keep its changes: go on (the
// close, reload or navigation), or stay on the page as it is.
enum class LeaveChoice { Leave, Stay };
// What a page asking to keep its changes is about to lose itself to: it is
// left (closed, or replaced by another document) or reloaded.
enum class LeaveKind { Leave, Reload };

// The shell's question when a page wants to keep its changes, in the
// person's language. The buttons carry a mnemonic ("_Leave").
struct LeaveQuestion {
  std::string title;  // the dialog window's title
  std::string heading;
  std::string message;
  std::string leave;  // button labels
  std::string stay;
  LeaveChoice on_enter = LeaveChoice::Stay;    // Enter: the default button
  LeaveChoice on_dismiss = LeaveChoice::Stay;  // Escape, closing the question or its window
};

}  // namespace kelmora::platform
