#pragma once
// The seam between the shell and the window system, in the shell's terms.
//
// The core (config, app, shell, content, bridge) sees only these types. A
// backend (src/platform/gtk, or the recording fake used by the fast tests)
// implements `Platform` and the native objects, and reports what happens
// through the *Events interfaces, which the core implements.
//
// Thread rule: every call on these interfaces happens on the main thread,
// except the two marked "any thread": Platform::post and
// SchemeResponder::respond. Every *Events callback is made on the main thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/menu.hpp"
#include "support/result.hpp"

namespace kelmora::platform {

// Physical pixels unless the name says logical.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool contains(PhysicalPosition p) const {
    return p.x >= position.x && p.y >= position.y &&
           static_cast<std::int64_t>(p.x) < static_cast<std::int64_t>(position.x) + size.width &&
           static_cast<std::int64_t>(p.y) < static_cast<std::int64_t>(position.y) + size.height;
  }
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalRect area;       // the whole monitor
  PhysicalRect work_area;  // less panels, docks and menu bars
  double scale_factor = 1.0;
  bool primary = false;
};

enum class Theme { Light, Dark };

// What became of this launch when it claimed the application's one running
// instance.
enum class InstanceClaim {
  Primary,           // this process is the running instance
  PrimaryUnguarded,  // the same, but the website data folder cannot be locked
  HandedOver,        // another one runs and has been told of this launch
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Rgba&) const = default;
};

// An RGBA image held elsewhere (the compiled-in default icon): not copied.
struct IconView {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// How the application presents itself to the desktop, given to the backend
// when it is made: its identifier (the window class and the installed
// desktop entry's name), its name (what the desktop and the accessibility
// bus call it) and the About panel's logo, drawn at the size the panel shows
// it (held by the caller for the life of the process).
struct ApplicationIdentity {
  std::string id;
  std::string name;
  IconView logo;
};

using WindowId = std::uint64_t;

// Where a window goes and how large its content is.
struct WindowPlacement {
  LogicalSize inner_size;                   // the content's: the web view's, below any menu bar
  std::optional<LogicalPosition> position;  // top-left of the frame; none: the system centres the window
};

// What the native window is made with, decided by the core (src/shell).
struct WindowAttributes {
  std::string title;
  // The content's size and limits: the web view's, below any menu bar the
  // backend puts in the window.
  LogicalSize inner_size;
  std::optional<double> min_width, min_height, max_width, max_height;  // logical
  std::optional<LogicalPosition> position;                             // top-left of the frame, logical
  bool center_on_screen = false;                                       // the system centres when there is no position
  bool decorations = true;
  bool resizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool focus = true;  // take keyboard focus when shown
  bool focusable = true;
  bool visible = true;
  bool maximized = false;
  bool fullscreen = false;
  bool transparent = false;
  bool shadow = true;
  std::optional<Theme> theme;  // unset: follow the system
  std::optional<Rgba> background_color;
  std::optional<WindowId> parent;
  std::optional<std::string> window_class;
  std::optional<IconView> icon;
  // The placement as it follows from the height (logical; 0 for none) of the
  // menu bar the backend puts in this window above the content. The backend
  // calls it once while it builds the window, after it has measured that bar
  // in the window itself and before the window is sized or shown; its answer
  // then stands for inner_size, position and center_on_screen. Unset: those
  // stand as given.
  std::function<WindowPlacement(double menu_bar_height)> place;

  // Calls `place` if set and takes its answer.
  void complete_placement(double menu_bar_height) {
    if (!place) return;
    WindowPlacement placed = place(menu_bar_height);
    inner_size = placed.inner_size;
    position = placed.position;
    center_on_screen = !placed.position;
  }
};

enum class CloseDecision { Close, Prevent };

// What a native window reports. Implemented by the core.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // The person, the menu or the window manager asks the window to close. On
  // Close the backend destroys the window; `destroyed` follows. On Prevent
  // the window stays; the core may destroy it later (NativeWindow::destroy),
  // once its pages have let it close.
  virtual CloseDecision close_requested() = 0;
  // The native window is gone. No call reaches the listener afterwards.
  virtual void destroyed() = 0;
  // The content (the web view, without the menu bar) has a new size.
  virtual void resized(PhysicalSize inner) = 0;
  virtual void moved(PhysicalPosition outer) = 0;
  virtual void focus_changed(bool focused) = 0;
  virtual void scale_changed(double scale_factor, PhysicalSize inner) = 0;
  virtual void theme_changed(Theme theme) = 0;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual WindowId id() const = 0;
  // Asks to close, as the close button does: close_requested is raised.
  virtual void request_close() = 0;
  // Destroys the window at once; destroyed is raised.
  virtual void destroy() = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_visible() const = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void toggle_fullscreen() = 0;
  // Asks the desktop to draw the person's eye to the window (the urgency
  // hint), or stops asking. Ignored where the desktop offers nothing.
  virtual void set_attention(bool wanted) { (void)wanted; }
};

