#include "platform/gtk/gtk_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/guarded.hpp"

namespace kelmora::platform::gtk {
namespace {

std::uint32_t to_physical(int logical, int scale) {
  const double v = std::round(static_cast<double>(logical) * scale);
  if (v <= 0) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// The system's preference reaches GTK as this setting (SystemAppearance);
// the name of the GTK theme says nothing about it.
bool prefers_dark(GtkSettings* settings) {
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

}  // namespace

GtkNativeWindow::GtkNativeWindow(GtkBackend& backend, WindowId id, WindowEvents& events)
    : m_backend(backend), m_id(id), m_events(events) {}

GtkNativeWindow::~GtkNativeWindow() {
  set_menu_bar(nullptr);
  set_content(nullptr);
  if (m_window) {
    GtkWindow* window = m_window;
    g_signal_handlers_disconnect_by_data(window, this);
    if (m_theme_handler) g_signal_handler_disconnect(gtk_settings_get_default(), m_theme_handler);
    if (m_theme_handler2) g_signal_handler_disconnect(gtk_settings_get_default(), m_theme_handler2);
    m_window = nullptr;
    gtk_widget_destroy(GTK_WIDGET(window));
  }
  m_backend.forget_window(this);
}

// The look comes before the menu bar is measured, so the window is styled
// once, as it will be shown; the placement follows from the bar measured in
// the window itself.
Expected<void> GtkNativeWindow::build(const WindowAttributes& attributes) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return Error("Window", "Couldn't create a GTK window");
  m_window = GTK_WINDOW(widget);
  gtk_window_set_title(m_window, attributes.title.c_str());
  apply_behaviour(attributes);
  apply_look(attributes);
  make_content_box();
  m_backend.attach_menu(*this);
  const int bar = menu_bar_height();
  WindowAttributes a = attributes;
  a.complete_placement(bar);
  apply_size(a, bar);
  connect_signals();
  show(a);
  return {};
}

// The default size, the size limits (each side independent) and the
// starting place. The sizes are the web view's; the window holds the menu bar
// (`bar` high) above it.
void GtkNativeWindow::apply_size(const WindowAttributes& a, int bar) {
  GtkWindow* w = m_window;
  const int width = static_cast<int>(std::lround(a.inner_size.width));
  const int height = static_cast<int>(std::lround(a.inner_size.height));
  gtk_window_set_default_size(w, width, height + bar);

  // The minimum is asked of the content itself: GTK then adds the menu bar
  // and any decorations it draws, which geometry hints would leave out (on
  // Wayland the compositor would be told a minimum smaller than the
  // content's). A window that cannot be resized is sized to what its content
  // asks for and ignores the default size: the content asks for its size.
  if (!a.resizable) {
    m_content_request = ContentRequest{width, height};
  } else {
    if (a.min_width) m_content_request.width = static_cast<int>(std::lround(*a.min_width));
    if (a.min_height) m_content_request.height = static_cast<int>(std::lround(*a.min_height));
  }
  if (a.max_width || a.max_height) {
    GdkGeometry geometry{};
    geometry.max_width = a.max_width ? static_cast<int>(std::lround(*a.max_width)) : G_MAXINT16;
    geometry.max_height = a.max_height ? static_cast<int>(std::lround(*a.max_height)) + bar : G_MAXINT16;
    gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MAX_SIZE);
  }

  if (a.position) {
    gtk_window_move(w, static_cast<int>(std::lround(a.position->x)), static_cast<int>(std::lround(a.position->y)));
  } else if (a.center_on_screen) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  }
}

