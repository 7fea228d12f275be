#pragma once
// The GTK backend's native window: a toplevel GtkWindow with a box for the
// menu bar and the web view. Main thread.

#include <gtk/gtk.h>

#include <optional>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/window.hpp"
#include "support/result.hpp"

namespace kelmora::platform::gtk {

class GtkBackend;

class GtkNativeWindow final : public NativeWindow {
 public:
  GtkNativeWindow(GtkBackend& backend, WindowId id, WindowEvents& events);
  ~GtkNativeWindow() override;

  Expected<void> build(const WindowAttributes& attributes);

  WindowId id() const override { return m_id; }
  void request_close() override;
  void destroy() override;
  PhysicalSize inner_size() const override;
  PhysicalPosition outer_position() const override;
  double scale_factor() const override;
  bool is_visible() const override;
  void minimize() override;
  void toggle_maximize() override;
  void toggle_fullscreen() override;
  void set_attention(bool wanted) override;

  GtkWindow* widget() const { return m_window; }
  // The box the menu bar and the web view go in.
  GtkBox* content_box() const { return m_box; }
  bool alive() const { return m_window != nullptr; }
  // Whether showing the window gives it the keyboard focus (`focus`).
  bool takes_focus() const { return m_takes_focus; }
  // The window's menu bar (not owned): hidden while the window is full screen.
  void set_menu_bar(GtkWidget* bar);
  // The height the menu bar takes above the content, in application pixels
  // (0 without one, or while it is hidden).
  int menu_bar_height() const;
  // The widget below the menu bar (the web view, not owned): its allocation
  // is the window's reported inner size and it carries the content limits.
  void set_content(GtkWidget* content);

 private:
  // The steps of build(), in order.
  void apply_behaviour(const WindowAttributes& attributes);
  void apply_look(const WindowAttributes& attributes);
  void make_content_box();
  void apply_size(const WindowAttributes& attributes, int menu_bar_height);
  void connect_signals();
  void show(const WindowAttributes& attributes);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_theme(GObject*, GParamSpec*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_content_allocated(GtkWidget*, GdkRectangle*, gpointer self);
  void report_size(PhysicalSize size);

  GtkBackend& m_backend;
  WindowId m_id;
  WindowEvents& m_events;
  GtkWindow* m_window = nullptr;  // owned by GTK's toplevel list until destroyed
  GtkBox* m_box = nullptr;
  GdkWMFunction m_functions = GDK_FUNC_ALL;
  bool m_fullscreen = false;
  bool m_maximized = false;
  bool m_theme_follows_system = true;
  bool m_takes_focus = true;
  std::optional<Theme> m_last_theme;
  PhysicalSize m_last_size;
  PhysicalPosition m_last_position;
  bool m_have_geometry = false;
  bool m_have_size = false;
  GtkWidget* m_menu_bar = nullptr;  // weak
  GtkWidget* m_content = nullptr;   // weak
  struct ContentRequest {
    int width = -1, height = -1;  // -1: no limit on that side
  };
  ContentRequest m_content_request;
  gulong m_theme_handler = 0;
  gulong m_theme_handler2 = 0;
  GObjectPtr<GdkPixbuf> m_icon;
};

}  // namespace kelmora::platform::gtk