// How much of what a page sends a backend reads and copies. The core
// decides the numbers (WebViewEvents::input_limits); a backend measures
// without copying, copies nothing of a part beyond its limit and says which
// limit was passed, so that the core gives the documented answer.
struct InputLimits {
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t uri_bytes = kNone;     // the address of a custom scheme request
  std::size_t header_bytes = kNone;  // its header names and values together
  std::size_t body_bytes = kNone;    // its body
  // A script message, in UTF-16 code units (what the page's `length` says).
  std::size_t message_length = kNone;
  // An address the engine reports for a failed main-frame load (also the
  // history entry shown then).
  std::size_t address_bytes = kNone;
};

// One request to a custom URL scheme.
struct SchemeRequest {
  std::string method;
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  // The body is not copied with the request: the core reads it through the
  // request's responder (SchemeResponder::read_body), and only when it
  // trusts the sender.
  //
  // The first limit of InputLimits the request passed: the address or the
  // headers, checked in this order by the backend (the body's limit is
  // checked by whoever reads it). The backend then copies only the method:
  // uri and headers stay empty.
  enum class Oversize { None, Uri, Headers, Body };
  Oversize oversize = Oversize::None;
};

// The plain-text answer to a request that passed `which` of `limits`, for
// example "request body is larger than 1048576 bytes".
inline std::string oversize_message(SchemeRequest::Oversize which, const InputLimits& limits) {
  switch (which) {
    case SchemeRequest::Oversize::Uri:
      return "request address is longer than " + std::to_string(limits.uri_bytes) + " bytes";
    case SchemeRequest::Oversize::Headers:
      return "request headers are larger than " + std::to_string(limits.header_bytes) + " bytes";
    case SchemeRequest::Oversize::Body:
      return "request body is larger than " + std::to_string(limits.body_bytes) + " bytes";
    case SchemeRequest::Oversize::None: break;
  }
  return {};
}

// Which limit of the address and headers `request` passes, if any: the
// backend's verdict, or else the sizes of what it copied.
inline SchemeRequest::Oversize oversize_of(const SchemeRequest& request, const InputLimits& limits) {
  if (request.oversize != SchemeRequest::Oversize::None) return request.oversize;
  if (request.uri.size() > limits.uri_bytes) return SchemeRequest::Oversize::Uri;
  std::size_t header_bytes = 0;
  for (const auto& [name, value] : request.headers) header_bytes += name.size() + value.size();
  if (header_bytes > limits.header_bytes) return SchemeRequest::Oversize::Headers;
  return SchemeRequest::Oversize::None;
}

struct SchemeResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;                                          // raw bytes
};

// Answers one scheme request. respond() may be called from any thread, at most
// once; an answer for a closed web view or a cancelled request is dropped.
// Dropping the responder without answering leaves the request unanswered.
class SchemeResponder {
 public:
  virtual ~SchemeResponder() = default;
  virtual void respond(SchemeResponse response) = 0;
  // Ends the request with a network error instead of a response: the page
  // learns only that it failed. Same threads and same once-only rule as
  // respond() (the two together count as one answer). The default leaves
  // the request unanswered.
  virtual void fail() {}
  // The request's body, at most `limit` bytes of it; nothing when it is
  // longer (the rest is never read). Main thread only, at most once, before
  // the answer. Reading a body hands the engine's reader whatever the
  // sender made (a Blob, a File, a form, a stream), and that reader has
  // faults of its own: the core reads a body only from a sender it trusts.
  // The default is an empty body.
  virtual std::optional<std::string> read_body(std::size_t limit) {
    (void)limit;
    return std::string();
  }
};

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

// An item of a context menu the engine is about to show, as far as the
// shell decides whether it exists.
enum class ContextMenuItem {
  OpenInNewWindow,  // a link, image, frame, video or audio in a new window
  Download,         // a link, image, video or audio saved to disk
  Separator,
  Other,
};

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

// The find bar's texts, in the person's language.
struct FindBarTexts {
  std::string placeholder;  // the empty search field, also its accessible name
  std::string previous;     // button tooltips and accessible names
  std::string next;
  std::string close;
};

// A key as the person presses it: `key` as the desktop names it ("f", "F3",
// "Return"; a letter in lower case), with the modifiers that must be held
// (and no others).
struct KeyPress {
  std::string key;
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool operator==(const KeyPress&) const = default;
};

// How the find bar searches and which keys drive it, decided by the core.
struct FindBarSettings {
  // Keys the page left unhandled: `open` shows the bar with its text
  // selected; `next` and `previous` show it and go to a match.
  std::vector<KeyPress> open, next, previous;
  // Keys in the bar's field: the next or previous match, closing the bar,
  // undoing and redoing a change of its text (see FieldHistory).
  std::vector<KeyPress> next_in_field, previous_in_field, close_in_field;
  std::vector<KeyPress> undo_in_field, redo_in_field;
  bool case_sensitive = false;
  bool wrap_around = true;
  // A search marks and counts at most this many matches; beyond it the
  // count says only "more than" (the engine's cost grows with every match).
  unsigned max_match_count = 500;
  // A search starts once typing has paused this long, not at every key.
  unsigned typing_pause_ms = 300;
  // The engine's marks keep the page's text colour (light text on its
  // yellow, on a dark page). While the bar is open, `marks_style` joins the
  // page's style sheets (where the engine paints a highlight's colours:
  // !important keeps it first), and after each search
  // `marks_script` runs in a script world of the shell's own, as the body of
  // a function of `text` (empty: the bar closed or its text was emptied),
  // `caseSensitive` and `max` (max_match_count). Empty: nothing of the kind.
  std::string marks_style;
  std::string marks_script;
};

