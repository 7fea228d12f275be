#pragma once
// Helpers for tests of the application menu in the real engine: reading the
// menu bar a window shows, recording run events, and typing keys into a
// window through the X server.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "platform/run_event.hpp"

namespace kelmora::test {

// One entry of a shown menu.
struct ShownItem {
  GtkMenuItem* widget = nullptr;
  bool separator = false;
  std::string text;                     // the label as shown (mnemonic marker removed)
  guint mnemonic = GDK_KEY_VoidSymbol;  // the underlined key, if any
  std::string accelerator;              // as GTK names it, e.g. "<Primary>q"; "" for none
  int submenu_items = -1;               // -1: no submenu
};

struct ShownMenu {
  GtkMenuItem* widget = nullptr;
  std::string text;
  std::vector<ShownItem> items;
};

// The menu bars packed in `window` (normally one).
std::vector<GtkMenuBar*> menu_bars(GtkWindow* window);
// The menus of the first menu bar of `window`, in order.
std::vector<ShownMenu> read_menu_bar(GtkWindow* window);

// The open About dialogs of this process.
std::vector<GtkAboutDialog*> about_dialogs();

// Records every run event the application reports from the moment it is
// installed (a command group sees each run event).
class RunEventLog {
 public:
  explicit RunEventLog(app::Application& app);
  const std::vector<platform::RunEvent>& events() const { return *m_events; }
  bool has(platform::RunEvent::Kind kind, const std::string& detail = {}) const;

 private:
  std::shared_ptr<std::vector<platform::RunEvent>> m_events = std::make_shared<std::vector<platform::RunEvent>>();
};

// Ends the run with status 99 if the body's action has not ended it in time,
// so a key that never arrives fails the test instead of hanging it.
class Deadline {
 public:
  explicit Deadline(app::Application& app, guint seconds = 15) : m_app(app) {
    m_id = g_timeout_add_seconds(seconds, &Deadline::fire, this);
  }
  ~Deadline() {
    if (m_id) g_source_remove(m_id);
  }

 private:
  static gboolean fire(gpointer self) {
    auto* deadline = static_cast<Deadline*>(self);
    deadline->m_id = 0;
    ADD_FAILURE() << "the run did not end in time";
    deadline->m_app.request_exit(99);
    return G_SOURCE_REMOVE;
  }
  app::Application& m_app;
  guint m_id = 0;
};

// The X id of a GTK window (realized).
unsigned long x_window_id(GtkWindow* window);
// Gives the X window the keyboard focus and types `keys` (xdotool syntax,
// e.g. "ctrl+q") into it through the X server, as a keyboard would.
bool press_keys(unsigned long xid, const std::string& keys);
// Moves the pointer to the middle of `widget` (shown on screen) and clicks
// its first button there through the X server, as a mouse would.
bool click_widget(GtkWidget* widget);

}  // namespace kelmora::test
