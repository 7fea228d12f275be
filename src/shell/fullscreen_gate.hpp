#pragma once
// When a page may take the whole screen. The engine already asks for a
// gesture in the frame that requests it; the shell adds what the engine does
// not know: the gesture must be the person's own input to this web view,
// made since the page last left full screen and on the page that asks. A
// page that the person took out of full screen (Escape) therefore cannot
// take the screen back on an activation left over from earlier, or on one
// the engine hands out for reasons of its own.
//
// Main thread only; a pure state machine.

namespace kelmora::shell {

class FullscreenGate {
 public:
  // A key (other than Escape), pointer button or touch press on the view.
  void gesture() { m_gesture = true; }
  // Whether a request for full screen may go ahead now.
  bool request() const { return m_gesture; }
  // The page left full screen, or a new page replaced it: what came before
  // no longer counts.
  void left() { m_gesture = false; }
  void page_replaced() { m_gesture = false; }

 private:
  bool m_gesture = false;
};

}  // namespace kelmora::shell