// The undo history of a text field of the shell's own (the find bar's):
// the backend reports each change of the field's text the person makes and
// sets what undo() and redo() answer. Made by the core.
class FieldHistory {
 public:
  // The field's text, and where its cursor goes, in characters from the
  // start.
  struct State {
    std::string text;
    std::size_t cursor = 0;
    bool operator==(const State&) const = default;
  };
  virtual ~FieldHistory() = default;
  // The field now holds `text` (UTF-8), changed by the person (not by an
  // answer of undo() or redo()).
  virtual void changed(const std::string& text) = 0;
  // What the field goes back to, or forward to again; unset: nothing there.
  virtual std::optional<State> undo() = 0;
  virtual std::optional<State> redo() = 0;
};

// The keys the shell gives a meaning when the page leaves them unhandled.
struct PageKeys {
  FindBarSettings find;
  std::vector<KeyPress> reload;  // reload the page in place
};

// The person's answer when a page asks to keep its changes: go on (the
// close, reload or navigation), or stay on the page as it is.
enum class LeaveChoice { Leave, Stay };
// What a page asking to keep its changes is about to lose itself to: it is
// left (closed, or replaced by another document) or reloaded.
enum class LeaveKind { Leave, Reload };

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
    return count ? std::to_string(*count) : std::string();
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

// What the application as a whole reports. Implemented by the core.
class AppEvents {
 public:
  virtual ~AppEvents() = default;
  // The system has finished starting the application.
  virtual void launch_finished() = 0;
  // SIGTERM, SIGINT, SIGHUP, end of session: the program ends whatever is
  // open. No close request follows; the backend stops the loop after this
  // returns.
  virtual void quit_requested() = 0;
  // The person chose Quit (the menu item or its key). The core asks the
  // pages first and ends the loop itself (Platform::stop) once they let go;
  // the backend does nothing more.
  virtual void quit_chosen() = 0;
  // Returns the answer to give the system.
  virtual bool reopen(bool has_visible_windows) = 0;
  virtual void opened(std::vector<std::string> urls) = 0;
  // A menu item that is not one of the standard items was activated.
  virtual void menu_activated(const std::string& menu_id) = 0;
  // After each batch of events has been delivered.
  virtual void events_cleared() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Makes this process the application's one running instance, before the
  // loop runs. When another instance already runs, this launch is handed over
  // to it (it comes to the front and reports reopen) and HandedOver is
  // returned: this process then ends without a window. An error when this
  // process may not run at all (another one uses its website data); its
  // message is one line meant for the person who launched it.
  virtual Expected<InstanceClaim> claim_instance() = 0;
  // Runs the event loop until stop() (or a quit) and returns. Calls
  // events.launch_finished() once the loop runs.
  virtual void run(AppEvents& events) = 0;
  // Ends the loop at the end of the current iteration.
  virtual void stop() = 0;
  // Any thread: runs `task` on the main thread in a later iteration. Returns
  // false when the loop no longer accepts messages.
  virtual bool post(std::function<void()> task) = 0;

  // Brings the application to the front, ignoring other applications.
  virtual void activate() = 0;
  virtual std::vector<Monitor> monitors() const = 0;

  virtual Expected<std::unique_ptr<NativeWindow>> create_window(const WindowAttributes& attributes,
                                                                WindowEvents& events) = 0;
  virtual Expected<std::unique_ptr<NativeWebView>> create_webview(NativeWindow& window,
                                                                  const WebViewAttributes& attributes,
                                                                  WebViewEvents& events) = 0;
  // Makes `menu` the application's menu; standard items act natively and
  // custom items are reported through AppEvents::menu_activated. A backend
  // that shows it as a menu bar inside each window tells a new window's
  // placement its height (WindowAttributes::place).
  virtual Expected<void> install_menu(const MenuBar& menu) = 0;

  // The version of the system web engine, when one can be read.
  virtual std::optional<std::string> engine_version() const = 0;

  // Runs `task` on the main thread once `delay` has passed, unless cancelled
  // first. Ids are never 0 and never reused within a run.
  using TimerId = std::uint64_t;
  virtual TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual void cancel_timer(TimerId id) = 0;
  // The person's languages, most preferred first (e.g. "de_DE", "de", "C").
  virtual std::vector<std::string> languages() const = 0;
  // What the machine offers for painting pages. Cheap to call again; the
  // first call may wait for a look at the GL renderer started earlier.
  virtual RenderingFacts rendering_facts() const = 0;
  // The folder that holds the website data of web views made with
  // `attributes`; nullopt when it is kept nowhere (incognito).
  virtual std::optional<std::string> website_data_folder(const WebViewAttributes& attributes) const {
    (void)attributes;
    return std::nullopt;
  }
};

}  // namespace kelmora::platform
