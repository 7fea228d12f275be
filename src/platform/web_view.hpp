#pragma once
// Native web views: what one is made with, what it reports (implemented by
// the core) and what the core asks of it.
//
// Thread rule: every call happens on the main thread, except those marked
// "any thread" (SchemeResponder::respond and fail, ScriptReplier::reply).
// Every WebViewEvents callback is made on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.hpp"
#include "platform/keys.hpp"
#include "platform/notifications.hpp"
#include "platform/questions.hpp"
#include "platform/scheme.hpp"
#include "support/result.hpp"

namespace kelmora::platform {

// Answers one script message: runs a script in the web view the message
// came from (in its current page). reply() may be called from any thread,
// any number of times; a reply for a web view that is gone is dropped.
class ScriptReplier {
 public:
  virtual ~ScriptReplier() = default;
  virtual void reply(std::string script) = 0;
};

struct UserScript {
  std::string source;
  bool main_frame_only = true;
};

// Where dragged files are, in the web view's own coordinates (logical, origin
// top left).
struct DragEvent {
  enum class Kind { Enter, Over, Drop, Leave } kind = Kind::Enter;
  std::vector<std::string> paths;  // raw bytes of each path
  double x = 0;
  double y = 0;
};

// Why a web content process ended.
enum class TerminationReason { Crashed, MemoryLimit, Requested };

// What kind of failure ended a main-frame load, as far as the shell cares.
enum class LoadErrorKind {
  Cancelled,     // replaced by another navigation, or stopped
  CannotShow,    // an address or content the engine does not show (mailto:, unknown scheme, download)
  HostNotFound,  // the name did not resolve
  Unreachable,   // refused, reset, timed out, no route
  Tls,           // the secure connection failed or was not trusted
  Protocol,      // the server's answer was not valid HTTP
  Other,
};

struct LoadFailure {
  std::string url;  // the address that failed; empty when address_too_long
  LoadErrorKind kind = LoadErrorKind::Other;
  std::string message;  // the engine's own text
  // The history entry shown when the load failed (where the person was,
  // same-document navigations included); empty when unknown or longer than
  // InputLimits::address_bytes.
  std::string shown_url;
  // The failed address is longer than InputLimits::address_bytes and was not
  // copied.
  bool address_too_long = false;
};

// A pointer button press or release the engine leaves to the shell (the
// engine gives pages nothing for the back and forward buttons).
struct PointerButtonEvent {
  enum class Kind { Press, Release, RepeatPress } kind = Kind::Press;  // RepeatPress: the system's double press
  unsigned button = 0;     // the window system's number (X11: 8 back, 9 forward)
  std::uint32_t time = 0;  // milliseconds, on the window system's clock
  double x = 0;            // in the web view's own points, origin top left
  double y = 0;
  bool primary_held = false;  // other buttons held at the time
  bool secondary_held = false;
  bool auxiliary_held = false;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  // The system's double-click settings.
  int double_click_time = 400;    // milliseconds
  int double_click_distance = 5;  // points
};

// The core's answer to something a page asked of the engine.
enum class Verdict { Allow, Refuse };

// A response the engine is about to show in a frame.
struct ResponseDescription {
  bool attachment = false;     // sent as an attachment (Content-Disposition)
  bool type_supported = true;  // the engine can show its media type
};

// An item of a context menu the engine is about to show, as far as the
// shell decides whether it exists.
enum class ContextMenuItem {
  OpenInNewWindow,  // a link, image, frame, video or audio in a new window
  Download,         // a link, image, video or audio saved to disk
  Separator,
  Other,
};

// What a native web view reports. Implemented by the core.
class WebViewEvents {
 public:
  virtual ~WebViewEvents() = default;
  virtual void scheme_request(const std::string& scheme, SchemeRequest request,
                              std::shared_ptr<SchemeResponder> responder) = 0;
  // A text message posted to the message handler "ipc" (non-text is not
  // reported), with what answers it.
  virtual void script_message(std::string text, std::shared_ptr<ScriptReplier> replier) = 0;
  // A text message longer than input_limits().message_length: not copied.
  virtual void oversized_script_message(std::shared_ptr<ScriptReplier> replier) = 0;
  // How much of a page's requests and addresses the backend may copy. Asked
  // for each one; the answer does not change while the web view lives.
  virtual InputLimits input_limits() const = 0;
  virtual void drag(const DragEvent& event) = 0;
  // True when the shell takes the button; false leaves it to the engine.
  virtual bool pointer_button(const PointerButtonEvent& event) = 0;
  virtual void web_process_terminated(TerminationReason reason) = 0;
  // Main-frame loads: a new document is committed at `url` (a navigation
  // or a reload: whatever belonged to the page it replaced is gone); it
  // finished loading; it failed (the backend shows nothing of the engine's
  // own for a failure, the shell decides what is shown).
  virtual void load_committed(const std::string& url) = 0;
  virtual void load_finished() {}
  virtual void load_failed(const LoadFailure& failure) { (void)failure; }
  // The web process stopped or started answering again.
  virtual void responsiveness_changed(bool responsive) { (void)responsive; }
  // The system's network became available or went away.
  virtual void network_changed(bool available) { (void)available; }
  // What the engine asks before it goes on: a navigation in a frame to
  // `url`; a new window (window.open, a link with a target); a response it
  // would show; a download it has started (Refuse cancels it before
  // anything is written).
  virtual Verdict navigation_requested(const std::string& url) = 0;
  virtual Verdict new_window_requested() = 0;
  virtual Verdict response_received(const ResponseDescription& response) = 0;
  virtual Verdict download_requested() = 0;
  // A frame asked for a permission.
  virtual PermissionDecision permission_requested(const PermissionRequest& request) = 0;
  // The items of a context menu (or of one of its submenus) about to be
  // shown: which of them stay, one flag an item, in order. A menu left with
  // nothing is not shown.
  virtual std::vector<bool> context_menu(const std::vector<ContextMenuItem>& items) = 0;
  // A frame of the page asked to print (window.print() in any frame). True
  // lets the engine show its print dialog; false shows nothing.
  virtual bool print_requested() { return false; }
  // The person pressed a key, a pointer button or the touch screen over the
  // web view. ModifierKey: Ctrl, Shift, Alt and the like alone (as when the
  // person starts Ctrl+W), which enter nothing into the page. ShellKey: one
  // of page_keys() (F5, Ctrl+F, ...), the shell's to act on once the page
  // leaves it unhandled.
  enum class Gesture { Key, EscapeKey, ModifierKey, ShellKey, Button, Touch };
  virtual void person_gesture(Gesture gesture) { (void)gesture; }
  // A frame asked for full screen. True lets the engine take the screen.
  virtual bool fullscreen_requested() { return false; }
  // The page left full screen (the person pressed Escape, or the page
  // asked).
  virtual void fullscreen_left() {}
  // The page asked to show notifications. `origin` is the top document's;
  // `other_origin_frame` is set when the backend knows that a frame of
  // another origin asked. `answer` is called once; the default refuses.
  virtual void notification_permission_requested(const std::string& origin, bool other_origin_frame,
                                                 std::function<void(PermissionAnswer)> answer) {
    (void)origin;
    (void)other_origin_frame;
    auto refuse = std::move(answer);
    refuse(PermissionAnswer::Deny);
  }
  // A page made a notification; false leaves it to the engine (not shown).
  virtual bool notification_requested(const PageNotification& notification) {
    (void)notification;
    return false;
  }
  // A page notification is gone: the page closed it, or the engine did (a
  // newer one with its tag, the page left).
  virtual void notification_closed(std::uint64_t id) { (void)id; }
  // The person clicked a notification of this web view on the desktop.
  virtual void notification_clicked(std::uint64_t id) { (void)id; }
  // The find bar's texts, and the line that says how many matches there are
  // (`count` unset: the search text is empty; a count above the settings'
  // max_match_count: more than that many).
  virtual FindBarTexts find_bar_texts() const { return {}; }
  virtual std::string find_matches_text(std::optional<unsigned> count) const {
    (void)count;
    return {};
  }
  // A new, empty undo history for the find bar's field; null: none (the
  // undo keys then do nothing).
  virtual std::unique_ptr<FieldHistory> find_field_history() const { return nullptr; }
  // The keys of the find bar and the page, asked once when the web view is
  // made; the default gives none.
  virtual PageKeys page_keys() const { return {}; }
  // The person pressed one of page_keys().reload and the page left it
  // unhandled.
  virtual void reload_key_pressed() {}
  // The page asks to keep its changes before it is reloaded or replaced by
  // another document, outside a close the shell started (that one is
  // try_close's answer): a reload key, the context menu's reload, the
  // page's own navigation. The engine holds the reload or navigation until
  // `choice` is called, once: Leave lets it go on, Stay keeps the page as it
  // is. The default keeps the page.
  virtual void page_asks_to_stay(LeaveKind kind, std::function<void(LeaveChoice)> choice) {
    (void)kind;
    auto stay = std::move(choice);
    stay(LeaveChoice::Stay);
  }
};

// What the machine offers for painting pages, as the backend finds it.
struct RenderingFacts {
  bool render_node = false;  // a GPU render node is there
  // The GL renderer's name (GL_RENDERER) behind that render node, when it
  // could be looked at.
  std::optional<std::string> gl_renderer;
  // The name of an engine variable that selects a rendering path, when the
  // person set one.
  std::optional<std::string> user_choice;
};
// How a web view paints: the engine's own choice (its GPU path where it has
// one), or without the GPU path, on the CPU.
enum class RenderingPath { Engine, WithoutGpu };

struct WebViewAttributes {
  std::string label;
  std::string url;                   // the start address, absolute
  std::vector<UserScript> scripts;   // document start, in this order
  std::vector<std::string> schemes;  // custom schemes to serve, in order
  std::optional<std::string> user_agent;
  // Website data lives in `data_directory` when set, else in the per-user
  // data and cache folders named by `app_identifier`.
  std::optional<std::string> data_directory;
  std::string app_identifier;
  bool incognito = false;
  bool javascript_enabled = true;
  bool transparent = false;
  bool visible = true;
  bool drag_drop_enabled = true;
  bool automation = false;
  std::optional<Rgba> background_color;
  RenderingPath rendering = RenderingPath::Engine;
  // Handed to the engine when the web view's website data is first used.
  NotificationPermissions notification_permissions;
  // Whether a site's service worker (or a page through its service worker's
  // registration) may show notifications. Where the engine shows those
  // itself, past the shell, the backend offers no such call at all when this
  // is false.
  bool worker_notifications = false;
};

// Result of evaluating a script: the value as JSON text, or an error message.
using EvaluateCallback = std::function<void(Expected<std::string>)>;

enum class EditCommand { Undo, Redo, Cut, Copy, Paste, SelectAll };

class NativeWebView {
 public:
  virtual ~NativeWebView() = default;
  // Evaluates `script` in the main frame of the current page. The callback,
  // if any, gets the result converted to JSON text.
  virtual void evaluate_script(std::string script, EvaluateCallback done = {}) = 0;
  virtual void reload() = 0;
  virtual std::string current_url() const = 0;
  virtual void load_url(const std::string& url) = 0;
  virtual void focus() = 0;
  virtual void edit(EditCommand command) = 0;
  // Shows `html` (a page of the shell's own) in place of the page, with
  // `url` as the page's address, so that reloading it goes to `url`.
  virtual void show_page(const std::string& html, const std::string& url) = 0;
  // Ends the web process; web_process_terminated(Requested) follows.
  virtual void terminate_web_process() = 0;
  // A dialog of the web view's window. `choice` is called at most once, when
  // the person answers; not when close_unresponsive_dialog() takes it away.
  virtual void show_unresponsive_dialog(const UnresponsiveDialog& dialog,
                                        std::function<void(UnresponsiveChoice)> choice) = 0;
  virtual void close_unresponsive_dialog() = 0;

