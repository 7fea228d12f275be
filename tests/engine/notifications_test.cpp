// A page's notifications in the real engine, delivered to a notification
// service of the test's own on a private session bus: the shell's question,
// the answer kept across a restart, plain text, click, close(), tags, the
// window's attention hint; withdrawals and replacements that wait for the
// service's answer; the flood bound, and the end of the program (the program
// itself as a child process); the same through the notification portal. And
// the find bar, driven by real key presses.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "common/temp_dir.hpp"
#include "config/app_config.hpp"
#include "engine/support/bridge_tap.hpp"
#include "engine/support/harness.hpp"
#include "engine/support/menu_helpers.hpp"
#include "engine/support/notification_server.hpp"
#include "engine/support/private_bus.hpp"
#include "shell/notifications.hpp"

namespace kelmora::test {
namespace {

using shell::notifications::FloodGate;

// The website data folder of the program, under the test's own data home.
std::filesystem::path data_folder() {
  return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / std::string(config::kIdentifier);
}
std::filesystem::path answers_file() {
  return data_folder() / std::string(shell::notifications::PermissionStore::kFileName);
}

void keep_answer(const std::string& origin, const char* answer) {
  std::filesystem::create_directories(data_folder());
  std::ofstream(answers_file()) << R"({"kind": "kelmora notification permissions", "version": 1, "origins": {")"
                                << origin << R"(": ")" << answer << R"("}})";
}

// A session bus of the test's own with a notification service on it.
struct Desktop {
  explicit Desktop(NotificationServer::Options options = {}) : server(bus.address(), options) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
  }
  PrivateBus bus;
  NotificationServer server;
};

GtkWindow* main_window(ShellUnderTest& s) { return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(s.webview()))); }

// The question dialog on screen over `parent`, if any.
GtkWidget* question_dialog(GtkWindow* parent) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        gtk_window_get_transient_for(GTK_WINDOW(l->data)) == parent)
      found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

std::string dialog_text(GtkWidget* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// The labels of the deny and allow buttons, where each has an underlined
// letter.
std::vector<std::string> button_labels(GtkWidget* dialog) {
  std::vector<std::string> labels;
  for (int response : {GTK_RESPONSE_REJECT, GTK_RESPONSE_ACCEPT}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    if (button && gtk_button_get_use_underline(GTK_BUTTON(button)))
      labels.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
  }
  return labels;
}

constexpr const char* kPage = R"(<!doctype html><title>chat</title><body>
<script>
window.answers = [];
window.events = [];
function ask() { Notification.requestPermission().then(p => answers.push(p)); }
async function state() {
  const q = await navigator.permissions.query({name: 'notifications'});
  return Notification.permission + ' ' + q.state;
}
</script>)";

TEST(EngineNotifications, TheQuestionIsAskedOnceAndItsAnswerHoldsAfterARestart) {
  Desktop desktop;
  ASSERT_TRUE(wait_until([&] { return desktop.server.ready(); }));
  ::setenv("LANGUAGE", "en", 1);
  LoopbackServer server;
  // The page asks at load, without the person's gesture, as many
  // applications do at every start.
  const std::string at_load = R"(<script>
window.atLoad = Notification.requestPermission().then(p => p + ' ' + Notification.permission);
</script>)";
  server.route("/", HttpResponse{200, "text/html", std::string(kPage) + at_load, {}});
  // Reports what the page sees after a restart, and makes a notification.
  server.route("/again", HttpResponse{200,
                                      "text/html",
                                      std::string(kPage) + at_load + R"(<script>
atLoad.then(a => state().then(s => fetch('/report?' + encodeURIComponent(a + ', ' + s))));
new Notification('after the restart');
</script>)",
                                      {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    GtkWindow* main = main_window(s);
    // Not yet answered, asked without a gesture: no question, and the site
    // stays undecided (the engine's answer to the request itself is
    // "denied").
    EXPECT_EQ(*s.eval_async("return await atLoad;"), "\"denied default\"");
    EXPECT_EQ(question_dialog(main), nullptr);
    EXPECT_EQ(*s.eval_async("return await state();"), "\"default prompt\"");

    // Two requests while the question is open: one question.
    ASSERT_TRUE(s.eval("ask(); ask(); true"));
    ASSERT_TRUE(wait_until([&] { return question_dialog(main) != nullptr; }));
    GtkWidget* dialog = question_dialog(main);
    EXPECT_EQ(dialog_text(dialog), server.origin() + " wants to show notifications");
    EXPECT_EQ(button_labels(dialog), (std::vector<std::string>{"_Don't Allow", "_Allow"}));
    // Escape decides nothing: nothing is kept and the page may ask again.
    // For the rest of the run the engine holds it as refused, and every
    // way the page has of asking says so.
    ASSERT_TRUE(press_keys(x_window_id(GTK_WINDOW(dialog)), "Escape"));
    ASSERT_TRUE(wait_until([&] { return *s.eval("answers.length") == "2"; }));
    EXPECT_EQ(*s.eval("answers.join()"), "\"denied,denied\"");
    EXPECT_EQ(*s.eval_async("return await state();"), "\"denied denied\"");
    EXPECT_FALSE(std::filesystem::exists(answers_file()));

    // Asked again; Alt+A allows.
    ASSERT_TRUE(s.eval("ask(); true"));
    ASSERT_TRUE(wait_until([&] { return question_dialog(main) != nullptr; }));
    ASSERT_TRUE(press_keys(x_window_id(GTK_WINDOW(question_dialog(main))), "alt+a"));
    ASSERT_TRUE(wait_until([&] { return *s.eval("answers.length") == "3"; }));
    EXPECT_EQ(*s.eval("answers[2]"), "\"granted\"");
    EXPECT_EQ(*s.eval_async("return await state();"), "\"granted granted\"");
    EXPECT_TRUE(std::filesystem::exists(answers_file()));
    // Allowed: no more questions.
    ASSERT_TRUE(s.eval("ask(); true"));
    ASSERT_TRUE(wait_until([&] { return *s.eval("answers.length") == "4"; }));
    EXPECT_EQ(*s.eval("answers[3]"), "\"granted\"");
    EXPECT_EQ(question_dialog(main), nullptr);
    s.close_main();
  });
  ASSERT_EQ(status, 0);

  // The real program, started again on the same website data: the page
  // knows at once, its question at load without a gesture gets the answer
  // the person gave, and its notification reaches the desktop.
  Desktop later;  // a bus of its own: this process still holds the name on the first
  ASSERT_TRUE(wait_until([&] { return later.server.ready(); }));
  ChildProcess again({testhost_path(), server.url("/again")}, {"DBUS_SESSION_BUS_ADDRESS=" + later.bus.address()});
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& r : server.requests())
          if (r.path == "/report") return true;
        return false;
      },
      30s))
      << again.stderr_text();
  for (const auto& r : server.requests())
    if (r.path == "/report") {
      EXPECT_EQ(r.query, "granted%20granted%2C%20granted%20granted");
    }
  ASSERT_TRUE(wait_until([&] { return !later.server.notices().empty(); }));
  EXPECT_EQ(later.server.notices().back().summary, "after the restart");
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait_exit(), 0);
}

