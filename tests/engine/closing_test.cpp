// A close or quit the person starts asks the page first, in the real engine
// with real keys and pointer: a page the person has typed in that asks to
// keep its changes gets the shell's question; Stay keeps the program and
// the typed text, Leave goes on with the close or quit as ever. A page the
// person has not used, or one that hangs, does not hold anything.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/support/harness.hpp"
#include "engine/support/menu_helpers.hpp"
#include "engine/support/x11_close.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace kelmora::test {
namespace {

using platform::RunEvent;

// A page with unsaved work: what is typed in its field is kept nowhere, and
// it asks to keep it before it is unloaded.
constexpr const char* kNotesPage = R"(<!doctype html><title>notes</title>
<style>body{margin:0} textarea{width:400px;height:300px}</style>
<textarea id=notes autofocus></textarea>
<script>
  addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });
</script>)";

GtkWindow* main_window(ShellUnderTest& s) {
  auto* native = dynamic_cast<platform::gtk::GtkNativeWindow*>(s.app().shell().native_window("main"));
  return native ? native->widget() : nullptr;
}

// The shell's question titled `title` now on screen, if any.
GtkMessageDialog* leave_question(const char* title = "Leave KELMORA?") {
  GtkMessageDialog* found = nullptr;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l && !found; l = l->next) {
    if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0) found = GTK_MESSAGE_DIALOG(l->data);
  }
  g_list_free(list);
  return found;
}

// Any message dialog on screen: the shell's question or the engine's own.
bool any_question() {
  bool found = false;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l && !found; l = l->next)
    found = GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data));
  g_list_free(list);
  return found;
}

// Records whether the question was ever on screen while it lives.
class QuestionWatch {
 public:
  QuestionWatch() { m_source = g_timeout_add(20, &QuestionWatch::tick, this); }
  ~QuestionWatch() { g_source_remove(m_source); }
  bool seen() const { return m_seen; }

 private:
  static gboolean tick(gpointer self) {
    auto* watch = static_cast<QuestionWatch*>(self);
    watch->m_seen = watch->m_seen || any_question();
    return G_SOURCE_CONTINUE;
  }
  guint m_source = 0;
  bool m_seen = false;
};

// The ways a person closes the window or quits.
enum class Way { CtrlW, CtrlQ, WindowManager, MenuCloseWindow, MenuQuit };

std::string name_of(Way way) {
  switch (way) {
    case Way::CtrlW: return "Ctrl+W";
    case Way::CtrlQ: return "Ctrl+Q";
    case Way::WindowManager: return "the window manager's close";
    case Way::MenuCloseWindow: return "File > Close Window";
    case Way::MenuQuit: return "KELMORA > Quit KELMORA";
  }
  return "?";
}

bool quits(Way way) { return way == Way::CtrlQ || way == Way::MenuQuit; }

// Chooses `item` of the menu titled `menu` with the pointer.
bool choose_from_menu(GtkWindow* window, const std::string& menu, const std::string& item) {
  for (const auto& shown : read_menu_bar(window)) {
    if (shown.text != menu) continue;
    if (!click_widget(GTK_WIDGET(shown.widget))) return false;
    for (const auto& entry : shown.items) {
      if (entry.text != item) continue;
      if (!wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(entry.widget)) != FALSE; }, 5s)) return false;
      pump_for(200ms);
      return click_widget(GTK_WIDGET(entry.widget));
    }
  }
  return false;
}

bool close_or_quit(ShellUnderTest& s, Way way) {
  GtkWindow* window = main_window(s);
  if (!window) return false;
  const unsigned long xid = x_window_id(window);
  switch (way) {
    case Way::CtrlW: return press_keys(xid, "ctrl+w");
    case Way::CtrlQ: return press_keys(xid, "ctrl+q");
    case Way::WindowManager: return send_wm_delete(std::to_string(xid));
    case Way::MenuCloseWindow: return choose_from_menu(window, "File", "Close Window");
    case Way::MenuQuit: return choose_from_menu(window, "KELMORA", "Quit KELMORA");
  }
  return false;
}

