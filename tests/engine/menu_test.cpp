// The application menu as the window shows it, its keys and its actions, in
// the real toolkit and engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "engine/support/harness.hpp"
#include "engine/support/menu_helpers.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "shell/menu.hpp"

namespace kelmora::test {
namespace {

using platform::RunEvent;
using ::testing::ElementsAre;

constexpr const char* kPlainPage = "<!doctype html><title>page</title><p>menu test page</p>";

GtkWindow* main_window(ShellUnderTest& s) {
  auto* native = dynamic_cast<platform::gtk::GtkNativeWindow*>(s.app().shell().native_window("main"));
  return native ? native->widget() : nullptr;
}

const ShownItem* find_item(const std::vector<ShownMenu>& menus, const std::string& text) {
  for (const auto& menu : menus)
    for (const auto& item : menu.items)
      if (item.text == text) return &item;
  return nullptr;
}

TEST(MenuInEngine, WindowShowsTheSixMenusWithTheirItemsAndKeys) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", kPlainPage, {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    GtkWindow* window = main_window(s);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(menu_bars(window).size(), 1u);
    const auto menus = read_menu_bar(window);
    std::vector<std::string> titles;
    for (const auto& menu : menus) titles.push_back(menu.text);
    EXPECT_THAT(titles, ElementsAre("KELMORA", "File", "Edit", "View", "Window", "Help"));
    ASSERT_EQ(menus.size(), 6u);

    // Shown text, mnemonic key and key binding of every entry; "-" is a
    // separator.
    struct Entry {
      std::string text;
      guint mnemonic;
      std::string accelerator;
    };
    const Entry sep{"-", GDK_KEY_VoidSymbol, ""};
    const std::vector<std::vector<Entry>> expected = {
        {{"About KELMORA", GDK_KEY_VoidSymbol, ""},
         sep,
         {"Services", GDK_KEY_VoidSymbol, ""},
         sep,
         {"Hide KELMORA", GDK_KEY_VoidSymbol, "<Primary>h"},
         {"Hide Others", GDK_KEY_VoidSymbol, "<Primary><Alt>h"},
         sep,
         {"Quit KELMORA", GDK_KEY_VoidSymbol, "<Primary>q"}},
        {{"Close Window", GDK_KEY_l, "<Primary>w"}},
        {{"Undo", GDK_KEY_VoidSymbol, "<Primary>z"},
         {"Redo", GDK_KEY_VoidSymbol, "<Primary><Shift>z"},
         sep,
         {"Cut", GDK_KEY_t, "<Primary>x"},
         {"Copy", GDK_KEY_c, "<Primary>c"},
         {"Paste", GDK_KEY_p, "<Primary>v"},
         {"Select All", GDK_KEY_a, "<Primary>a"}},
        {{"Toggle Full Screen", GDK_KEY_VoidSymbol, "F11"}},
        {{"Minimize", GDK_KEY_m, "<Primary>m"},
         {"Zoom", GDK_KEY_VoidSymbol, ""},
         sep,
         {"Close Window", GDK_KEY_l, "<Primary>w"}},
        {},
    };
    for (std::size_t m = 0; m < menus.size(); ++m) {
      SCOPED_TRACE(menus[m].text);
      // A menu that holds nothing (Help) is there but cannot be opened.
      EXPECT_EQ(gtk_widget_is_sensitive(GTK_WIDGET(menus[m].widget)), !expected[m].empty());
      ASSERT_EQ(menus[m].items.size(), expected[m].size());
      for (std::size_t i = 0; i < expected[m].size(); ++i) {
        const ShownItem& got = menus[m].items[i];
        const Entry& want = expected[m][i];
        SCOPED_TRACE(want.text);
        if (want.text == "-") {
          EXPECT_TRUE(got.separator);
          continue;
        }
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.mnemonic, want.mnemonic);
        EXPECT_EQ(got.accelerator, want.accelerator);
        // Services and Hide Others have no counterpart on this desktop.
        const bool available = want.text != "Services" && want.text != "Hide Others";
        EXPECT_EQ(gtk_widget_is_sensitive(GTK_WIDGET(got.widget)), available);
        // Only Services opens a submenu, and it is empty.
        EXPECT_EQ(got.submenu_items, want.text == "Services" ? 0 : -1);
      }
    }
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

TEST(MenuInEngine, ApplicationNameShowsAmpersandAndUnderscoreIntact) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", kPlainPage, {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    const auto& context = s.app().context();
    auto menu =
        shell::build_default_menu(context.identity, context.config, " R&_D & Co ", shell::texts::language_for({}));
    ASSERT_TRUE(menu.ok());
    // Installing again replaces the menu in the open window.
    ASSERT_TRUE(s.app().set_menu(*menu).ok());
    GtkWindow* window = main_window(s);
    ASSERT_EQ(menu_bars(window).size(), 1u);
    const auto menus = read_menu_bar(window);
    ASSERT_FALSE(menus.empty());
    for (const char* word : {"About", "Hide", "Quit"}) {
      const ShownItem* item = find_item(menus, std::string(word) + " R&_D & Co");
      ASSERT_NE(item, nullptr) << word;
      EXPECT_EQ(item->mnemonic, GDK_KEY_VoidSymbol) << word;
    }
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// A menu with a key GTK does not know is refused as a whole: start-up hears
// of it, and the window keeps the menu it has.
TEST(MenuInEngine, MenuWithAnUnknownKeyIsRefused) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", kPlainPage, {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    platform::MenuBar bad;
    bad.id = "bad-bar";
    platform::MenuItem item;
    item.id = "bad-item";
    item.title = "Bad";
    item.accelerator = platform::Accelerator{.command = true, .key = "no-such-key"};
    bad.submenus.push_back({"bad-menu", "Bad", {item}, true});
    const auto installed = s.app().set_menu(bad);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().kind, "Menu");
    const auto menus = read_menu_bar(main_window(s));
    ASSERT_EQ(menus.size(), 6u);
    EXPECT_EQ(menus.front().text, "KELMORA");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