// Where `widget` is on the screen, in root coordinates.
GdkRectangle screen_box(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkRectangle box{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
  if (widget != top) gtk_widget_translate_coordinates(widget, top, 0, 0, &box.x, &box.y);
  box.x += origin_x;
  box.y += origin_y;
  return box;
}

bool inside(const GdkRectangle& inner, const GdkRectangle& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// A host made to mislead: a familiar name first, then three labels of 63
// letters, then the domain the site really is under; and credentials in the
// address. The question names the site by its end, without the credentials,
// and stays on the screen with both buttons. A site of an internationalised
// name is asked like any other and named in its ASCII form.
TEST(EngineNotifications, TheQuestionFitsTheScreenAndNamesTheRealSite) {
  Desktop desktop;
  ASSERT_TRUE(wait_until([&] { return desktop.server.ready(); }));
  ::setenv("LANGUAGE", "en", 1);
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", kPage, {}});
  server.route("/idn", HttpResponse{200, "text/html", kPage, {}});
  const std::string port = server.origin().substr(server.origin().rfind(':') + 1);
  const std::string end_label(63, 'c');
  const std::string host =
      "drevanta.com." + std::string(63, 'a') + "." + std::string(63, 'b') + "." + end_label + ".localhost";
  ShellUnderTest shell("http://user:pass@" + host + ":" + port + "/");
  const int status = shell.run([&](ShellUnderTest& s) {
    GtkWindow* main = main_window(s);
    ASSERT_EQ(*s.eval("location.hostname"), "\"" + host + "\"");
    ASSERT_TRUE(s.eval("ask(); true"));
    ASSERT_TRUE(wait_until([&] { return question_dialog(main) != nullptr; }));
    GtkWidget* dialog = question_dialog(main);
    EXPECT_EQ(dialog_text(dialog), "http://…." + end_label + ".localhost:" + port + " wants to show notifications");
    ASSERT_TRUE(
        wait_until([&] { return gtk_widget_get_mapped(dialog) && gtk_widget_get_allocated_width(dialog) > 1; }));
    pump_for(100ms);  // any second allocation after the texts have wrapped

    GdkRectangle screen{};
    gdk_monitor_get_geometry(
        gdk_display_get_monitor_at_window(gtk_widget_get_display(dialog), gtk_widget_get_window(dialog)), &screen);
    const GdkRectangle box = screen_box(dialog);
    EXPECT_TRUE(inside(box, screen)) << "dialog at " << box.x << "," << box.y << " " << box.width << "x" << box.height
                                     << " on a screen of " << screen.width << "x" << screen.height;
    for (int response : {GTK_RESPONSE_REJECT, GTK_RESPONSE_ACCEPT}) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
      ASSERT_TRUE(button && gtk_widget_get_mapped(button)) << response;
      int minimum = 0;
      gtk_widget_get_preferred_width(button, &minimum, nullptr);
      EXPECT_GE(gtk_widget_get_allocated_width(button), minimum) << response;
      EXPECT_TRUE(inside(screen_box(button), box)) << response;
    }
    ASSERT_TRUE(press_keys(x_window_id(GTK_WINDOW(dialog)), "Escape"));
    ASSERT_TRUE(wait_until([&] { return *s.eval("answers.length") == "1"; }));

    // Written in Unicode, the engine makes it ASCII; asked, and allowed.
    webkit_web_view_load_uri(s.webview(), ("http://bücher.localhost:" + port + "/idn").c_str());
    ASSERT_TRUE(wait_until([&] {
      for (const auto& r : server.requests())
        if (r.path == "/idn") return true;
      return false;
    }));
    ASSERT_TRUE(s.wait_for_load());
    ASSERT_EQ(*s.eval("location.hostname"), "\"xn--bcher-kva.localhost\"");
    ASSERT_TRUE(s.eval("ask(); true"));
    ASSERT_TRUE(wait_until([&] { return question_dialog(main) != nullptr; }));
    EXPECT_EQ(dialog_text(question_dialog(main)),
              "http://xn--bcher-kva.localhost:" + port + " wants to show notifications");
    ASSERT_TRUE(press_keys(x_window_id(GTK_WINDOW(question_dialog(main))), "alt+a"));
    ASSERT_TRUE(wait_until([&] { return *s.eval("answers.length") == "1"; }));
    EXPECT_EQ(*s.eval("answers[0]"), "\"granted\"");
    s.close_main();
  });
  ASSERT_EQ(status, 0);
  std::ifstream kept(answers_file());
  EXPECT_NE(
      std::string(std::istreambuf_iterator<char>(kept), {}).find("\"http://xn--bcher-kva.localhost:" + port + "\""),
      std::string::npos);
}

// What stands at the store's name before the program starts: a FIFO that
// nobody writes (it once held the start in open(), deaf to every signal,
// with the data folder's lock held) and a link to a store elsewhere that
// allows the site (it was followed). Each is ignored with one line: the
// page loads and is not allowed, and SIGTERM ends the program.
TEST(EngineNotifications, AStoreThatIsAFifoOrALinkIsIgnoredAtStart) {
  LoopbackServer server;
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 std::string(kPage) + R"(<script>
state().then(s => fetch('/report?' + encodeURIComponent(s)));
</script>)",
                                 {}});
  test::TempDir outside;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"FIFO", [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "the file is not a regular file"},
      {"link to a store that allows the site",
       [&](const std::filesystem::path& at) {
         std::ofstream(outside.path() / "allowing.json")
             << R"({"kind": "kelmora notification permissions", "version": 1, "origins": {")" << server.origin()
             << R"(": "allow"}})";
         std::filesystem::create_symlink(outside.path() / "allowing.json", at);
       },
       "the file is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data_folder());
    std::filesystem::create_directories(data_folder());
    c.make(answers_file());
    Desktop desktop;
    ASSERT_TRUE(wait_until([&] { return desktop.server.ready(); }));
    auto reports = [&] {
      std::vector<std::string> found;
      for (const auto& r : server.requests())
        if (r.path == "/report") found.push_back(r.query);
      return found;
    };
    const std::size_t before = reports().size();
    ChildProcess program({testhost_path(), server.url("/")}, {"DBUS_SESSION_BUS_ADDRESS=" + desktop.bus.address()});
    ASSERT_TRUE(wait_until([&] { return reports().size() > before; }, 30s)) << program.stderr_text();
    EXPECT_EQ(reports().back(), "default%20prompt");
    EXPECT_NE(program.stderr_text().find(": ignoring " + answers_file().string() + ": " + c.problem + "\n"),
              std::string::npos)
        << program.stderr_text();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
  }
}