  // Notifications. A dialog of the web view's window asking `question`;
  // `answer` is called once, when the person answers or closes it (also
  // when the window goes).
  virtual void ask_notification_permission(const PermissionQuestion& question,
                                           std::function<void(PermissionAnswer)> answer) {
    (void)question;
    auto undecided = std::move(answer);
    undecided(PermissionAnswer::Undecided);
  }
  // The answers kept for this web view's website data, for the engine (also
  // every web view sharing that data).
  virtual void set_notification_permissions(const NotificationPermissions& permissions) { (void)permissions; }
  // Shows `notification` on the desktop (replacing one with the same key).
  virtual void show_notification(const DesktopNotification& notification) { (void)notification; }
  // Takes the notification of `key` off the desktop.
  virtual void withdraw_notification(const std::string& key) { (void)key; }
  // Tells the page its notification `id` was closed, or clicked (its click
  // handler runs).
  virtual void close_page_notification(std::uint64_t id) { (void)id; }
  virtual void click_page_notification(std::uint64_t id) { (void)id; }

  // Closing (see PageCloseAnswer). Asks the page whether it may be closed,
  // as closing it would: its beforeunload handlers run. `answer` is called
  // at most once, possibly within this call; not at all when the page does
  // not answer or the web view goes. A new call replaces one still waiting.
  // The default lets the page close.
  virtual void try_close(std::function<void(PageCloseAnswer)> answer) {
    auto close = std::move(answer);
    close(PageCloseAnswer::Close);
  }
  // Forgets the try_close still waiting: its answer is not reported, and
  // should the page still ask to keep its changes, it stays (nothing of it
  // is closed).
  virtual void cancel_try_close() {}
  // After KeepChanges, or within WebViewEvents::page_asks_to_stay: asks the
  // person `question` in a dialog of the web view's window and hands the
  // page the answer. `choice` is called once, also when the dialog goes
  // unanswered (on_dismiss). One question at a time: while one is on screen
  // another is answered on_dismiss at once.
  virtual void ask_leave(const LeaveQuestion& question, std::function<void(LeaveChoice)> choice) {
    auto dismissed = std::move(choice);
    dismissed(question.on_dismiss);
  }
};

}  // namespace kelmora::platform