// Types into the page's field with real keys and waits until it holds the text.
void type_notes(ShellUnderTest& s) {
  ASSERT_TRUE(press_keys(x_window_id(main_window(s)), "h i"));
  ASSERT_TRUE(wait_until([&] {
    auto value = s.eval("document.getElementById('notes').value");
    return value && *value == "\"hi\"";
  }));
}

// Answers the question on screen with `keys` and waits until it is gone.
void answer(GtkMessageDialog* question, const std::string& keys) {
  ASSERT_TRUE(press_keys(x_window_id(GTK_WINDOW(question)), keys));
  ASSERT_TRUE(wait_until([] { return leave_question() == nullptr; }));
}

std::vector<std::string> lifecycle(const std::vector<RunEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.kind == RunEvent::Kind::WindowEvent && (e.detail == "close-requested" || e.detail == "destroyed"))
      out.push_back(e.detail);
    if (e.kind == RunEvent::Kind::ExitRequested) out.push_back("exit-requested");
    if (e.kind == RunEvent::Kind::Exit) out.push_back("exit");
  }
  return out;
}

constexpr Way kEveryWay[] = {Way::CtrlW, Way::CtrlQ, Way::WindowManager, Way::MenuCloseWindow, Way::MenuQuit};

// One run of the shell on the notes page, closed or quit `way`, typed in
// first or not used at all.
void close_notes(Way way, bool typed) {
  struct Case {
    Way way;
    bool typed;
  };
  for (const Case c : {Case{way, typed}}) {
    SCOPED_TRACE(name_of(c.way) + (c.typed ? ", typed" : ", not used"));
    LoopbackServer server;
    server.route("/", HttpResponse{200, "text/html", kNotesPage, {}});
    ShellUnderTest shell(server.url("/"));
    std::optional<RunEventLog> log;
    std::unique_ptr<Deadline> deadline;
    std::unique_ptr<QuestionWatch> watch;
    const int status = shell.run([&](ShellUnderTest& s) {
      log.emplace(s.app());
      deadline = std::make_unique<Deadline>(s.app(), 30);
      if (!c.typed) {
        watch = std::make_unique<QuestionWatch>();
        ASSERT_TRUE(close_or_quit(s, c.way));
        return;
      }
      type_notes(s);
      ASSERT_TRUE(close_or_quit(s, c.way));
      ASSERT_TRUE(wait_until([] { return leave_question() != nullptr; }));
      GtkMessageDialog* question = leave_question();
      // What is at stake, in words, and the two answers with their letters.
      gchar* heading = nullptr;
      gchar* detail = nullptr;
      g_object_get(question, "text", &heading, "secondary-text", &detail, nullptr);
      EXPECT_STREQ(heading, "Leave KELMORA?");
      EXPECT_STREQ(detail, "Changes you made may not be saved.");
      g_free(heading);
      g_free(detail);
      for (const auto& [response, label] : std::vector<std::pair<gint, std::string>>{{1, "_Leave"}, {2, "_Stay"}}) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(question), response);
        ASSERT_TRUE(GTK_IS_BUTTON(button)) << label;
        EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(button)), label);
        EXPECT_TRUE(gtk_button_get_use_underline(GTK_BUTTON(button)));
      }

      answer(question, "alt+s");
      pump_for(300ms);
      // Everything as it was: the window, the page and what was typed in it.
      EXPECT_TRUE(s.app().shell().has_window("main"));
      auto value = s.eval("document.getElementById('notes').value");
      ASSERT_TRUE(value.ok()) << value.error().message;
      EXPECT_EQ(*value, "\"hi\"");
      EXPECT_TRUE(lifecycle(log->events()).empty());

      // Asked again, the person leaves.
      ASSERT_TRUE(close_or_quit(s, c.way));
      ASSERT_TRUE(wait_until([] { return leave_question() != nullptr; }));
      answer(leave_question(), "alt+l");
    });
    deadline.reset();
    EXPECT_EQ(status, 0);
    if (watch) {
      EXPECT_FALSE(watch->seen());
    }
    watch.reset();
    ASSERT_TRUE(log);
    const std::vector<std::string> closed = {"close-requested", "destroyed", "exit-requested", "exit"};
    EXPECT_EQ(lifecycle(log->events()), quits(c.way) ? std::vector<std::string>{"exit"} : closed);
  }
}