TEST(EngineNotifications, ARefusedSiteAndAnotherSitesFrameAreNeverAsked) {
  Desktop desktop;
  LoopbackServer server;
  keep_answer(server.origin(), "deny");
  server.route("/", HttpResponse{200, "text/html", kPage, {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    // The engine is handed the refusal at start, and the shell answers its
    // permissions query "denied" for the site. Still the engine shows the
    // page "default" (and the query "prompt") until the page has asked in
    // this web view: it turns a refusal into "not yet asked" for a site that
    // has not asked there, whatever it was handed. Once asked, it is
    // "denied" at once, also from the first script of later loads.
    ASSERT_TRUE(s.eval("ask(); true"));
    ASSERT_TRUE(wait_until([&] { return *s.eval("answers.length") == "1"; }));
    EXPECT_EQ(*s.eval("answers[0]"), "\"denied\"");
    EXPECT_EQ(*s.eval_async("return await state();"), "\"denied denied\"");
    EXPECT_EQ(question_dialog(main_window(s)), nullptr);
    // Nothing reaches the desktop from a refused site.
    ASSERT_TRUE(
        s.eval_async("const n = new Notification('no'); await new Promise(r => { n.onclose = r; n.onerror = r; "
                     "n.onshow = r; setTimeout(r, 0); }); return true;"));
    s.close_main();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(desktop.server.notices().empty());
}

TEST(EngineNotifications, AFrameOfAnotherSiteIsRefusedWithoutAQuestion) {
  Desktop desktop;
  LoopbackServer server;
  // The frame is on "localhost", the page on 127.0.0.1: two sites.
  const std::string frame_url = "http://localhost:" + server.origin().substr(server.origin().rfind(':') + 1) + "/frame";
  server.route("/",
               HttpResponse{200, "text/html", std::string(kPage) + "<iframe src='" + frame_url + "'></iframe>", {}});
  server.route("/frame", HttpResponse{200,
                                      "text/html",
                                      "<!doctype html><script>Notification.requestPermission().then(p => "
                                      "fetch('/frame-answer?' + p + ' ' + Notification.permission));</script>",
                                      {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    ASSERT_TRUE(wait_until([&] {
      for (const auto& r : server.requests())
        if (r.path == "/frame-answer") return true;
      return question_dialog(main_window(s)) != nullptr;
    }));
    EXPECT_EQ(question_dialog(main_window(s)), nullptr);
    for (const auto& r : server.requests())
      if (r.path == "/frame-answer") {
        // The engine refuses it itself and keeps nothing of it.
        EXPECT_EQ(r.query.substr(0, 6), "denied") << r.query;
      }
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// What a frame reads of its site's notification answer agrees both ways it
// can look, in a frame of the allowed site, of another site, of no site
// (sandboxed, data:).
TEST(EngineNotifications, EveryFrameReadsTheSameAnswerBothWays) {
  Desktop desktop;
  LoopbackServer server;
  keep_answer(server.origin(), "allow");
  const std::string other = "http://localhost:" + server.origin().substr(server.origin().rfind(':') + 1) + "/frame";
  // Each frame answers a message with what it reads.
  const std::string look = R"(<script>
window.look = async () => Notification.permission + ' ' +
  (await navigator.permissions.query({ name: 'notifications' })).state;
if (parent !== window) addEventListener('message', async () => parent.postMessage(await look(), '*'));
</script>)";
  std::unique_ptr<gchar, decltype(&g_free)> data_frame(g_uri_escape_string(look.c_str(), nullptr, false), &g_free);
  server.route("/frame", HttpResponse{200, "text/html", "<!doctype html>" + look, {}});
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 "<!doctype html>" + look + "<iframe src='/frame'></iframe><iframe src='" + other +
                                     "'></iframe><iframe sandbox='allow-scripts' src='/frame'></iframe>"
                                     "<iframe src='data:text/html," +
                                     std::string(data_frame.get()) + "'></iframe>",
                                 {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    // Each frame is asked through a message, the only way into the frames of
    // no site.
    const auto seen = s.eval_async(R"(
      const answers = [await look()];
      for (let i = 0; i < frames.length; i++) {
        answers.push(await new Promise((resolve) => {
          addEventListener('message', (e) => resolve(e.data), { once: true });
          frames[i].postMessage('look', '*');
        }));
      }
      return answers;)");
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    const auto answers = nlohmann::json::parse(*seen);
    ASSERT_EQ(answers.size(), 5u) << answers.dump();
    for (const auto& answer : answers) {
      const std::string both = answer.get<std::string>();
      EXPECT_TRUE(both == "granted granted" || both == "default prompt" || both == "denied denied") << both;
    }
    EXPECT_EQ(answers[0], "granted granted");  // the allowed site
    EXPECT_EQ(answers[3], "default prompt");   // the sandboxed frame: no site
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

TEST(EngineNotifications, PlainTextClickCloseTagAndAttention) {
  Desktop desktop;
  ASSERT_TRUE(wait_until([&] { return desktop.server.ready(); }));
  LoopbackServer server;
  keep_answer(server.origin(), "allow");
  server.route("/", HttpResponse{200, "text/html", kPage, {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    GtkWindow* main = main_window(s);
    EXPECT_EQ(*s.eval("Notification.permission"), "\"granted\"");
    ASSERT_TRUE(wait_until([&] { return gtk_window_is_active(main); }));
    // Another window takes the focus, as another application's would.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(other);
    gtk_window_present(GTK_WINDOW(other));
    ASSERT_TRUE(wait_until([&] { return !gtk_window_is_active(main); }));

    // Markup, links and images stay text.
    ASSERT_TRUE(s.eval(R"(window.first = new Notification('Hi <b>there</b>', {
        body: '<i>x</i> & <a href="https://example.com">link</a> <img src="file:///etc/passwd">'});
      first.onclick = () => events.push('click'); true)"));
    ASSERT_TRUE(wait_until([&] { return desktop.server.notices().size() == 1; }));
    const auto notice = desktop.server.notices()[0];
    EXPECT_EQ(notice.summary, "Hi <b>there</b>");
    EXPECT_EQ(notice.body,
              "&lt;i&gt;x&lt;/i&gt; &amp; &lt;a href=&quot;https://example.com&quot;&gt;link&lt;/a&gt; &lt;img "
              "src=&quot;file:///etc/passwd&quot;&gt;");
    EXPECT_EQ(notice.desktop_entry, std::string(config::kIdentifier));
    EXPECT_TRUE(gtk_window_get_urgency_hint(main));

    // A click: the page's handler runs, the window comes to the front and
    // stops asking for attention.
    desktop.server.click(notice.id);
    ASSERT_TRUE(wait_until([&] { return *s.eval("events.join()") == "\"click\""; }));
    EXPECT_TRUE(wait_until([&] { return gtk_window_is_active(main); }));
    EXPECT_FALSE(gtk_window_get_urgency_hint(main));

    // close() withdraws it from the desktop.
    ASSERT_TRUE(s.eval("window.second = new Notification('second'); true"));
    ASSERT_TRUE(wait_until([&] { return desktop.server.find("second") != nullptr; }));
    ASSERT_TRUE(s.eval("second.onclose = () => events.push('closed'); second.close(); true"));
    ASSERT_TRUE(wait_until([&] { return *s.eval("events.join()") == "\"click,closed\""; }));
    EXPECT_TRUE(wait_until([&] { return !desktop.server.find("second")->open; }));

    // A tag: the newer one takes the older one's place. The engine closes
    // the older one before it shows the newer one: it leaves the desktop.
    ASSERT_TRUE(s.eval("new Notification('older', {tag: 't'}); true"));
    ASSERT_TRUE(wait_until([&] { return desktop.server.find("older") != nullptr; }));
    ASSERT_TRUE(s.eval("new Notification('newer', {tag: 't'}); true"));
    ASSERT_TRUE(wait_until([&] { return desktop.server.find("newer") && !desktop.server.find("older")->open; }));
    EXPECT_EQ(desktop.server.open_count(), 1u);
    gtk_widget_destroy(other);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
  // What is still on the desktop leaves it with the program.
  EXPECT_TRUE(wait_until([&] { return desktop.server.open_count() == 0; }));
  EXPECT_EQ(desktop.server.capability_calls(), 1u);
}

TEST(EngineNotifications, AWithdrawalOrAReplacementWaitsForTheServicesAnswer) {
  // A busy service that does not read markup.
  Desktop desktop(NotificationServer::Options{false});
  ASSERT_TRUE(wait_until([&] { return desktop.server.ready(); }));
  LoopbackServer server;
  keep_answer(server.origin(), "allow");
  server.route("/", HttpResponse{200, "text/html", kPage, {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    desktop.server.hold();
    ASSERT_TRUE(s.eval(R"(window.gone = new Notification('gone');
      window.older = new Notification('older', {tag: 't'});
      new Notification('plain', {body: '<i>x</i> & y'});
      true)"));
    ASSERT_TRUE(wait_until([&] { return desktop.server.notices().size() == 3; }));
    // The page closes one, and replaces one by its tag (the engine closes
    // the older one first), while the service has not answered for them.
    ASSERT_TRUE(s.eval("gone.close(); new Notification('newer', {tag: 't'}); true"));
    // The shell's own replacement names the one it replaces.
    auto* view = shell.app().shell().native_webview("main");
    platform::DesktopNotification first{"seam", 0, "first version", "", ""};
    view->show_notification(first);
    ASSERT_TRUE(wait_until([&] { return desktop.server.find("first version") != nullptr; }));
    platform::DesktopNotification second{"seam", 0, "second version", "", ""};
    view->show_notification(second);
    ASSERT_TRUE(wait_until([&] { return desktop.server.find("newer") != nullptr; }));
    pump_for(200ms);
    // Nothing that has to name another went yet.
    EXPECT_EQ(desktop.server.find("second version"), nullptr);
    EXPECT_TRUE(desktop.server.closed_ids().empty());
    // Once the service has answered, the withdrawals and the replacement go.
    desktop.server.release();
    ASSERT_TRUE(wait_until([&] { return desktop.server.find("second version") && desktop.server.open_count() == 3; }));
    EXPECT_FALSE(desktop.server.find("gone")->open);
    EXPECT_FALSE(desktop.server.find("older")->open);
    EXPECT_EQ(desktop.server.find("second version")->replaces_id, desktop.server.find("first version")->id);
    EXPECT_FALSE(desktop.server.find("first version")->open);
    const std::vector<std::uint32_t> closed{desktop.server.find("gone")->id, desktop.server.find("older")->id};
    EXPECT_EQ(desktop.server.closed_ids(), closed);
    // Plain text to a service that does not read markup, under the
    // program's name and icon.
    EXPECT_EQ(desktop.server.find("plain")->body, "<i>x</i> & y");
    EXPECT_EQ(desktop.server.find("plain")->app_name, "KELMORA");
    EXPECT_EQ(desktop.server.find("plain")->app_icon, std::string(config::kIdentifier));
    s.close_main();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(wait_until([&] { return desktop.server.open_count() == 0; }));
  EXPECT_EQ(desktop.server.capability_calls(), 1u);
}

// The program as shipped, on a page of the test, on a bus of its own with a
// notification service.
// `hold`: the service holds its answers to Notify back from the start.
// `portal`: the program is asked to use the portals, and the bus has the
// notification portal in place of the service.
struct ProgramOnDesktop {
  explicit ProgramOnDesktop(const std::string& url, bool hold = false, bool portal = false)
      : server(bus.address(), {.portal = portal}) {
    EXPECT_TRUE(wait_until([&] { return server.ready(); }));
    if (hold) server.hold();
    std::vector<std::string> env{"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "NO_AT_BRIDGE=1"};
    if (portal) env.emplace_back("GTK_USE_PORTAL=1");
    program.emplace(std::vector<std::string>{testhost_path(), url}, std::move(env));
  }
  PrivateBus bus;
  NotificationServer server;
  std::optional<ChildProcess> program;
};

// The query of the first request to `path` the page made, if any.
std::optional<std::string> request_to(const LoopbackServer& server, const std::string& path) {
  for (const auto& r : server.requests())
    if (r.path == path) return r.query;
  return std::nullopt;
}

TEST(EngineNotifications, AFloodLeavesTheProgramResponsiveAndQuietAndTenOnTheDesktop) {
  LoopbackServer server;
  keep_answer(server.origin(), "allow");
  // 10,000 notifications in one loop; the page reports once all but those on
  // the desktop were closed, and a click.
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>flood</title><script>
let closed = 0;
for (let i = 0; i < 10000; i++) {
  const n = new Notification('flood ' + i);
  n.onclose = () => closed++;
  n.onclick = () => fetch('/clicked?' + i);
}
const report = () => closed >= 10000 - 10 ? fetch('/flooded?' + closed) : setTimeout(report, 50);
report();
</script>)",
                                 {}});
  ProgramOnDesktop desktop(server.url("/"));
  ASSERT_TRUE(wait_until([&] { return request_to(server, "/flooded").has_value(); }, 60s))
      << desktop.program->stderr_text();
  // Every one that did not reach the desktop, and every one withdrawn from
  // it for a newer one, is closed at the page; ten stay.
  EXPECT_EQ(*request_to(server, "/flooded"), "9990");
  EXPECT_LE(desktop.server.notices().size(), FloodGate::kBurst + 5);  // a few refills while it runs
  ASSERT_TRUE(wait_until([&] { return desktop.server.open_count() == FloodGate::kMaxShown; }))
      << desktop.server.open_count();
  // The program still answers the person: a click reaches the page.
  const auto last = desktop.server.notices().back();
  ASSERT_TRUE(last.open);
  desktop.server.click(last.id);
  ASSERT_TRUE(wait_until([&] { return request_to(server, "/clicked").has_value(); }));
  EXPECT_EQ(*request_to(server, "/clicked"), last.summary.substr(std::string("flood ").size()));
  // It ends as asked, takes its notifications with it and said nothing.
  desktop.program->signal(SIGTERM);
  EXPECT_EQ(desktop.program->wait_exit(), 0);
  EXPECT_TRUE(wait_until([&] { return desktop.server.open_count() == 0; })) << desktop.server.open_count();
  EXPECT_EQ(meaningful_lines(desktop.program->stderr_text()), std::vector<std::string>{});
}

// The engine would show a service worker's notifications itself, past the
// shell's rules: for an allowed site, a flood from its service worker and
// from its page through the registration reaches the desktop not at all, and
// the page learns it at once (there is no such call to make); the page's own
// notifications still go through.
TEST(EngineNotifications, AServiceWorkerCannotNotifyPastTheShell) {
  LoopbackServer server;
  keep_answer(server.origin(), "allow");
  server.route("/sw.js", HttpResponse{200,
                                      "text/javascript",
                                      R"(
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (e) => e.waitUntil(clients.claim()));
self.addEventListener('message', (e) => e.waitUntil((async () => {
  let outcome;
  try {
    const shown = [];
    for (let i = 0; i < 2000; i++)
      shown.push(self.registration.showNotification('sw ' + i + ' ' + 'x'.repeat(300), { body: '<b>b</b>'.repeat(300) }));
    await Promise.all(shown);
    outcome = 'shown';
  } catch (error) {
    outcome = error.name;
  }
  e.source.postMessage(outcome);
})()));
)",
                                      {}});
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>worker</title><script>
(async () => {
  const registration = await navigator.serviceWorker.register('/sw.js');
  const worker = (await navigator.serviceWorker.ready).active;
  const fromWorker = await new Promise((resolve) => {
    navigator.serviceWorker.addEventListener('message', (e) => resolve(e.data));
    worker.postMessage('flood');
  });
  let fromPage;
  try {
    await registration.showNotification('through the registration');
    fromPage = 'shown';
  } catch (error) {
    fromPage = error.name;
  }
  new Notification('from the page');
  fetch('/outcome?' + Notification.permission + ',' + fromWorker + ',' + fromPage);
})();
</script>)",
                                 {}});
  ProgramOnDesktop desktop(server.url("/"));
  ASSERT_TRUE(wait_until([&] { return request_to(server, "/outcome").has_value(); }, 30s))
      << desktop.program->stderr_text();
  EXPECT_EQ(*request_to(server, "/outcome"), "granted,TypeError,TypeError");
  ASSERT_TRUE(wait_until([&] { return !desktop.server.notices().empty(); }));
  pump_for(1s);  // anything the engine would show by itself has arrived by now
  ASSERT_EQ(desktop.server.notices().size(), 1u);
  EXPECT_EQ(desktop.server.notices()[0].summary, "from the page");
  desktop.program->signal(SIGTERM);
  EXPECT_EQ(desktop.program->wait_exit(), 0);
  EXPECT_TRUE(wait_until([&] { return desktop.server.open_count() == 0; })) << desktop.server.open_count();
}

TEST(EngineNotifications, AtTheEndWithdrawalsWaitBrieflyForTheServicesAnswer) {
  LoopbackServer server;
  keep_answer(server.origin(), "allow");
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>end</title><script>
new Notification('a');
new Notification('b', {tag: 't'});
new Notification('c', {tag: 't'});
</script>)",
                                 {}});
  // The engine closes 'b' for 'c'. Whether 'b' was sent before that depends
  // on how soon the service's capabilities came; either way its withdrawal
  // waits for the service's answer, as does every id of what was sent.
  {
    // The service answers only once the program was asked to end: what it
    // had shown still leaves.
    ProgramOnDesktop desktop(server.url("/"), true);
    ASSERT_TRUE(wait_until([&] { return desktop.server.notices().size() >= 2; }, 30s))
        << desktop.program->stderr_text();
    desktop.program->signal(SIGTERM);
    desktop.server.release();
    EXPECT_EQ(desktop.program->wait_exit(), 0);
    EXPECT_TRUE(wait_until([&] { return desktop.server.open_count() == 0; })) << desktop.server.open_count();
  }
  {
    // A service that never answers does not keep the program from ending.
    ProgramOnDesktop desktop(server.url("/"), true);
    ASSERT_TRUE(wait_until([&] { return desktop.server.notices().size() >= 2; }, 30s))
        << desktop.program->stderr_text();
    desktop.program->signal(SIGTERM);
    EXPECT_EQ(desktop.program->wait_exit(), 0);
  }
}

TEST(EngineNotifications, ThroughThePortalPlainTextClickCloseAndTheEnd) {
  LoopbackServer server;
  keep_answer(server.origin(), "allow");
  // Three notifications; a click on the first closes the second at the page.
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>portal</title><script>
const first = new Notification('Hi <b>there</b>', {body: '<i>x</i> & <a href="https://example.com">link</a>'});
const second = new Notification('second');
const kept = new Notification('still shown');
first.onclick = () => { second.close(); fetch('/clicked?first'); };
kept.onclick = () => fetch('/clicked?kept');
</script>)",
                                 {}});
  ProgramOnDesktop desktop(server.url("/"), false, true);
  auto& portal = desktop.server;
  ASSERT_TRUE(wait_until([&] { return portal.find("still shown") != nullptr; }, 30s)) << desktop.program->stderr_text();
  ASSERT_EQ(portal.notices().size(), 3u);
  // The portal reads plain text: the page's text as it is.
  const auto first = *portal.find("Hi <b>there</b>");
  EXPECT_EQ(first.body, R"(<i>x</i> & <a href="https://example.com">link</a>)");
  const auto second = *portal.find("second");
  const auto kept = *portal.find("still shown");
  EXPECT_NE(first.key, second.key);
  EXPECT_NE(second.key, kept.key);
  // A click is the default action with the notification's own target.
  EXPECT_EQ(first.default_action, "app.kelmora-notification-clicked");
  EXPECT_EQ(first.default_target, first.key);

  // A click signalled by another than the portal is not heard.
  NotificationServer impostor(desktop.bus.address(), {.portal = true});
  impostor.click(kept);
  // The portal's click reaches the page; its handler closes the second,
  // which leaves the portal by its id. The clicked one is withdrawn too.
  portal.click(first);
  ASSERT_TRUE(wait_until([&] { return request_to(server, "/clicked").has_value(); })) << desktop.program->stderr_text();
  ASSERT_TRUE(wait_until([&] { return !portal.find("second")->open; })) << desktop.program->stderr_text();
  EXPECT_TRUE(wait_until([&] { return !portal.find("Hi <b>there</b>")->open; }));
  EXPECT_EQ(*request_to(server, "/clicked"), "first");
  EXPECT_TRUE(portal.find("still shown")->open);

  // It ends as asked and takes what is still shown with it.
  desktop.program->signal(SIGTERM);
  EXPECT_EQ(desktop.program->wait_exit(), 0);
  EXPECT_TRUE(wait_until([&] { return !portal.find("still shown")->open; }));
  auto removed = portal.removed_keys();
  std::sort(removed.begin(), removed.end());
  auto expected = std::vector<std::string>{first.key, second.key, kept.key};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  EXPECT_EQ(meaningful_lines(desktop.program->stderr_text()), std::vector<std::string>{});
}

// --- Find in the page// --- Find in the page -----------------------------------------------------------

GtkWidget* find_bar(GtkWindow* window) {
  std::function<GtkWidget*(GtkWidget*)> search = [&](GtkWidget* w) -> GtkWidget* {
    if (g_strcmp0(gtk_widget_get_name(w), "kelmora-find-bar") == 0) return w;
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = children; l && !found; l = l->next) found = search(GTK_WIDGET(l->data));
    g_list_free(children);
    return found;
  };
  return search(GTK_WIDGET(window));
}

std::string label_in(GtkWidget* bar) {
  std::string text;
  GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* l = children; l; l = l->next)
    if (GTK_IS_LABEL(l->data)) text = gtk_label_get_text(GTK_LABEL(l->data));
  g_list_free(children);
  return text;
}

