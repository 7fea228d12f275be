#pragma once
// A page's notifications: the person's answer per site, kept in the website
// data folder; the shell's one question at a time; what of a notification
// reaches the desktop, and how many. The decisions are here; the backend
// shows the dialog and talks to the desktop. Main thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace kelmora::shell::notifications {

using Clock = std::chrono::steady_clock;

// The longest title and body shown, in characters (code points); a longer
// text is cut and ends with "…".
inline constexpr std::size_t kMaxTitleChars = 120;
inline constexpr std::size_t kMaxBodyChars = 500;

// A page's text as plain text of at most `max_chars` characters: invalid
// UTF-8 replaced, control characters (but line feeds when `keep_lines`)
// turned into spaces, cut at a character boundary.
std::string plain_text(std::string_view text, std::size_t max_chars, bool keep_lines);
// `text` with markup's special characters written as character references,
// for a service that reads the body as markup.
std::string escape_markup(std::string_view text);

// The answers the person gave, per origin, in one website data folder: the
// file "notification-permissions.json" in it.
class PermissionStore {
 public:
  static constexpr std::string_view kFileName = "notification-permissions.json";
  // The largest file read; a larger one counts as damaged.
  static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

  // Reads the answers of `folder` (none when unset: nothing is kept). A
  // damaged or foreign file, and anything but a regular file of this
  // account (data_file::read), is ignored with one line on standard error,
  // beginning with `program`.
  PermissionStore(std::optional<std::string> folder, std::string program);

  std::optional<bool> answer(const std::string& origin) const;
  // Records an answer and writes the file (atomically: a new file renamed
  // over the old, or over whatever else stood at its name). A failure to
  // write says so on standard error once; the answer still holds for this
  // run.
  void set(const std::string& origin, bool allowed);
  platform::NotificationPermissions permissions() const;
  const std::optional<std::string>& folder() const { return m_folder; }

 private:
  void load();
  void save();
  std::optional<std::string> m_folder;
  std::string m_program;
  std::map<std::string, bool> m_answers;
  bool m_write_failure_told = false;
};

// How many notifications reach the desktop: a burst of kBurst, then one
// every kRefill; at most kMaxShown of the program's are on the desktop at
// once (the oldest is withdrawn for a new one). The rest are dropped.
class FloodGate {
 public:
  static constexpr unsigned kBurst = 20;
  static constexpr std::chrono::seconds kRefill{3};
  static constexpr std::size_t kMaxShown = 10;

  explicit FloodGate(std::function<Clock::time_point()> now) : m_now(std::move(now)) {}
  // Whether one more may be shown now; takes one from the budget if so.
  bool admit();

 private:
  std::function<Clock::time_point()> m_now;
  double m_tokens = kBurst;
  std::optional<Clock::time_point> m_last;
};

// Whether `origin` is a site whose notifications can be asked about (http or
// https), also one of an internationalised name ("xn--" labels).
bool is_web_origin(const std::string& origin);

// Notifications of every web view of the shell.
class NotificationService {
 public:
  struct Settings {
    std::string program;  // begins its lines on standard error
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };
  // What the service needs of one web view.
  struct View {
    std::string label;
    platform::NativeWebView* native = nullptr;
    platform::NativeWindow* window = nullptr;
    std::optional<std::string> folder;  // its website data folder
  };

  NotificationService(platform::Platform& platform, Settings settings);
  ~NotificationService();

  // The answers for the engine, for a web view about to be made.
  platform::NotificationPermissions permissions_for(const std::optional<std::string>& folder);

  // From the web view's events.
  void permission_requested(const View& view, const std::string& origin, bool other_origin_frame,
                            std::function<void(platform::PermissionAnswer)> answer);
  bool requested(const View& view, const platform::PageNotification& notification);
  void closed(const View& view, std::uint64_t id);
  void clicked(const View& view, std::uint64_t id);
  // The web view's window got or lost the focus.
  void window_focused(platform::NativeWindow* window, bool focused);
  void window_gone(platform::NativeWindow* window);
  // The web view is going: its questions are answered Undecided and its
  // notifications leave the desktop.
  void view_gone(const std::string& label);

  // For tests: questions waiting for the person, notifications on the desktop.
  std::size_t open_questions() const { return m_questions.size(); }
  std::size_t shown() const { return m_shown.size(); }

 private:
  struct Question {
    platform::NativeWebView* native = nullptr;
    std::string origin;
    std::optional<std::string> folder;
    std::vector<std::function<void(platform::PermissionAnswer)>> waiting;
  };
  struct Shown {
    std::string key;
    std::string label;
    std::uint64_t id = 0;
    platform::NativeWebView* native = nullptr;
  };
  PermissionStore& store(const std::optional<std::string>& folder);
  void answered(const std::string& label, platform::PermissionAnswer answer);
  void withdraw(const std::deque<Shown>::iterator& it, bool tell_page);
  std::deque<Shown>::iterator find(const std::string& label, std::uint64_t id);

  platform::Platform& m_platform;
  Settings m_settings;
  std::vector<std::unique_ptr<PermissionStore>> m_stores;
  std::map<std::string, Question> m_questions;  // by web view label: one open at a time each
  std::deque<Shown> m_shown;                    // oldest first
  FloodGate m_gate;
  std::uint64_t m_next_key = 1;
  std::vector<platform::NativeWindow*> m_focused;  // windows known to have the focus
  std::vector<platform::NativeWindow*> m_asking;   // windows asking for attention
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kelmora::shell::notifications