TEST(MenuInEngine, AboutShowsNameAndVersionOnlyAndOnlyOwnItemsRaiseMenuActivation) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", kPlainPage, {}});
  ShellUnderTest shell(server.url("/"));
  std::optional<RunEventLog> log;
  const int status = shell.run([&log](ShellUnderTest& s) {
    log.emplace(s.app());
    GtkWindow* window = main_window(s);
    const auto menus = read_menu_bar(window);
    const ShownItem* about = find_item(menus, "About KELMORA");
    ASSERT_NE(about, nullptr);

    gtk_menu_item_activate(about->widget);
    ASSERT_TRUE(wait_until([] { return !about_dialogs().empty(); }));
    GtkAboutDialog* dialog = about_dialogs().front();
    EXPECT_STREQ(gtk_about_dialog_get_program_name(dialog), "KELMORA");
    EXPECT_STREQ(gtk_about_dialog_get_version(dialog), "0.1.0");
    EXPECT_EQ(gtk_about_dialog_get_copyright(dialog), nullptr);
    EXPECT_EQ(gtk_about_dialog_get_comments(dialog), nullptr);
    EXPECT_EQ(gtk_about_dialog_get_website(dialog), nullptr);
    EXPECT_EQ(gtk_about_dialog_get_license(dialog), nullptr);
    EXPECT_EQ(gtk_about_dialog_get_authors(dialog), nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    // Choosing About again brings the same dialog forward.
    gtk_menu_item_activate(about->widget);
    pump_for(100ms);
    EXPECT_EQ(about_dialogs().size(), 1u);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    EXPECT_TRUE(wait_until([] { return about_dialogs().empty(); }));

    // Items whose effect leaves the window open (without a window manager the
    // window requests change nothing).
    for (const char* text : {"Services", "Hide Others", "Undo", "Redo", "Cut", "Copy", "Paste", "Select All",
                             "Minimize", "Zoom", "Toggle Full Screen"}) {
      const ShownItem* item = find_item(menus, text);
      ASSERT_NE(item, nullptr) << text;
      gtk_menu_item_activate(item->widget);
    }
    pump_for(300ms);
    EXPECT_NE(s.app().shell().native_window("main"), nullptr);
    EXPECT_FALSE(log->has(RunEvent::Kind::MenuActivation));

    // An item of the program's own, by contrast, reaches the run loop.
    platform::MenuBar custom;
    custom.id = "custom-bar";
    platform::MenuItem own;
    own.id = "custom-item";
    own.title = "&Own Item";
    custom.submenus.push_back({"custom-menu", "Own", {own}, true});
    ASSERT_TRUE(s.app().set_menu(custom).ok());
    const auto own_menus = read_menu_bar(window);
    const ShownItem* item = find_item(own_menus, "Own Item");
    ASSERT_NE(item, nullptr);
    gtk_menu_item_activate(item->widget);
    EXPECT_TRUE(wait_until([&] { return log->has(RunEvent::Kind::MenuActivation, "custom-item"); }));
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// Types `keys` into the main window and returns how the run ended, with the
// run events it reported.
std::pair<int, std::vector<RunEvent>> run_until_keys_end_it(const char* keys) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", kPlainPage, {}});
  ShellUnderTest shell(server.url("/"));
  std::optional<RunEventLog> log;
  std::unique_ptr<Deadline> deadline;
  const int status = shell.run([&](ShellUnderTest& s) {
    log.emplace(s.app());
    deadline = std::make_unique<Deadline>(s.app());
    EXPECT_TRUE(press_keys(x_window_id(main_window(s)), keys));
  });
  deadline.reset();
  return {status, log ? log->events() : std::vector<RunEvent>{}};
}

bool has(const std::vector<RunEvent>& events, RunEvent::Kind kind, const std::string& detail = {}) {
  return std::any_of(events.begin(), events.end(),
                     [&](const RunEvent& e) { return e.kind == kind && (detail.empty() || e.detail == detail); });
}

// Ctrl+Q takes the quit path: status 0, and neither a close request nor an
// exit request reaches anyone.
TEST(MenuInEngine, CtrlQQuitsWithoutCloseRequest) {
  const auto [status, events] = run_until_keys_end_it("ctrl+q");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(has(events, RunEvent::Kind::WindowEvent, "close-requested"));
  EXPECT_FALSE(has(events, RunEvent::Kind::ExitRequested));
  EXPECT_TRUE(has(events, RunEvent::Kind::Exit));
  EXPECT_FALSE(has(events, RunEvent::Kind::MenuActivation));
}

// Ctrl+W asks the window to close; closing the last window ends the run
// with status 0.
TEST(MenuInEngine, CtrlWRequestsCloseOfTheWindow) {
  const auto [status, events] = run_until_keys_end_it("ctrl+w");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(has(events, RunEvent::Kind::WindowEvent, "close-requested"));
  EXPECT_TRUE(has(events, RunEvent::Kind::ExitRequested));
  EXPECT_FALSE(has(events, RunEvent::Kind::MenuActivation));
}

TEST(MenuProgram, CtrlQAndCtrlWEndTheProgramWithZero) {
  for (const char* keys : {"ctrl+q", "ctrl+w"}) {
    SCOPED_TRACE(keys);
    LoopbackServer server;
    server.route("/", HttpResponse{200, "text/html", kPlainPage, {}});
    ChildProcess child({testhost_path(), server.url("/")});
    auto window = find_window("KELMORA", child.pid());
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(press_keys(std::stoul(*window), keys));
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_EQ(child.stderr_text().find("error while running"), std::string::npos) << child.stderr_text();
  }
}

// The editing keys act once each, with the page seeing them first.
TEST(MenuInEngine, EditingKeysActOnceInPageFields) {
  LoopbackServer server;
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>fields</title>
<input id="a" value="menu text"><input id="b"><input id="guarded" value="kept">
<script>
  window.seen = [];
  addEventListener('keydown', e => {
    if (e.ctrlKey && e.key !== 'Control' && e.key !== 'Shift') seen.push((e.shiftKey ? 'shift+' : '') + e.key.toLowerCase());
  }, true);
  window.clipboardEvents = [];
  for (const type of ['copy', 'cut', 'paste']) addEventListener(type, () => clipboardEvents.push(type), true);
  document.getElementById('guarded').addEventListener('keydown', e => {
    if (e.ctrlKey && e.key === 'a') e.preventDefault();
  });
</script>)",
                                 {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    const unsigned long xid = x_window_id(main_window(s));
    s.app().shell().native_webview("main")->focus();
    auto js = [&](const std::string& script) {
      auto result = s.eval(script);
      EXPECT_TRUE(result.ok()) << script;
      return result.ok() ? *result : std::string();
    };
    auto value_of = [&](const char* id) { return js(std::string("document.getElementById('") + id + "').value"); };
    // Types a key and waits until the page has seen it: keys reach the page
    // asynchronously, and the next step must not overtake them.
    int pressed = 0;
    auto key = [&](const char* k) {
      ASSERT_TRUE(press_keys(xid, k)) << k;
      ++pressed;
      ASSERT_TRUE(wait_until([&] { return js("seen.length") == std::to_string(pressed); })) << k;
      pump_for(100ms);  // room for a second, wrong, run of the command
    };

    // Select all and copy in one field, paste twice into the other.
    js("document.getElementById('a').focus(), true");
    key("ctrl+a");
    EXPECT_EQ(js("(a => [a.selectionStart, a.selectionEnd])(document.getElementById('a'))"), "[0,9]");
    key("ctrl+c");
    js("document.getElementById('b').focus(), true");
    key("ctrl+v");
    EXPECT_EQ(value_of("b"), "\"menu text\"");
    key("ctrl+v");
    EXPECT_EQ(value_of("b"), "\"menu textmenu text\"");

    // Each undo takes back one paste, and redo puts one back.
    key("ctrl+z");
    EXPECT_EQ(value_of("b"), "\"menu text\"");
    key("ctrl+z");
    EXPECT_EQ(value_of("b"), "\"\"");
    key("ctrl+shift+z");
    EXPECT_EQ(value_of("b"), "\"menu text\"");
    EXPECT_EQ(js("seen.join(' ')"), "\"a c v v z z shift+z\"");
    EXPECT_EQ(js("clipboardEvents.join(' ')"), "\"copy paste paste\"");

    // A page that handles an editing key itself keeps it.
    js("(g => (g.focus(), g.setSelectionRange(1, 1), true))(document.getElementById('guarded'))");
    key("ctrl+a");
    pump_for(200ms);
    EXPECT_EQ(js("(g => [g.selectionStart, g.selectionEnd])(document.getElementById('guarded'))"), "[1,1]");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// Outside a text field the keys act on the page itself, also once each.
TEST(MenuInEngine, EditingKeysActOnceOutsideFields) {
  LoopbackServer server;
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>text</title>
<p id="text">plain page words</p>
<script>
  window.seen = [];
  window.clipboardEvents = [];
  addEventListener('keydown', e => {
    if (e.ctrlKey && e.key !== 'Control' && e.key !== 'Shift') seen.push(e.key.toLowerCase());
  }, true);
  for (const type of ['copy', 'cut', 'paste']) addEventListener(type, () => clipboardEvents.push(type), true);
</script>)",
                                 {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    const unsigned long xid = x_window_id(main_window(s));
    s.app().shell().native_webview("main")->focus();
    auto js = [&](const std::string& script) {
      auto result = s.eval(script);
      EXPECT_TRUE(result.ok()) << script;
      return result.ok() ? *result : std::string();
    };
    int pressed = 0;
    auto key = [&](const char* k) {
      ASSERT_TRUE(press_keys(xid, k)) << k;
      ++pressed;
      ASSERT_TRUE(wait_until([&] { return js("seen.length") == std::to_string(pressed); })) << k;
      pump_for(200ms);
    };
    key("ctrl+a");
    EXPECT_EQ(js("getSelection().toString().trim()"), "\"plain page words\"");
    key("ctrl+c");
    key("ctrl+x");
    key("ctrl+v");
    // One clipboard event per key, whichever of the engine and the menu
    // item ran the command.
    EXPECT_EQ(js("clipboardEvents.join(' ')"), "\"copy cut paste\"");
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    const std::string clipboard = text ? g_strstrip(text) : "(nothing)";
    g_free(text);
    EXPECT_EQ(clipboard, "plain page words");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// The window keys other than Quit, Close Window and Full Screen reach the
// page first: a page that handles Ctrl+H, Ctrl+M or Ctrl+Alt+H keeps them.
TEST(MenuInEngine, HideMinimizeAndHideOthersKeysReachThePage) {
  LoopbackServer server;
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>keys</title><script>
  window.seen = [];
  addEventListener('keydown', e => {
    if (!e.ctrlKey || e.key === 'Control' || e.key === 'Alt') return;
    seen.push((e.altKey ? 'alt+' : '') + e.key.toLowerCase());
    e.preventDefault();
  });
</script>)",
                                 {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    RunEventLog log(s.app());
    const unsigned long xid = x_window_id(main_window(s));
    s.app().shell().native_webview("main")->focus();
    for (const char* keys : {"ctrl+h", "ctrl+m", "ctrl+alt+h"}) ASSERT_TRUE(press_keys(xid, keys)) << keys;
    EXPECT_TRUE(wait_until([&] { return *s.eval("seen.join(' ')") == "\"h m alt+h\""; })) << *s.eval("seen.join(' ')");
    pump_for(300ms);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main_window(s))));
    EXPECT_FALSE(log.has(RunEvent::Kind::MenuActivation));
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

constexpr const char* kKeyPage = R"(<!doctype html><title>keys</title><p>keys page</p>
<script>
sessionStorage.loads = (+sessionStorage.loads || 0) + 1;
window.keys = [];
addEventListener('beforeunload', () => { sessionStorage.before = (+sessionStorage.before || 0) + 1; });
addEventListener('keydown', e => {
  if (e.key !== 'Alt' && e.key !== 'Control') keys.push((e.altKey ? 'alt+' : '') + (e.ctrlKey ? 'ctrl+' : '') + e.key);
  if (sessionStorage.keep && (e.key === 'F5' || e.key === 'r')) e.preventDefault();
});
</script>)";

// Alt and a menu's letter opens that menu, as in every GTK application; an
// Alt key that is no menu's letter still reaches the page.
TEST(MenuInEngine, AltAndAMenusLetterOpensItAndOtherAltKeysReachThePage) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", kKeyPage, {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    Deadline deadline(s.app(), 60);
    GtkWindow* window = main_window(s);
    const auto xid = x_window_id(window);
    const auto menus = read_menu_bar(window);
    ASSERT_EQ(menus.size(), 6u);
    struct Case {
      const char* keys;
      std::size_t menu;
    };
    for (const Case& c : {Case{"alt+f", 1}, Case{"alt+e", 2}, Case{"alt+v", 3}, Case{"alt+w", 4}, Case{"alt+k", 0}}) {
      SCOPED_TRACE(c.keys);
      GtkWidget* popup = gtk_menu_item_get_submenu(menus[c.menu].widget);
      ASSERT_NE(popup, nullptr);
      ASSERT_TRUE(press_keys(xid, c.keys));
      EXPECT_TRUE(wait_until([&] { return gtk_widget_get_mapped(popup); }));
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(gtk_widget_get_parent(GTK_WIDGET(menus[c.menu].widget))));
      ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_mapped(popup); }));
    }
    // The window has the focus back in the page, which gets the Alt keys that
    // open no menu, and none of those that did.
    gtk_widget_grab_focus(GTK_WIDGET(s.webview()));
    ASSERT_TRUE(press_keys(xid, "alt+q alt+x alt+1 x"));
    EXPECT_TRUE(wait_until([&] { return *s.eval("keys.join()") == "\"alt+q,alt+x,alt+1,x\""; }))
        << *s.eval("keys.join()");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// F5 and Ctrl+R that the page leaves unhandled reload it, through the