TEST(EngineFindBar, CtrlFFindsTextAndEscapeGivesThePageTheFocusBack) {
  ::setenv("LANGUAGE", "de", 1);
  LoopbackServer server;
  std::string long_page = "<!doctype html><title>long</title><body>";
  for (int i = 0; i < 200; ++i) long_page += "<p>line " + std::to_string(i) + (i % 60 == 5 ? " Needle" : "") + "</p>";
  long_page += R"(<script>
    window.keys = [];
    addEventListener('keydown', e => {
      keys.push(e.key);
      if (window.ownFind && e.ctrlKey && e.key === 'f') e.preventDefault();
    });
  </script>)";
  server.route("/", HttpResponse{200, "text/html", long_page, {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    GtkWindow* main = main_window(s);
    const auto xid = x_window_id(main);
    ASSERT_TRUE(press_keys(xid, "ctrl+f"));
    ASSERT_TRUE(wait_until([&] { return find_bar(main) && gtk_widget_get_visible(find_bar(main)); }));
    GtkWidget* bar = find_bar(main);
    ASSERT_TRUE(press_keys(xid, "n e e d l e"));
    ASSERT_TRUE(wait_until([&] { return label_in(bar) == "4 Treffer"; })) << label_in(bar);
    // Enter and F3 go on; the page never saw the typing.
    ASSERT_TRUE(press_keys(xid, "Return F3 shift+F3"));
    EXPECT_TRUE(wait_until([&] { return *s.eval("getSelection().toString()") == "\"Needle\""; }));
    ASSERT_TRUE(press_keys(xid, "x"));
    ASSERT_TRUE(wait_until([&] { return label_in(bar) == "Keine Treffer"; })) << label_in(bar);
    // Escape closes the bar; the page has the focus again and gets keys.
    ASSERT_TRUE(press_keys(xid, "Escape"));
    ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_visible(bar); }));
    EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(s.webview())));
    ASSERT_TRUE(s.eval("keys = []; true"));
    ASSERT_TRUE(press_keys(xid, "a"));
    ASSERT_TRUE(wait_until([&] { return *s.eval("keys.join()") == "\"a\""; }));

    // A page that handles Ctrl+F itself keeps it.
    ASSERT_TRUE(s.eval("ownFind = true; keys = []; true"));
    ASSERT_TRUE(press_keys(xid, "ctrl+f b"));
    ASSERT_TRUE(wait_until([&] { return *s.eval("keys.join()") == "\"Control,f,b\""; })) << *s.eval("keys.join()");
    EXPECT_FALSE(gtk_widget_get_visible(bar));
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// The find bar's field: what it holds, and its buttons.
GtkEntry* find_field(GtkWidget* bar) {
  GtkEntry* field = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* l = children; l && !field; l = l->next)
    if (GTK_IS_ENTRY(l->data)) field = GTK_ENTRY(l->data);
  g_list_free(children);
  return field;
}

