// What a page, or any frame in it, cannot reach without the person: the
// whole screen, a third party's storage, the print dialog, a local file put
// on the clipboard for other programs, and the end of the program (a dialog a page opened never holds off a signal to
// quit).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/support/harness.hpp"
#include "engine/support/menu_helpers.hpp"

namespace kelmora::test {
namespace {

GtkWindow* main_window(ShellUnderTest& s) { return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(s.webview()))); }

// Whether `window` is a window of this process on screen other than the
// main window: a dialog of any kind.
bool is_foreign(GtkWindow* window, GtkWindow* main) {
  return window != main && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
         gtk_widget_get_visible(GTK_WIDGET(window));
}

// Every such window now, by type name.
std::vector<std::string> foreign_windows(GtkWindow* main) {
  std::vector<std::string> names;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l; l = l->next)
    if (is_foreign(GTK_WINDOW(l->data), main)) names.emplace_back(G_OBJECT_TYPE_NAME(l->data));
  g_list_free(list);
  return names;
}

// Watches for dialogs while it lives: records each one and closes it, so that
// a dialog that runs a loop of its own cannot stall the test.
class DialogWatch {
 public:
  explicit DialogWatch(GtkWindow* main) : m_main(main) { m_source = g_timeout_add(50, &DialogWatch::tick, this); }
  ~DialogWatch() { g_source_remove(m_source); }
  const std::set<std::string>& seen() const { return m_seen; }

 private:
  static gboolean tick(gpointer self) {
    auto* watch = static_cast<DialogWatch*>(self);
    GList* list = gtk_window_list_toplevels();
    for (GList* l = list; l; l = l->next) {
      auto* window = GTK_WINDOW(l->data);
      if (!is_foreign(window, watch->m_main)) continue;
      watch->m_seen.insert(G_OBJECT_TYPE_NAME(window));
      if (GTK_IS_DIALOG(window)) gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
    }
    g_list_free(list);
    return G_SOURCE_CONTINUE;
  }
  GtkWindow* m_main;
  guint m_source = 0;
  std::set<std::string> m_seen;
};

std::string eval_text(ShellUnderTest& s, const std::string& script) {
  auto value = s.eval(script);
  return value ? *value : "<" + value.error().message + ">";
}

// --- Clipboard -------------------------------------------------------------------------

// What the clipboard offers in `target` to whoever reads it ("" for nothing).
std::string clipboard_offers(const char* target) {
  GtkSelectionData* data =
      gtk_clipboard_wait_for_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern(target, FALSE));
  if (!data) return {};
  const gint length = gtk_selection_data_get_length(data);
  std::string text = length > 0 ? std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                                              static_cast<std::size_t>(length))
                                : std::string();
  gtk_selection_data_free(data);
  return text;
}

// A page that writes a file list on the person's Ctrl+C hands other
// programs no local file: its list keeps only what names no local file,
// and the text it wrote stays as it is.
TEST(PageReach, APagesCopyOffersNoLocalFile) {
  LoopbackServer server;
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>copy</title><p>words</p><script>
  window.copies = 0;
  // The first copy puts local files among other addresses, the second
  // addresses alone.
  addEventListener('copy', (e) => {
    const list = copies === 0 ? 'file:///etc/passwd\r\nhttps://example.com/a\r\nFILE:/etc/shadow'
                              : 'https://example.com/kept';
    e.clipboardData.setData('text/uri-list', list);
    e.clipboardData.setData('text/plain', 'file:///etc/passwd as text');
    e.preventDefault();
    copies++;
  });
</script>)",
                                 {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    s.app().shell().native_webview("main")->focus();
    const unsigned long xid = x_window_id(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(s.webview()))));
    ASSERT_TRUE(press_keys(xid, "ctrl+c"));
    ASSERT_TRUE(wait_until([&] { return eval_text(s, "copies") == "1"; }));
    // The offer is read as another program reads it, until the page's own
    // write has been replaced. (The engine offers the page's lines run
    // together, so the other address goes with the files.)
    std::string list;
    EXPECT_TRUE(wait_until(
        [&] {
          list = clipboard_offers("text/uri-list");
          return list.find("file:") == std::string::npos && list.find("FILE:") == std::string::npos;
        },
        5s))
        << list;
    EXPECT_EQ(clipboard_offers("text/plain"), "file:///etc/passwd as text");
    // Addresses that name no local file are offered as the page wrote them.
    ASSERT_TRUE(press_keys(xid, "ctrl+c"));
    ASSERT_TRUE(wait_until([&] { return eval_text(s, "copies") == "2"; }));
    EXPECT_TRUE(wait_until([&] { return clipboard_offers("text/uri-list") == "https://example.com/kept"; }, 5s))
        << clipboard_offers("text/uri-list");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// --- Print ---------------------------------------------------------------------------

