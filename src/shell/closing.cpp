#include "shell/closing.hpp"

#include <utility>

namespace kelmora::shell::closing {

Next after_page(platform::PageCloseAnswer answer) {
  return answer == platform::PageCloseAnswer::Close ? Next::NextPage : Next::AskPerson;
}

Next after_person(platform::LeaveChoice choice) {
  return choice == platform::LeaveChoice::Leave ? Next::NextPage : Next::Stay;
}

LeaveCheck::LeaveCheck(platform::Platform& platform, FindView find, Used used, Question question)
    : m_platform(platform), m_find(std::move(find)), m_used(std::move(used)), m_question(std::move(question)) {}

LeaveCheck::~LeaveCheck() {
  *m_alive = false;
  cancel_timer();
}

bool LeaveCheck::start(std::vector<std::string> labels, Done done) {
  if (running() || !done) return false;
  m_done = std::move(done);
  m_pending.assign(labels.begin(), labels.end());
  ask_next();
  return true;
}

void LeaveCheck::ask_next() {
  while (!m_pending.empty()) {
    m_current = std::move(m_pending.front());
    m_pending.pop_front();
    platform::NativeWebView* view = m_find(m_current);
    // Gone, or never used by the person: nothing to ask.
    if (!view || !m_used(m_current)) continue;
    const std::uint64_t step = ++m_step;
    const std::weak_ptr<bool> alive = m_alive;
    // The bound runs from the moment the page is asked.
    m_timer = m_platform.start_timer(kPageAnswerBound, [this, alive, step] {
      if (auto a = alive.lock(); !a || !*a) return;
      m_timer = 0;
      timed_out(step);
    });
    view->try_close([this, alive, step](platform::PageCloseAnswer answer) {
      if (auto a = alive.lock(); !a || !*a) return;
      page_answered(step, answer);
    });
    return;
  }
  finish(true);
}

void LeaveCheck::page_answered(std::uint64_t step, platform::PageCloseAnswer answer) {
  if (step != m_step || !running()) return;
  cancel_timer();
  go_on(after_page(answer));
}

void LeaveCheck::person_chose(std::uint64_t step, platform::LeaveChoice choice) {
  if (step != m_step || !running()) return;
  go_on(after_person(choice));
}

void LeaveCheck::timed_out(std::uint64_t step) {
  if (step != m_step || !running()) return;
  // The page had its time: it is closed as if it had let go, and whatever
  // it answers later is not heeded (the backend keeps it from closing
  // anything by itself).
  ++m_step;
  if (platform::NativeWebView* view = m_find(m_current)) view->cancel_try_close();
  go_on(Next::NextPage);
}

void LeaveCheck::go_on(Next next) {
  switch (next) {
    case Next::NextPage: ask_next(); return;
    case Next::Stay: finish(false); return;
    case Next::AskPerson: {
      platform::NativeWebView* view = m_find(m_current);
      if (!view) {
        // Gone while it was being asked: nothing of it is left to keep.
        ask_next();
        return;
      }
      // No bound on the person: they take the time they need.
      const std::uint64_t step = m_step;
      const std::weak_ptr<bool> alive = m_alive;
      view->ask_leave(m_question(), [this, alive, step](platform::LeaveChoice choice) {
        if (auto a = alive.lock(); !a || !*a) return;
        person_chose(step, choice);
      });
      return;
    }
  }
}

void LeaveCheck::finish(bool leave) {
  cancel_timer();
  ++m_step;
  m_pending.clear();
  m_current.clear();
  Done done = std::exchange(m_done, nullptr);
  if (done) done(leave);
}

void LeaveCheck::cancel_timer() {
  if (m_timer) m_platform.cancel_timer(m_timer);
  m_timer = 0;
}

}  // namespace kelmora::shell::closing
