#pragma once
// Pointer input to a web view, as the window system would deliver it: the
// events go through GTK's own dispatch, so the engine, the shell's handlers
// and the page see a real press and release.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kelmora::test {

// One button event at (x, y) in the view's own coordinates.
void send_button(WebKitWebView* view, GdkEventType type, guint button, double x, double y, guint state = 0);
// A press and release of the primary button at (x, y).
void click(WebKitWebView* view, double x, double y);

}  // namespace kelmora::test