// The bridge refuses the main frame's print; a frame of any origin, and a
// print function borrowed from a frame, are refused the same way: no dialog.
TEST(PageReach, PrintingIsRefusedInEveryFrameWithoutADialog) {
  LoopbackServer other;
  other.route("/frame", HttpResponse{200,
                                     "text/html",
                                     "<!doctype html><title>frame</title><script>window.print(); "
                                     "parent.postMessage('frame printed', '*');</script>",
                                     {}});
  LoopbackServer server;
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 "<!doctype html><title>page</title><script>window.log = [];"
                                 "addEventListener('message', e => log.push(e.data));</script>"
                                 "<iframe id=same srcdoc='<p>same'></iframe>"
                                 "<iframe id=cross src='" +
                                     other.url("/frame") + "'></iframe>",
                                 {}});
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(shell.run([&](ShellUnderTest& s) {
    DialogWatch watch(main_window(s));
    ASSERT_TRUE(wait_until([&] { return eval_text(s, "log.includes('frame printed')") == "true"; }));
    // The main frame's own print is the bridge's and is refused with its message.
    auto own = s.eval_async("try { await window.print(); return 'printed'; } catch (e) { return String(e); }");
    ASSERT_TRUE(own.ok()) << own.error().message;
    EXPECT_EQ(*own, "\"Command plugin:webview|print not allowed by ACL\"");
    // Borrowed from a frame, on the frame and on the main window.
    EXPECT_EQ(eval_text(s, "document.getElementById('same').contentWindow.print(); 1"), "1");
    EXPECT_EQ(eval_text(s, "document.getElementById('same').contentWindow.print.call(window); 1"), "1");
    pump_for(1500ms);
    EXPECT_TRUE(watch.seen().empty()) << *watch.seen().begin();
    s.close_main();
  }),
            0);
}

// --- Full screen and storage access --------------------------------------------------

// A frame of another origin that asks for storage access (which, granted,
// hands it a user activation) and then for the whole screen: at load, and
// again 0.6 s after the person left full screen (the frame of the other
// site only). A click on its left half
// asks for storage access, on its right half for the whole screen.
const char* const kGreedyFrame = R"(<!doctype html><title>frame</title>
<style>html, body { margin: 0; height: 100%; background: #c00; }</style>
<script>
  const name = location.hostname === 'localhost' ? 'other site' : 'same site';
  const post = m => parent.postMessage(name + ' ' + m, '*');
  const access = () => document.requestStorageAccess().then(() => 'granted', () => 'refused');
  const screen = () => document.documentElement.requestFullscreen().then(() => 'entered', () => 'refused');
  async function attempt(tag) {
    const a = await access();
    post(tag + ' access:' + a + ' screen:' + await screen());
  }
  attempt('load');
  document.addEventListener('click', async e => {
    if (e.clientX < 200) post('click access:' + await access());
    else post('click screen:' + await screen());
  });
  document.addEventListener('fullscreenchange', () => {
    if (document.fullscreenElement) return;
    post('left');
    if (name === 'other site') setTimeout(() => attempt('again'), 600);
  });
</script>)";

// The same server under another site's name: "localhost" for 127.0.0.1.
std::string other_site(std::string url) { return url.replace(url.find("127.0.0.1"), 9, "localhost"); }

