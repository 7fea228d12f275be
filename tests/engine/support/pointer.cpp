/*
 * Builds GDK button events by hand and dispatches them within the call, which needs a realized
 * view.
 */
#include "engine/support/pointer.hpp"

namespace kelmora::test {

void send_button(WebKitWebView* view, GdkEventType type, guint button, double x, double y, guint state) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkEvent* event = gdk_event_new(type);
  // gdk_event_free drops a reference to the window, so the event needs its own.
  event->button.window = GDK_WINDOW(g_object_ref(window));
  event->button.send_event = TRUE;
  event->button.time = static_cast<guint32>(g_get_monotonic_time() / 1000);
  double wx = x, wy = y;
  // A widget without its own window draws in its parent's: (10, 5) in a view allocated at (0, 30)
  // becomes (10, 35).
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    wx += allocation.x;
    wy += allocation.y;
  }
  event->button.x = wx;
  event->button.y = wy;
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  event->button.x_root = ox + wx;
  event->button.y_root = oy + wy;
  event->button.button = button;
  event->button.state = state;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void click(WebKitWebView* view, double x, double y) {
  send_button(view, GDK_BUTTON_PRESS, 1, x, y);
  // The state describes the moment before the event, when button 1 was still down.
  send_button(view, GDK_BUTTON_RELEASE, 1, x, y, GDK_BUTTON1_MASK);
}

}  // namespace kelmora::test
