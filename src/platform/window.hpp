#pragma once
// Native windows: what a window is made with, what it reports and what the
// core asks of it.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/geometry.hpp"

namespace kelmora::platform {

// An RGBA image held elsewhere (the compiled-in default icon): not copied.
struct IconView {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// How the application presents itself to the desktop, given to the backend
// when it is made: its identifier (the window class and the installed
// desktop entry's name), its name (what the desktop and the accessibility
// bus call it) and the About panel's logo, drawn at the size the panel shows
// it (held by the caller for the life of the process).
struct ApplicationIdentity {
  std::string id;
  std::string name;
  IconView logo;
};

using WindowId = std::uint64_t;

// Where a window goes and how large its content is.
struct WindowPlacement {
  LogicalSize inner_size;                   // the content's: the web view's, below any menu bar
  std::optional<LogicalPosition> position;  // top-left of the frame; none: the system centres the window
};

// What the native window is made with, decided by the core (src/shell).
struct WindowAttributes {
  std::string title;
  // The content's size and limits: the web view's, below any menu bar the
  // backend puts in the window.
  LogicalSize inner_size;
  std::optional<double> min_width, min_height, max_width, max_height;  // logical
  std::optional<LogicalPosition> position;                             // top-left of the frame, logical
  bool center_on_screen = false;                                       // the system centres when there is no position
  bool decorations = true;
  bool resizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool focus = true;  // take keyboard focus when shown
  bool focusable = true;
  bool visible = true;
  bool maximized = false;
  bool fullscreen = false;
  bool transparent = false;
  bool shadow = true;
  std::optional<Theme> theme;  // unset: follow the system
  std::optional<Rgba> background_color;
  std::optional<WindowId> parent;
  std::optional<std::string> window_class;
  std::optional<IconView> icon;
  // The placement as it follows from the height (logical; 0 for none) of the
  // menu bar the backend puts in this window above the content. The backend
  // calls it once while it builds the window, after it has measured that bar
  // in the window itself and before the window is sized or shown; its answer
  // then stands for inner_size, position and center_on_screen. Unset: those
  // stand as given.
  std::function<WindowPlacement(double menu_bar_height)> place;

  // Calls `place` if set and takes its answer.
  void complete_placement(double menu_bar_height) {
    if (!place) return;
    WindowPlacement placed = place(menu_bar_height);
    inner_size = placed.inner_size;
    position = placed.position;
    center_on_screen = !placed.position;
  }
};

enum class CloseDecision { Close, Prevent };

// What a native window reports. Implemented by the core.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // The person, the menu or the window manager asks the window to close. On
  // Close the backend destroys the window; `destroyed` follows. On Prevent
  // the window stays; the core may destroy it later (NativeWindow::destroy),
  // once its pages have let it close.
  virtual CloseDecision close_requested() = 0;
  // The native window is gone. No call reaches the listener afterwards.
  virtual void destroyed() = 0;
  // The content (the web view, without the menu bar) has a new size.
  virtual void resized(PhysicalSize inner) = 0;
  virtual void moved(PhysicalPosition outer) = 0;
  virtual void focus_changed(bool focused) = 0;
  virtual void scale_changed(double scale_factor, PhysicalSize inner) = 0;
  virtual void theme_changed(Theme theme) = 0;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual WindowId id() const = 0;
  // Asks to close, as the close button does: close_requested is raised.
  virtual void request_close() = 0;
  // Destroys the window at once; destroyed is raised.
  virtual void destroy() = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_visible() const = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void toggle_fullscreen() = 0;
  // Asks the desktop to draw the person's eye to the window (the urgency
  // hint), or stops asking. Ignored where the desktop offers nothing.
  virtual void set_attention(bool wanted) { (void)wanted; }
};

}  // namespace kelmora::platform