std::string field_text(GtkWidget* bar) { return gtk_entry_get_text(find_field(bar)); }

std::vector<std::string> accessible_names(GtkWidget* bar) {
  std::vector<std::string> names;
  GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* l = children; l; l = l->next) {
    if (!GTK_IS_ENTRY(l->data) && !GTK_IS_BUTTON(l->data)) continue;
    const char* name = atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(l->data)));
    names.emplace_back(name ? name : "");
  }
  g_list_free(children);
  return names;
}

std::string clipboard_text() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Ctrl+V, Ctrl+C, Ctrl+X and Ctrl+A act on the field that has the focus (the
// menu's editing keys used to reach only the page); reopening the bar selects
// the last search, so typing replaces it; a screen reader hears the field and
// the buttons named in the person's language.
TEST(EngineFindBar, EditingKeysWorkInTheFieldAndReopeningSelectsTheLastSearch) {
  struct Case {
    const char* language;
    std::vector<std::string> names;
    std::string two_matches;
  };
  const std::vector<Case> cases = {
      {"en", {"Find in page", "Previous match", "Next match", "Close"}, "2 matches"},
      {"fr", {"Rechercher dans la page", "Résultat précédent", "Résultat suivant", "Fermer"}, "2 résultats"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    ::setenv("LANGUAGE", c.language, 1);
    LoopbackServer server;
    server.route("/", HttpResponse{200,
                                   "text/html",
                                   R"(<!doctype html><title>find</title><body>
<p>alpha beta</p><p>needle one</p><p>needle two</p><p>alpha gamma</p>
<script>window.keys = []; addEventListener('keydown', e => keys.push(e.key));</script>)",
                                   {}});
    ShellUnderTest shell(server.url("/"));
    const int status = shell.run([&](ShellUnderTest& s) {
      GtkWindow* main = main_window(s);
      const auto xid = x_window_id(main);
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "needle", -1);
      ASSERT_TRUE(press_keys(xid, "ctrl+f"));
      ASSERT_TRUE(wait_until([&] { return find_bar(main) && gtk_widget_get_visible(find_bar(main)); }));
      GtkWidget* bar = find_bar(main);
      EXPECT_EQ(accessible_names(bar), c.names);

      ASSERT_TRUE(press_keys(xid, "ctrl+v"));
      ASSERT_TRUE(wait_until([&] { return field_text(bar) == "needle"; })) << field_text(bar);
      ASSERT_TRUE(wait_until([&] { return label_in(bar) == c.two_matches; })) << label_in(bar);
      ASSERT_TRUE(press_keys(xid, "ctrl+a ctrl+x"));
      ASSERT_TRUE(wait_until([&] { return field_text(bar).empty(); })) << field_text(bar);
      EXPECT_EQ(clipboard_text(), "needle");
      ASSERT_TRUE(press_keys(xid, "a l p h a ctrl+a ctrl+c"));
      ASSERT_TRUE(wait_until([&] { return clipboard_text() == "alpha"; })) << clipboard_text();
      EXPECT_EQ(field_text(bar), "alpha");

      // Closed, a key in the page, opened again: typing replaces "alpha".
      ASSERT_TRUE(press_keys(xid, "Escape"));
      ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_visible(bar); }));
      ASSERT_TRUE(s.eval("keys = []; true"));
      ASSERT_TRUE(press_keys(xid, "x"));
      ASSERT_TRUE(wait_until([&] { return *s.eval("keys.join()") == "\"x\""; })) << *s.eval("keys.join()");
      ASSERT_TRUE(press_keys(xid, "ctrl+f"));
      ASSERT_TRUE(wait_until([&] { return gtk_widget_get_visible(bar); }));
      ASSERT_TRUE(press_keys(xid, "z z"));
      ASSERT_TRUE(wait_until([&] { return field_text(bar) == "zz"; })) << field_text(bar);
      s.close_main();
    });
    EXPECT_EQ(status, 0);
  }
}

