#pragma once
// Keeping a web view usable when its page cannot be shown: a start page that
// cannot be reached, a navigation that fails, a web process that keeps
// crashing or stops answering. The decisions are pure functions and small
// state machines here; `RecoveryController` applies them to one web view
// through the platform seam. Main thread only.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "shell/texts.hpp"

namespace kelmora::shell::recovery {

using Clock = std::chrono::steady_clock;

// How long to wait before the `attempt`-th automatic retry (0 = first):
// one second, doubling, at most a minute.
std::chrono::milliseconds retry_delay(unsigned attempt);

// Counts web process terminations. A page is reloaded after a termination
// unless it is the third within a minute, or the process exceeded its memory
// limit: reloading then would only start the loop again.
class CrashCounter {
 public:
  static constexpr unsigned kLimit = 3;
  static constexpr std::chrono::seconds kWindow{60};
  enum class Verdict { Reload, GiveUp };
  Verdict record(platform::TerminationReason reason, Clock::time_point now);

 private:
  std::deque<Clock::time_point> m_recent;
};

// The longest address the shell takes from a failed load, the limit of the
// engine's own addresses. A longer one is not copied: the failure leaves the
// current page as it is (before anything was shown, the start page's own
// page is shown and retried).
inline constexpr std::size_t kMaxAddressBytes = 2 * 1024 * 1024;
// The longest address that becomes a link of the shell's page; a longer one
// is left out (Back, Reload) or replaced by the start address (Retry).
inline constexpr std::size_t kMaxLinkBytes = 64 * 1024;

// Why the shell shows a page of its own.
enum class Reason { Offline, Unreachable, Tls, Crashed, MemoryLimit };

// What to do about a failed main-frame load.
struct FailureDecision {
  enum class Action { Ignore, KeepPage, ShowPage } action = Action::Ignore;
  Reason reason = Reason::Unreachable;
  bool start_page = false;  // the start page failed: retry on its own
};

// Refers to the failure and the start address (an address may be long): to
// be used within the call that takes it.
struct FailureFacts {
  const platform::LoadFailure& failure;
  const std::string& start_url;
  bool nothing_shown_yet = false;  // no document was ever committed
  bool network_available = true;
};
FailureDecision decide_failure(const FailureFacts& facts);

// Whether two addresses name the same document (fragments aside).
bool same_document(const std::string& a, const std::string& b);

struct PageContent {
  Reason reason = Reason::Unreachable;
  bool start_page = false;
  std::string product;                  // the shell's name, the page's title
  std::string service;                  // the hosted application's name
  std::string retry_url;                // Retry / Reload go here
  std::optional<std::string> back_url;  // where the person was
  std::string start_url;
  // When the start page was last tried again, as a time of day ("" when it
  // was not tried again yet): so a Retry that fails again shows it tried.
  std::string tried_at;
};
// The whole HTML document, in `language`; every address and text in it is
// escaped, and only http(s) and local-content addresses become links.
std::string render_page(const PageContent& content, const texts::Language& language);

// The local time of day of `when`, as "14:05:09".
std::string time_of_day(std::chrono::system_clock::time_point when);

platform::UnresponsiveDialog unresponsive_dialog(const texts::Language& language, const std::string& product);

// Applies the decisions above to one web view.
class RecoveryController {
 public:
  struct Settings {
    std::string start_url;
    std::string product;
    std::string service;
    // After Wait, the dialog comes back if the page still does not answer.
    std::chrono::milliseconds ask_again = std::chrono::seconds(10);
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
  };
  RecoveryController(platform::Platform& platform, Settings settings);
  ~RecoveryController();
  RecoveryController(const RecoveryController&) = delete;
  RecoveryController& operator=(const RecoveryController&) = delete;

  // Set once the native web view exists; null while it does not.
  void attach(platform::NativeWebView* view) { m_view = view; }

  void terminated(platform::TerminationReason reason);
  void committed(const std::string& url);
  void finished();
  void failed(const platform::LoadFailure& failure);
  void responsiveness_changed(bool responsive);
  void network_changed(bool available);

  // For tests: the retry waiting, if any, and how many have been made.
  bool retry_pending() const { return m_retry_timer != 0; }
  unsigned retry_attempts() const { return m_attempt; }

 private:
  void show(Reason reason, bool start_page, const std::string& url);
  void schedule_retry();
  void retry_now();
  void cancel_retry();
  void ask();
  void cancel_ask_again();
  const texts::Language& language() const;

  platform::Platform& m_platform;
  Settings m_settings;
  platform::NativeWebView* m_view = nullptr;
  CrashCounter m_crashes;
  bool m_network_available = true;
  bool m_any_committed = false;
  // A page of our own was asked for and has not committed yet / is shown.
  bool m_own_page_pending = false;
  bool m_own_page_shown = false;
  std::string m_own_page_url;  // where it was asked to show
  std::string m_last_page;     // the last document of the page's own, not ours
  std::string m_failed_url;    // the start address being retried
  std::string m_tried_at;      // when it was last tried again, for the page
  unsigned m_attempt = 0;
  platform::Platform::TimerId m_retry_timer = 0;
  bool m_reload_pending = false;  // a reload after a termination awaits its outcome
  bool m_responsive = true;
  bool m_dialog_shown = false;
  platform::Platform::TimerId m_ask_timer = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kelmora::shell::recovery