// Each way of closing or quitting, on a page the person has typed in: the
// question comes, Stay (its underlined letter) keeps everything, Leave (its
// underlined letter) ends the program with 0 and the events of that way.
TEST(Closing, EachWayAsksAPageThePersonTypedInAndStayKeepsTheText) {
  for (Way way : kEveryWay) close_notes(way, true);
}

// The same page, never used by the person, is closed at once without a
// question, whichever way (the Ctrl of Ctrl+W alone does not count as use).
TEST(Closing, EachWayClosesAPageThePersonDidNotUseWithoutAQuestion) {
  for (Way way : kEveryWay) close_notes(way, false);
}

// Escape, Enter (the default answer) and closing the question's own window
// all stay; the typed text survives each.
TEST(Closing, EscapeEnterAndClosingTheQuestionStay) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", kNotesPage, {}});
  ShellUnderTest shell(server.url("/"));
  std::unique_ptr<Deadline> deadline;
  const int status = shell.run([&](ShellUnderTest& s) {
    deadline = std::make_unique<Deadline>(s.app(), 30);
    type_notes(s);
    for (const std::string how : {"Escape", "Return", "close"}) {
      SCOPED_TRACE(how);
      ASSERT_TRUE(close_or_quit(s, Way::CtrlW));
      ASSERT_TRUE(wait_until([] { return leave_question() != nullptr; }));
      if (how == "close") {
        ASSERT_TRUE(send_wm_delete(std::to_string(x_window_id(GTK_WINDOW(leave_question())))));
        ASSERT_TRUE(wait_until([] { return leave_question() == nullptr; }));
      } else {
        answer(leave_question(), how);
      }
      pump_for(300ms);
      EXPECT_TRUE(s.app().shell().has_window("main"));
      auto value = s.eval("document.getElementById('notes').value");
      EXPECT_EQ(value ? *value : value.error().message, "\"hi\"");
    }
    ASSERT_TRUE(close_or_quit(s, Way::CtrlW));
    ASSERT_TRUE(wait_until([] { return leave_question() != nullptr; }));
    answer(leave_question(), "alt+l");
  });
  deadline.reset();
  EXPECT_EQ(status, 0);
}

// A page that hangs after the person typed in it cannot hold the window: it
// is closed without a question.
TEST(Closing, AHungPageDoesNotHoldTheWindow) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", kNotesPage, {}});
  ShellUnderTest shell(server.url("/"));
  std::unique_ptr<Deadline> deadline;
  QuestionWatch watch;
  const int status = shell.run([&](ShellUnderTest& s) {
    deadline = std::make_unique<Deadline>(s.app(), 30);
    type_notes(s);
    ASSERT_TRUE(s.eval("setTimeout(() => { for (;;) {} }, 0); 1").ok());
    pump_for(300ms);
    ASSERT_TRUE(close_or_quit(s, Way::CtrlW));
  });
  deadline.reset();
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(watch.seen());
}