// Ctrl+Z and Ctrl+Shift+Z in the field undo and redo its changes, a typed
// word at a time, and the count follows; with the page focused, the page
// gets Ctrl+Z itself.
TEST(EngineFindBar, CtrlZAndCtrlShiftZUndoAndRedoInTheField) {
  ::setenv("LANGUAGE", "en", 1);
  LoopbackServer server;
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>find</title><body>
<p>alpha beta</p><p>alpha gamma</p>
<script>window.keys = [];
addEventListener('keydown', e => { if (e.key !== 'Control') keys.push((e.ctrlKey ? 'ctrl+' : '') + e.key); });</script>)",
                                 {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    GtkWindow* main = main_window(s);
    const auto xid = x_window_id(main);
    ASSERT_TRUE(press_keys(xid, "ctrl+f"));
    ASSERT_TRUE(wait_until([&] { return find_bar(main) && gtk_widget_get_visible(find_bar(main)); }));
    GtkWidget* bar = find_bar(main);
    ASSERT_TRUE(press_keys(xid, "a l p h a space b e t a"));
    ASSERT_TRUE(wait_until([&] { return label_in(bar) == "1 match"; })) << label_in(bar);
    struct Step {
      const char* keys;
      std::string field, count;
    };
    const std::vector<Step> steps = {
        {"ctrl+z", "alpha", "2 matches"},
        {"ctrl+z", "", ""},
        {"ctrl+z", "", ""},
        {"ctrl+shift+z", "alpha", "2 matches"},
        {"ctrl+shift+z", "alpha beta", "1 match"},
        {"ctrl+shift+z", "alpha beta", "1 match"},
        {"ctrl+z", "alpha", "2 matches"},
        {"BackSpace g", "alphg", "No matches"},
        {"ctrl+shift+z", "alphg", "No matches"},
        {"ctrl+z", "alph", "2 matches"},
        {"ctrl+z", "alpha", "2 matches"},
        {"Home z", "zalpha", "No matches"},
        {"ctrl+z", "alpha", "2 matches"},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.keys);
      ASSERT_TRUE(press_keys(xid, step.keys));
      ASSERT_TRUE(wait_until([&] { return field_text(bar) == step.field && label_in(bar) == step.count; }))
          << field_text(bar) << " / " << label_in(bar);
    }
    // The cursor is where the undone change was: typing goes on there.
    ASSERT_TRUE(press_keys(xid, "y"));
    ASSERT_TRUE(wait_until([&] { return field_text(bar) == "yalpha"; })) << field_text(bar);

    ASSERT_TRUE(press_keys(xid, "Escape"));
    ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_visible(bar); }));
    ASSERT_TRUE(s.eval("keys = []; true"));
    ASSERT_TRUE(press_keys(xid, "ctrl+z"));
    ASSERT_TRUE(wait_until([&] { return *s.eval("keys.join()") == "\"ctrl+z\""; })) << *s.eval("keys.join()");
    EXPECT_EQ(field_text(bar), "yalpha");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// The web view's visible part as an image (B, G, R, A bytes), or null.
