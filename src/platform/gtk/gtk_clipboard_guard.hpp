#pragma once
// Keeps local-file addresses out of what a page writes to the clipboard.
// A page fills the clipboard itself (a copy event's clipboardData, the
// asynchronous clipboard), and the engine offers what it wrote to every
// program: a file list there would have a file manager that pastes it copy a
// file the page chose. Whenever this process has just taken the clipboard or
// the primary selection, the guard reads what it offers and, where a file
// flavour names a local file, offers it again without those addresses.

#include <gtk/gtk.h>

#include <memory>

namespace kelmora::platform::gtk {

class ClipboardGuard {
 public:
  ClipboardGuard() = default;
  ~ClipboardGuard();
  ClipboardGuard(const ClipboardGuard&) = delete;
  ClipboardGuard& operator=(const ClipboardGuard&) = delete;

  // Starts watching; called at the person's first key press or click (a page
  // can write the clipboard only on one), so nothing runs before. Again: no
  // effect.
  void start();

 private:
  struct Check;
  static void on_owner_change(GtkClipboard* clipboard, GdkEvent* event, gpointer self);

  bool m_started = false;
  // Read by checks still under way: a later change of owner makes an earlier
  // check stale, and a check of a guard that is gone does nothing.
  std::shared_ptr<unsigned> m_generation = std::make_shared<unsigned>(0);
};

}  // namespace kelmora::platform::gtk