// engine's reload, so that the page's beforeunload runs first; a page that
// handles them keeps them.
TEST(MenuInEngine, F5AndCtrlRReloadThePageUnlessThePageHandlesThem) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", kKeyPage, {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    Deadline deadline(s.app(), 60);
    GtkWindow* window = main_window(s);
    const auto xid = x_window_id(window);
    const auto read = [&](const char* what) {
      auto value = s.eval(std::string("String(sessionStorage.") + what + ")");
      return value.ok() ? *value : std::string();
    };
    ASSERT_EQ(read("loads"), "\"1\"");
    int loads = 1;
    for (const char* key : {"F5", "ctrl+r"}) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(press_keys(xid, key));
      ++loads;
      ASSERT_TRUE(wait_until([&] { return read("loads") == "\"" + std::to_string(loads) + "\""; })) << read("loads");
      EXPECT_EQ(read("before"), "\"" + std::to_string(loads - 1) + "\"");
      ASSERT_TRUE(s.wait_for_load());
    }
    // The page takes both keys for itself: no reload.
    ASSERT_TRUE(s.eval("sessionStorage.keep = '1'; true"));
    ASSERT_TRUE(press_keys(xid, "F5 ctrl+r x"));
    ASSERT_TRUE(wait_until([&] {
      auto keys = s.eval("keys.join()");
      return keys.ok() && *keys == "\"F5,ctrl+r,x\"";
    })) << *s.eval("keys.join()");
    EXPECT_EQ(read("loads"), "\"3\"");
    EXPECT_EQ(read("before"), "\"2\"");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelmora::test