// A reload (F5, Ctrl+R) or the page's own navigation of a page the person
// typed in asks with the shell's question, never the engine's own dialog:
// its words say what happens, Stay keeps the page and what was typed, the
// other answer goes on. A page the person did not use goes on unasked (the
// reload key itself is no use of it).
TEST(Closing, AReloadOrThePagesOwnNavigationAsksWithTheShellsQuestion) {
  enum class How { F5, CtrlR, PageNavigates };
  struct Case {
    How how;
    bool typed;
    const char* title;  // the question; empty: none comes
    const char* go_on;  // its button that goes on, and the key of its letter
    const char* go_on_key;
  };
  const std::vector<Case> cases = {
      {How::F5, true, "Reload KELMORA?", "_Reload", "alt+r"},
      {How::CtrlR, true, "Reload KELMORA?", "_Reload", "alt+r"},
      {How::PageNavigates, true, "Leave KELMORA?", "_Leave", "alt+l"},
      {How::F5, false, "", "", ""},
      {How::PageNavigates, false, "", "", ""},
  };
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", kNotesPage, {}});
  server.route("/other", HttpResponse{200, "text/html", "<!doctype html><title>other</title><p>other", {}});
  const auto loads = [&](const char* path) {
    const auto& seen = server.requests();
    return std::count_if(seen.begin(), seen.end(), [&](const HttpRequest& r) { return r.path == path; });
  };
  ShellUnderTest shell(server.url("/"));
  std::unique_ptr<Deadline> deadline;
  const int status = shell.run([&](ShellUnderTest& s) {
    deadline = std::make_unique<Deadline>(s.app(), 120);
    const auto notes = [&] {
      auto value = s.eval("document.getElementById('notes') ? document.getElementById('notes').value : 'gone'");
      return value ? *value : value.error().message;
    };
    const auto start = [&](How how) {
      const unsigned long xid = x_window_id(main_window(s));
      switch (how) {
        case How::F5: return press_keys(xid, "F5");
        case How::CtrlR: return press_keys(xid, "ctrl+r");
        case How::PageNavigates: return s.eval("setTimeout(() => { location.href = '/other'; }, 0); 1").ok();
      }
      return false;
    };
    const auto went_on = [&](How how, long notes_loads) {
      if (how == How::PageNavigates) {
        // (The engine may take the page from its cache the second time.)
        auto title = s.eval("document.title");
        return title && *title == "\"other\"";
      }
      // A new document: the mark of the old one is gone.
      auto marked = s.eval("'mark' in window");
      return loads("/") > notes_loads && marked && *marked == "false" && notes() == "\"\"";
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.how)) + (c.typed ? " typed" : " not used"));
      if (s.app().shell().native_webview("main")->current_url() != server.url("/")) navigate(s, server.url("/"));
      ASSERT_TRUE(wait_until([&] { return notes() == "\"\""; }))
          << notes() << " " << s.app().shell().native_webview("main")->current_url();
      if (c.typed) type_notes(s);
      ASSERT_TRUE(s.eval("window.mark = 1").ok());
      const long notes_loads = loads("/");
      const long other_loads = loads("/other");
      if (!c.typed) {
        QuestionWatch watch;
        ASSERT_TRUE(start(c.how));
        ASSERT_TRUE(wait_until([&] { return went_on(c.how, notes_loads); }));
        EXPECT_FALSE(watch.seen());
        continue;
      }
      ASSERT_TRUE(start(c.how));
      ASSERT_TRUE(wait_until([&] { return leave_question(c.title) != nullptr; }));
      GtkMessageDialog* question = leave_question(c.title);
      gchar* heading = nullptr;
      gchar* detail = nullptr;
      g_object_get(question, "text", &heading, "secondary-text", &detail, nullptr);
      EXPECT_STREQ(heading, c.title);
      EXPECT_STREQ(detail, "Changes you made may not be saved.");
      g_free(heading);
      g_free(detail);
      for (const auto& [response, label] : std::vector<std::pair<gint, std::string>>{{1, c.go_on}, {2, "_Stay"}}) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(question), response);
        ASSERT_TRUE(GTK_IS_BUTTON(button)) << label;
        EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(button)), label);
        EXPECT_TRUE(gtk_button_get_use_underline(GTK_BUTTON(button)));
      }
      // Stay, Escape and Enter keep the page as it was, the typed text in it.
      for (const char* keys : {"alt+s", "Escape", "Return"}) {
        SCOPED_TRACE(keys);
        if (!leave_question(c.title)) {
          ASSERT_TRUE(start(c.how));
          ASSERT_TRUE(wait_until([&] { return leave_question(c.title) != nullptr; }));
        }
        ASSERT_TRUE(press_keys(x_window_id(GTK_WINDOW(leave_question(c.title))), keys));
        ASSERT_TRUE(wait_until([&] { return leave_question(c.title) == nullptr; }));
        pump_for(300ms);
        EXPECT_EQ(notes(), "\"hi\"");
        EXPECT_EQ(loads("/"), notes_loads);
        EXPECT_EQ(loads("/other"), other_loads);
      }
      // Asked again, the person goes on.
      ASSERT_TRUE(start(c.how));
      ASSERT_TRUE(wait_until([&] { return leave_question(c.title) != nullptr; }));
      ASSERT_TRUE(press_keys(x_window_id(GTK_WINDOW(leave_question(c.title))), c.go_on_key));
      ASSERT_TRUE(wait_until([&] { return went_on(c.how, notes_loads); }));
      EXPECT_TRUE(s.app().shell().has_window("main"));
    }
    s.close_main();
  });
  deadline.reset();
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelmora::test