// Decorations, what the window manager may do with the window, its level,
// workspaces, taskbar, focus and parent.
void GtkNativeWindow::apply_behaviour(const WindowAttributes& a) {
  GtkWindow* w = m_window;
  gtk_window_set_decorated(w, a.decorations);
  gtk_window_set_resizable(w, a.resizable);
  gtk_window_set_deletable(w, a.closable);
  // Minimise and maximise have no GTK switch: ask the window manager through
  // the window's allowed functions once the window is realized.
  int functions = GDK_FUNC_MOVE;
  if (a.resizable) functions |= GDK_FUNC_RESIZE;
  if (a.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (a.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (a.closable) functions |= GDK_FUNC_CLOSE;
  m_functions = static_cast<GdkWMFunction>(functions);
  g_signal_connect(w, "realize", G_CALLBACK(&GtkNativeWindow::on_realize), this);

  // The on-top setting is applied last and wins: a window is never created
  // below the normal level.
  gtk_window_set_keep_above(w, a.always_on_top);
  if (a.visible_on_all_workspaces) gtk_window_stick(w);
  gtk_window_set_skip_taskbar_hint(w, a.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, a.skip_taskbar);
  m_takes_focus = a.focus && a.focusable;
  gtk_window_set_focus_on_map(w, a.focus);
  gtk_window_set_accept_focus(w, a.focusable);

  if (a.parent) {
    if (auto* parent = m_backend.window_by_id(*a.parent); parent && parent->alive()) {
      gtk_window_set_transient_for(w, parent->widget());
    }
  }
}

// Transparency or background colour, theme and icon.
void GtkNativeWindow::apply_look(const WindowAttributes& a) {
  GtkWindow* w = m_window;
  GtkWidget* widget = GTK_WIDGET(w);
  if (a.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  if (a.background_color && !a.transparent) {
    const auto& c = *a.background_color;
    auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    GCharPtr rule(
        g_strdup_printf("window { background-color: rgba(%u,%u,%u,%.3f); }", c.red, c.green, c.blue, c.alpha / 255.0));
    gtk_css_provider_load_from_data(css.get(), rule.get(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  // The theme preference is per screen in GTK3; with one window that is the
  // window's.
  GtkSettings* settings = gtk_settings_get_default();
  if (a.theme) {
    m_theme_follows_system = false;
    g_object_set(settings, "gtk-application-prefer-dark-theme", *a.theme == Theme::Dark, nullptr);
  } else {
    m_backend.appearance().follow();
    m_last_theme = prefers_dark(settings) ? Theme::Dark : Theme::Light;
    m_theme_handler =
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(&GtkNativeWindow::on_theme), this);
    m_theme_handler2 = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                        G_CALLBACK(&GtkNativeWindow::on_theme), this);
  }

  if (a.icon && a.icon->rgba.size() == static_cast<std::size_t>(a.icon->width) * a.icon->height * 4) {
    // The pixels stay where they are (compiled in): no copy.
    m_icon = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        a.icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(a.icon->width),
        static_cast<int>(a.icon->height), static_cast<int>(a.icon->width * 4), nullptr, nullptr));
    gtk_window_set_icon(w, m_icon.get());
  }
}

// The box the menu bar and the web view go in.
void GtkNativeWindow::make_content_box() {
  GtkWindow* w = m_window;
  m_box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(m_box));
  gtk_widget_show(GTK_WIDGET(m_box));
}

void GtkNativeWindow::connect_signals() {
  GtkWindow* w = m_window;
  g_signal_connect(w, "delete-event", G_CALLBACK(&GtkNativeWindow::on_delete), this);
  g_signal_connect(w, "destroy", G_CALLBACK(&GtkNativeWindow::on_destroy), this);
  g_signal_connect(w, "configure-event", G_CALLBACK(&GtkNativeWindow::on_configure), this);
  g_signal_connect(w, "focus-in-event", G_CALLBACK(&GtkNativeWindow::on_focus_in), this);
  g_signal_connect(w, "focus-out-event", G_CALLBACK(&GtkNativeWindow::on_focus_out), this);
  g_signal_connect(w, "notify::scale-factor", G_CALLBACK(&GtkNativeWindow::on_scale), this);
  g_signal_connect(w, "window-state-event", G_CALLBACK(&GtkNativeWindow::on_window_state), this);
}

// Full screen, shown, maximised, and the position again once shown.
void GtkNativeWindow::show(const WindowAttributes& a) {
  GtkWindow* w = m_window;
  GtkWidget* widget = GTK_WIDGET(w);
  if (a.fullscreen) {
    // On the monitor that holds the position, else the window's own.
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (a.position) {
      GdkDisplay* display = gdk_screen_get_display(screen);
      GdkMonitor* monitor =
          gdk_display_get_monitor_at_point(display, static_cast<int>(a.position->x), static_cast<int>(a.position->y));
      int index = 0;
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        if (gdk_display_get_monitor(display, i) == monitor) index = i;
      gtk_window_fullscreen_on_monitor(w, screen, index);
    } else {
      gtk_window_fullscreen(w);
    }
    m_fullscreen = true;
    if (m_menu_bar) gtk_widget_hide(m_menu_bar);
  }

  if (a.visible) {
    gtk_widget_show(widget);
    if (a.focus) gtk_window_present(w);
  }
  if (a.maximized) gtk_window_maximize(w);
  if (a.position && !a.fullscreen) {
    gtk_window_move(w, static_cast<int>(std::lround(a.position->x)), static_cast<int>(std::lround(a.position->y)));
  }
}

int GtkNativeWindow::menu_bar_height() const {
  if (!m_menu_bar || !gtk_widget_get_visible(m_menu_bar)) return 0;
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(m_menu_bar, &minimum, &natural);
  return std::max(minimum, natural);
}

void GtkNativeWindow::set_menu_bar(GtkWidget* bar) {
  if (m_menu_bar) g_object_remove_weak_pointer(G_OBJECT(m_menu_bar), reinterpret_cast<gpointer*>(&m_menu_bar));
  m_menu_bar = bar;
  if (!bar) return;
  g_object_add_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&m_menu_bar));
  gtk_widget_set_visible(bar, !m_fullscreen);
}

