#pragma once
// Asking pages before a close or quit the person starts takes them away.
// Each page of the closing window (of every window, for Quit) is asked in
// turn through the engine's beforeunload; a page that wants to keep unsaved
// changes brings up the shell's question, and the person decides. Signals
// and the end of the session do not come here: they end the program at once.
// Main thread only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace kelmora::shell::closing {

// How long a page has to answer whether it may be closed. A page that does
// not answer in time (it hangs, or its process is gone) is closed all the
// same: no page can hold a window or the program. The engine itself lets a
// page close that has not answered within about 50 ms; this bound is the
// shell's own, for whatever the engine does not answer at all.
inline constexpr std::chrono::milliseconds kPageAnswerBound{1500};

// What an answer means for the close: go on with the next page (after the
// last one, the close goes ahead), ask the person, or stay.
enum class Next { NextPage, AskPerson, Stay };
// The page lets itself be closed: the next page. It asks to keep its
// changes: the person decides.
Next after_page(platform::PageCloseAnswer answer);
// The person chose Leave: the next page. Stay: everything stays as it was.
Next after_person(platform::LeaveChoice choice);

class LeaveCheck {
 public:
  using FindView = std::function<platform::NativeWebView*(const std::string& label)>;
  // Whether the person has used the page of a web view (typed, clicked or
  // touched in it since it loaded).
  using Used = std::function<bool(const std::string& label)>;
  using Question = std::function<platform::LeaveQuestion()>;
  // true: every page let go, the close goes ahead; false: the person stays.
  using Done = std::function<void(bool leave)>;

  // `find` looks a web view up by label at the moment it is asked (a web
  // view may go while another is asked); `question` gives the person's
  // question in their language. Only a page the person has used is asked:
  // one they never touched holds nothing of theirs. (The engine would also
  // count the Ctrl that starts Ctrl+W as use.)
  LeaveCheck(platform::Platform& platform, FindView find, Used used, Question question);
  ~LeaveCheck();
  LeaveCheck(const LeaveCheck&) = delete;
  LeaveCheck& operator=(const LeaveCheck&) = delete;

  // Asks the pages of the web views `labels`, in this order, and then calls
  // `done` once (possibly within this call). A web view that is gone has
  // nothing to ask. While a check runs another one is refused (false, and
  // its `done` is never called): the person answers one close at a time.
  bool start(std::vector<std::string> labels, Done done);
  bool running() const { return static_cast<bool>(m_done); }

 private:
  void ask_next();
  void page_answered(std::uint64_t step, platform::PageCloseAnswer answer);
  void person_chose(std::uint64_t step, platform::LeaveChoice choice);
  void timed_out(std::uint64_t step);
  void go_on(Next next);
  void finish(bool leave);
  void cancel_timer();

  platform::Platform& m_platform;
  FindView m_find;
  Used m_used;
  Question m_question;
  std::deque<std::string> m_pending;  // the pages still to ask
  std::string m_current;              // the page asked now
  Done m_done;                        // set while a check runs
  // Names the current wait: an answer to an earlier one is not heeded.
  std::uint64_t m_step = 0;
  platform::Platform::TimerId m_timer = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kelmora::shell::closing