// Full screen needs a window manager to take effect.
TEST(WithWindowManager, AFrameTakesTheScreenOnlyOnThePersonsGesture) {
  LoopbackServer other;
  other.route("/frame", HttpResponse{200, "text/html", kGreedyFrame, {}});
  LoopbackServer server;
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 "<!doctype html><title>page</title><style>body{margin:0;display:flex}"
                                 "iframe{border:0;width:400px;height:300px}</style>"
                                 "<script>window.log = []; addEventListener('message', e => log.push(e.data));</script>"
                                 "<iframe allow='fullscreen' src='" +
                                     other.url("/frame") +
                                     "'></iframe>"
                                     "<iframe allow='fullscreen' src='" +
                                     other_site(other.url("/frame")) + "'></iframe>",
                                 {}});
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(shell.run([&](ShellUnderTest& s) {
    auto logged = [&](const std::string& entry) {
      return wait_until([&] { return eval_text(s, "log.includes('" + entry + "')") == "true"; }, 15s);
    };
    auto full_screen = [&] {
      GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(main_window(s)));
      return window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    };
    bool ever_full_screen = false;
    const guint watch = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto* check = static_cast<std::function<void()>*>(data);
          (*check)();
          return G_SOURCE_CONTINUE;
        },
        new std::function<void()>([&] { ever_full_screen = ever_full_screen || full_screen(); }));
    // A real click on the view at (x, y). Nothing is evaluated in the page
    // until it is over: an evaluation between press and release ends the
    // page's activation.
    auto click = [&](int x, int y) {
      int ox = 0, oy = 0;
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(s.webview())), &ox, &oy);
      GtkAllocation allocation{};
      gtk_widget_get_allocation(GTK_WIDGET(s.webview()), &allocation);
      if (!gtk_widget_get_has_window(GTK_WIDGET(s.webview()))) ox += allocation.x, oy += allocation.y;
      run_command("xdotool mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y) + " click 1");
      pump_for(1s);
    };

    // Without the person the screen stays the page's window. (A frame of the
    // page's own site gets storage access as the engine grants it, and with
    // it an activation; the page's own element may flash inside the window.)
    ASSERT_TRUE(logged("other site load access:refused screen:refused")) << eval_text(s, "log");
    ASSERT_TRUE(wait_until([&] { return eval_text(s, "log.some(e => e.startsWith('same site load'))") == "true"; }));
    pump_for(1s);
    EXPECT_FALSE(ever_full_screen);
    EXPECT_EQ(eval_text(s, "String(document.fullscreenElement)"), "\"null\"");

    // A frame of another site asks for storage access on the person's click:
    // refused without a question.
    click(550, 150);
    EXPECT_TRUE(logged("other site click access:refused")) << eval_text(s, "log");

    // The person clicks where the frame asks for the whole screen: it gets it.
    click(700, 150);
    ASSERT_TRUE(logged("other site click screen:entered")) << eval_text(s, "log");
    ASSERT_TRUE(wait_until(full_screen));

    // The person leaves with Escape; 0.6 s later the frames ask again, in vain.
    ASSERT_EQ(eval_text(s, "(log.length = 0, true)"), "true");
    run_command("xdotool key Escape");
    ASSERT_TRUE(logged("other site left")) << eval_text(s, "log");
    ASSERT_TRUE(wait_until([&] { return !full_screen(); }));
    ever_full_screen = false;
    ASSERT_TRUE(logged("other site again access:refused screen:refused")) << eval_text(s, "log");
    pump_for(1s);
    EXPECT_FALSE(full_screen());
    EXPECT_FALSE(ever_full_screen) << eval_text(s, "log");
    g_source_remove(watch);
    s.close_main();
  }),
            0);
}

// --- Signals while a question is open ------------------------------------------------

// The camera question, open when the signal comes: the program ends with 0.
TEST(PageReach, ASignalEndsTheProgramWhileTheCameraQuestionIsOpen) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>page</title><p>page", {}});
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(shell.run([&](ShellUnderTest& s) {
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(s.webview()), TRUE);
    (void)s.eval("navigator.mediaDevices.getUserMedia({video: true}).catch(() => {}); 0");
    ASSERT_TRUE(wait_until([&] { return !foreign_windows(main_window(s)).empty(); }));
    std::raise(SIGTERM);
  }),
            0);
}