cairo_surface_t* snapshot(WebKitWebView* view) {
  struct Shot {
    cairo_surface_t* surface = nullptr;
    bool done = false;
  } shot;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_INCLUDE_SELECTION_HIGHLIGHTING, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Shot*>(data);
        out->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        out->done = true;
      },
      &shot);
  if (!wait_until([&] { return shot.done; }) || !shot.surface) return nullptr;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(shot.surface),
                                                      cairo_image_surface_get_height(shot.surface));
  cairo_t* cr = cairo_create(image);
  cairo_set_source_surface(cr, shot.surface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(image);
  cairo_surface_destroy(shot.surface);
  return image;
}

// What the marks of a search look like on screen: pixels of the yellow of
// the marked matches and of the orange of the current one, and of dark and
// light text inside each (a pixel lies inside a mark when the mark's colour
// is within a few pixels on its left and on its right).
struct MarkPixels {
  int yellow = 0, orange = 0;
  int dark_in_yellow = 0, light_in_yellow = 0, dark_in_orange = 0;
};

MarkPixels mark_pixels(WebKitWebView* view) {
  MarkPixels out;
  cairo_surface_t* image = snapshot(view);
  if (!image) return {-1, -1, -1, -1, -1};
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  const int width = cairo_image_surface_get_width(image);
  const auto pixel = [&](int x, int y) { return data + y * stride + x * 4; };  // B, G, R, A
  const auto yellow = [](const unsigned char* p) { return p[2] > 220 && p[1] > 220 && p[0] < 80; };
  const auto orange = [](const unsigned char* p) { return p[2] > 220 && p[1] > 120 && p[1] < 180 && p[0] < 90; };
  const auto dark = [](const unsigned char* p) { return p[2] < 90 && p[1] < 90 && p[0] < 90; };
  const auto light = [](const unsigned char* p) { return p[2] > 200 && p[1] > 200 && p[0] > 200; };
  constexpr int kReach = 4;
  for (int y = 0; y < cairo_image_surface_get_height(image); ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = pixel(x, y);
      out.yellow += yellow(p);
      out.orange += orange(p);
      if (!dark(p) && !light(p)) continue;
      for (const auto& colour : {+yellow, +orange}) {
        bool left = false, right = false;
        for (int d = 1; d <= kReach; ++d) {
          left = left || (x - d >= 0 && colour(pixel(x - d, y)));
          right = right || (x + d < width && colour(pixel(x + d, y)));
        }
        if (!left || !right) continue;
        if (colour == +yellow) {
          out.dark_in_yellow += dark(p);
          out.light_in_yellow += light(p);
        } else {
          out.dark_in_orange += dark(p);
        }
      }
    }
  cairo_surface_destroy(image);
  return out;
}