void GtkNativeWindow::set_content(GtkWidget* content) {
  if (m_content) {
    g_signal_handlers_disconnect_by_data(m_content, this);
    g_object_remove_weak_pointer(G_OBJECT(m_content), reinterpret_cast<gpointer*>(&m_content));
  }
  m_content = content;
  if (!content) return;
  g_object_add_weak_pointer(G_OBJECT(content), reinterpret_cast<gpointer*>(&m_content));
  gtk_widget_set_size_request(content, m_content_request.width, m_content_request.height);
  g_signal_connect(content, "size-allocate", G_CALLBACK(&GtkNativeWindow::on_content_allocated), this);
}

void GtkNativeWindow::on_content_allocated(GtkWidget* content, GdkRectangle* allocation, gpointer self) {
  guarded([&] {
    auto* window = static_cast<GtkNativeWindow*>(self);
    if (!window->m_window) return;
    const int scale = gtk_widget_get_scale_factor(content);
    window->report_size({to_physical(allocation->width, scale), to_physical(allocation->height, scale)});
  });
}

void GtkNativeWindow::report_size(PhysicalSize size) {
  if (m_have_size && size == m_last_size) return;
  m_have_size = true;
  m_last_size = size;
  m_events.resized(size);
}

void GtkNativeWindow::on_realize(GtkWidget* widget, gpointer self) {
  guarded([&] {
    auto* window = static_cast<GtkNativeWindow*>(self);
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_set_functions(gdk, window->m_functions);
  });
}

void GtkNativeWindow::request_close() {
  if (!m_window) return;
  // Goes through delete-event, exactly as the close button does.
  const GOwned<GdkEvent, &gdk_event_free> event(gdk_event_new(GDK_DELETE));
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window))) {
    event->any.window = GDK_WINDOW(g_object_ref(gdk));
    event->any.send_event = TRUE;
    gtk_main_do_event(event.get());
  } else {
    on_delete(GTK_WIDGET(m_window), event.get(), this);
  }
}

void GtkNativeWindow::destroy() {
  if (m_window) gtk_widget_destroy(GTK_WIDGET(m_window));
}

gboolean GtkNativeWindow::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  return guarded([&] {
    auto* window = static_cast<GtkNativeWindow*>(self);
    if (window->m_events.close_requested() == CloseDecision::Close && window->m_window) gtk_widget_destroy(widget);
    return TRUE;  // the shell decides; GTK's default would destroy the window
  });
}

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer self) {
  guarded([&] {
    auto* window = static_cast<GtkNativeWindow*>(self);
    if (!window->m_window) return;
    g_signal_handlers_disconnect_by_data(window->m_window, window);
    if (window->m_theme_handler) g_signal_handler_disconnect(gtk_settings_get_default(), window->m_theme_handler);
    if (window->m_theme_handler2) g_signal_handler_disconnect(gtk_settings_get_default(), window->m_theme_handler2);
    window->m_theme_handler = window->m_theme_handler2 = 0;
    window->m_window = nullptr;
    window->m_box = nullptr;
    window->set_menu_bar(nullptr);
    window->set_content(nullptr);
    window->m_backend.forget_window(window);
    window->m_events.destroyed();
  });
}