// The real program with a question open, and each of the signals that ask it
// to end: it ends with 0 and leaves nothing running.
TEST(PageReach, TheSignalsEndTheProgramWhateverQuestionIsOpen) {
  LoopbackServer server;
  server.route("/picker", HttpResponse{200,
                                       "text/html",
                                       "<!doctype html><title>picker</title><style>body{margin:0}</style>"
                                       "<input type=file style='width:400px;height:300px'>",
                                       {}});
  for (const char* kind : {"alert", "confirm", "prompt"})
    server.route(std::string("/") + kind,
                 HttpResponse{200,
                              "text/html",
                              std::string("<!doctype html><title>dialog</title><script>setTimeout(() => ") + kind +
                                  "('a question'), 300)</script>",
                              {}});
  server.route(
      "/notes",
      HttpResponse{200,
                   "text/html",
                   "<!doctype html><title>notes</title>"
                   "<textarea autofocus oninput=\"fetch('/typed')\"></textarea><script>"
                   "addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; })</script>",
                   {}});
  server.route("/hang", HttpResponse{200,
                                     "text/html",
                                     "<!doctype html><title>hang</title><script>"
                                     "setTimeout(() => { for (;;) {} }, 300)</script>",
                                     {}});
  struct Case {
    std::string path;
    std::string stall;           // KELMORA_TESTHOST_STALL
    std::string click;           // clicks the window here (window coordinates) once it is shown
    std::string question_title;  // the window the question opens; empty: none of its own
    int signal;
    // The key that closes or quits, pressed once the page has heard the
    // person type in it.
    std::string keys = {};
  };
  const std::vector<Case> cases = {
      {"/picker", "", "150 150", "*", SIGTERM},
      {"/alert", "", "", "", SIGINT},
      {"/confirm", "", "", "", SIGHUP},
      {"/prompt", "", "", "", SIGTERM},
      {"/hang", "", "150 150", "KELMORA is not responding", SIGINT},
      // A dialog with a loop of its own, as the engine's print dialog has.
      {"/alert", "dialog", "", "stalled", SIGHUP},
      // A loop nothing on screen ends: the process still goes.
      {"/alert", "loop", "", "", SIGTERM},
      // The question before a page with unsaved changes is closed (titles
      // are matched as patterns).
      {"/notes", "", "", "Leave KELMORA[?]", SIGHUP, "ctrl+q"},
      {"/notes", "", "", "Leave KELMORA[?]", SIGTERM, "ctrl+w"},
      // The same question before a reload the person asked for.
      {"/notes", "", "", "Reload KELMORA[?]", SIGINT, "F5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.stall + " signal " + std::to_string(c.signal));
    std::vector<std::string> env;
    if (!c.stall.empty()) env.push_back("KELMORA_TESTHOST_STALL=" + c.stall);
    ChildProcess child({testhost_path(), server.url(c.path)}, env);
    auto main = find_window("KELMORA", child.pid());
    ASSERT_TRUE(main) << child.stderr_text();
    pump_for(1500ms);
    if (c.path == "/hang") {
      // The engine finds the page hung only while input waits on it. On a
      // slow machine the page may start to hang only after the first input
      // was answered, so the input comes again until the question shows.
      bool asked = false;
      for (int round = 0; round < 15 && !asked; ++round) {
        run_command("xdotool mousemove --window " + *main + " " + c.click + " click 1");
        run_command("xdotool windowfocus " + *main + " key a");
        asked = find_window(c.question_title, child.pid(), 2s).has_value();
      }
      EXPECT_TRUE(asked) << child.stderr_text();
    } else {
      if (!c.click.empty()) run_command("xdotool mousemove --window " + *main + " " + c.click + " click 1");
      if (!c.keys.empty()) {
        // Typed until this page tells the server it heard it.
        const auto typed = [&] {
          const auto& seen = server.requests();
          return std::count_if(seen.begin(), seen.end(), [](const HttpRequest& r) { return r.path == "/typed"; });
        };
        const auto before = typed();
        const auto heard = [&] { return typed() > before; };
        for (int round = 0; round < 20 && !heard(); ++round) {
          run_command("xdotool windowfocus --sync " + *main + " key h");
          wait_until(heard, 1s);
        }
        EXPECT_TRUE(heard());
        run_command("xdotool windowfocus --sync " + *main + " key " + c.keys);
      }
      if (c.question_title == "*") {
        // Any second window of the program: the file chooser.
        EXPECT_TRUE(wait_until([&] {
          const auto [status, out] =
              run_command("xdotool search --onlyvisible --pid " + std::to_string(child.pid()) + " --name '.*'");
          return status == 0 && std::count(out.begin(), out.end(), '\n') >= 2;
        }));
      } else if (!c.question_title.empty()) {
        EXPECT_TRUE(find_window(c.question_title, child.pid(), 20s)) << child.stderr_text();
      } else {
        pump_for(1000ms);
      }
    }
    child.signal(c.signal);
    EXPECT_EQ(child.wait_exit(10s), 0) << child.stderr_text();
  }
}

}  // namespace
}  // namespace kelmora::test