// How many pixels of the web view's visible part are the engine's yellow of
// a marked match.
int marked_pixels(WebKitWebView* view) { return mark_pixels(view).yellow; }

// Every marked match reads dark on yellow and the current one dark on
// orange, on a light page and on a dark one (whose light text the engine's
// own marks keep), and Escape takes every mark away.
TEST(EngineFindBar, EveryMatchReadsDarkOnItsMarkOnLightAndDarkPages) {
  ::setenv("LANGUAGE", "en", 1);
  struct Case {
    const char* name;
    const char* colours;  // the page's own
  };
  const std::vector<Case> cases = {
      {"light", "background: #fff; color: #000"},
      {"dark", "background: #000; color: #fff"},
      {"dark grey", "background: #1e1e1e; color: #e0e0e0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.route("/", HttpResponse{200,
                                   "text/html",
                                   std::string("<!doctype html><title>page</title><style>body { font: bold 28px "
                                               "sans-serif; ") +
                                       c.colours +
                                       "}</style><p>one needle</p><p>two needle</p><p>three needle</p>"
                                       "<p>four <b>nee</b>dle</p>",
                                   {}});
    ShellUnderTest shell(server.url("/"));
    const int status = shell.run([&](ShellUnderTest& s) {
      GtkWindow* main = main_window(s);
      const auto xid = x_window_id(main);
      ASSERT_TRUE(press_keys(xid, "ctrl+f"));
      ASSERT_TRUE(wait_until([&] { return find_bar(main) && gtk_widget_get_visible(find_bar(main)); }));
      GtkWidget* bar = find_bar(main);
      ASSERT_TRUE(press_keys(xid, "n e e d l e"));
      ASSERT_TRUE(wait_until([&] { return label_in(bar) == "4 matches"; })) << label_in(bar);
      MarkPixels seen;
      EXPECT_TRUE(wait_until([&] {
        seen = mark_pixels(s.webview());
        return seen.yellow > 500 && seen.orange > 100 && seen.dark_in_yellow > 100 && seen.dark_in_orange > 30;
      })) << seen.yellow
          << " " << seen.orange << " " << seen.dark_in_yellow << " " << seen.dark_in_orange;
      // No light text on a mark: the page's own colour is not kept there.
      EXPECT_LT(seen.light_in_yellow, seen.dark_in_yellow / 10) << seen.light_in_yellow;
      ASSERT_TRUE(press_keys(xid, "Escape"));
      ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_visible(bar); }));
      EXPECT_TRUE(wait_until([&] {
        const MarkPixels after = mark_pixels(s.webview());
        return after.yellow == 0 && after.orange == 0;
      }));
      s.close_main();
    });
    EXPECT_EQ(status, 0);
  }
}

// A search marks the matches it counts (a count of its own would take the
// marks away again), stops counting at the shell's bound and says "more
// than"; the current match is painted in the bar's own colour while the bar
// is open.
TEST(EngineFindBar, MatchesAreMarkedCountedToTheBoundAndTheCurrentOneStandsOut) {
  ::setenv("LANGUAGE", "en", 1);
  LoopbackServer server;
  std::string page = "<!doctype html><title>many</title><body>";
  for (int i = 0; i < 700; ++i) page += "<p>row " + std::to_string(i) + " has a needle</p>";
  server.route("/", HttpResponse{200, "text/html", page, {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    GtkWindow* main = main_window(s);
    const auto xid = x_window_id(main);
    EXPECT_EQ(marked_pixels(s.webview()), 0);
    const std::string selection_colour = "getComputedStyle(document.querySelector('p'), '::selection').backgroundColor";
    const auto unfound_colour = s.eval(selection_colour);
    ASSERT_TRUE(unfound_colour.ok());
    ASSERT_TRUE(press_keys(xid, "ctrl+f"));
    ASSERT_TRUE(wait_until([&] { return find_bar(main) && gtk_widget_get_visible(find_bar(main)); }));
    GtkWidget* bar = find_bar(main);
    ASSERT_TRUE(press_keys(xid, "n e e d l e"));
    ASSERT_TRUE(wait_until([&] { return label_in(bar) == "More than 500 matches"; })) << label_in(bar);
    EXPECT_TRUE(wait_until([&] { return marked_pixels(s.webview()) > 1000; })) << marked_pixels(s.webview());
    EXPECT_EQ(*s.eval(selection_colour), "\"rgb(255, 150, 50)\"");
    EXPECT_TRUE(wait_until([&] { return *s.eval("getSelection().toString()") == "\"needle\""; }));
    // Escape takes the marks and the colour away.
    ASSERT_TRUE(press_keys(xid, "Escape"));
    ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_visible(bar); }));
    EXPECT_TRUE(wait_until([&] { return marked_pixels(s.webview()) == 0; }));
    EXPECT_EQ(*s.eval(selection_colour), *unfound_colour);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// Ctrl+V pastes into the field of a page's question (prompt()), which the
// engine shows inside the web view.
TEST(EngineFindBar, CtrlVPastesIntoAQuestionsField) {
  ::setenv("LANGUAGE", "en", 1);
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>ask</title><p>question</p>", {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    GtkWindow* main = main_window(s);
    const auto xid = x_window_id(main);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "pasted name", -1);
    ASSERT_TRUE(s.eval("setTimeout(() => { window.answer = prompt('Name?', ''); }, 0); true"));
    ASSERT_TRUE(wait_until([&] {
      GtkWidget* focus = gtk_window_get_focus(main);
      return focus && GTK_IS_ENTRY(focus);
    }));
    ASSERT_TRUE(press_keys(xid, "ctrl+v Return"));
    EXPECT_TRUE(wait_until([&] { return *s.eval("String(window.answer)") == "\"pasted name\""; }))
        << *s.eval("String(window.answer)");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelmora::test