gboolean GtkNativeWindow::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self) {
  guarded([&] {
    auto* window = static_cast<GtkNativeWindow*>(self);
    // The event carries the new size; GtkWindow's own handler, which makes it
    // the window's size, runs after this one.
    const int scale = gtk_widget_get_scale_factor(widget);
    const PhysicalSize size{to_physical(event->width, scale), to_physical(event->height, scale)};
    const PhysicalPosition position = window->outer_position();
    const bool first = !window->m_have_geometry;
    window->m_have_geometry = true;
    // The content's own allocation reports its size; a window without
    // content reports its own.
    if (!window->m_content) window->report_size(size);
    if (first || position != window->m_last_position) {
      window->m_last_position = position;
      window->m_events.moved(position);
    }
  });
  return FALSE;
}

gboolean GtkNativeWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  guarded([&] { static_cast<GtkNativeWindow*>(self)->m_events.focus_changed(true); });
  return FALSE;
}

gboolean GtkNativeWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  guarded([&] { static_cast<GtkNativeWindow*>(self)->m_events.focus_changed(false); });
  return FALSE;
}

void GtkNativeWindow::on_scale(GObject*, GParamSpec*, gpointer self) {
  guarded([&] {
    auto* window = static_cast<GtkNativeWindow*>(self);
    window->m_events.scale_changed(window->scale_factor(), window->inner_size());
  });
}

gboolean GtkNativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  guarded([&] {
    auto* window = static_cast<GtkNativeWindow*>(self);
    window->m_fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // Full screen is the page's alone: the menu bar goes while it lasts.
    if (window->m_menu_bar) gtk_widget_set_visible(window->m_menu_bar, !window->m_fullscreen);
    window->m_maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  });
  return FALSE;
}

void GtkNativeWindow::on_theme(GObject*, GParamSpec*, gpointer self) {
  guarded([&] {
    auto* window = static_cast<GtkNativeWindow*>(self);
    if (!window->m_theme_follows_system || !window->m_window) return;
    const Theme theme = prefers_dark(gtk_settings_get_default()) ? Theme::Dark : Theme::Light;
    if (window->m_last_theme == theme) return;
    window->m_last_theme = theme;
    window->m_events.theme_changed(theme);
  });
}

PhysicalSize GtkNativeWindow::inner_size() const {
  if (!m_window) return {};
  if (m_have_size && m_content) return m_last_size;
  // Not laid out yet: the window less the menu bar shown in it.
  int width = 0, height = 0;
  gtk_window_get_size(m_window, &width, &height);
  height = std::max(0, height - menu_bar_height());
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
  return {to_physical(width, scale), to_physical(height, scale)};
}

PhysicalPosition GtkNativeWindow::outer_position() const {
  if (!m_window) return {};
  int x = 0, y = 0;
  gtk_window_get_position(m_window, &x, &y);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
  return {x * scale, y * scale};
}

double GtkNativeWindow::scale_factor() const {
  return m_window ? static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(m_window))) : 1.0;
}

bool GtkNativeWindow::is_visible() const { return m_window && gtk_widget_get_visible(GTK_WIDGET(m_window)); }

void GtkNativeWindow::minimize() {
  if (m_window) gtk_window_iconify(m_window);
}

void GtkNativeWindow::toggle_maximize() {
  if (!m_window) return;
  if (m_maximized)
    gtk_window_unmaximize(m_window);
  else
    gtk_window_maximize(m_window);
}

void GtkNativeWindow::toggle_fullscreen() {
  if (!m_window) return;
  if (m_fullscreen)
    gtk_window_unfullscreen(m_window);
  else
    gtk_window_fullscreen(m_window);
}

void GtkNativeWindow::set_attention(bool wanted) {
  // The urgency hint on X11. GTK 3 offers no request for attention on
  // Wayland, where this does nothing; the notification itself, shown under
  // the application's desktop entry, is what draws the eye there.
  if (m_window) gtk_window_set_urgency_hint(m_window, wanted ? TRUE : FALSE);
}

}  // namespace kelmora::platform::gtk
