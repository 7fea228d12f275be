// The web view in the real engine: sandboxing, where website data lives,
// what navigation, downloads, new windows, file pickers and media requests
// do, the extra mouse buttons, and recovery from a lost content process.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/log_capture.hpp"
#include "common/temp_dir.hpp"
#include "engine/support/harness.hpp"
#include "engine/support/pointer.hpp"
#include "engine/support/web_processes.hpp"
#include "engine/support/webview_tap.hpp"
#include "support/log.hpp"

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;

// Status, content type, body and headers. Several tests share it, so the reload test copies it
// before adding a header of its own.
const HttpResponse kPlainPage{200, "text/html", "<!doctype html><title>page</title><p>page</p>", {}};

// Turns text into a JavaScript string literal, quotes and escapes included: #blank becomes
// "#blank". A selector or address can then stand inside a script whatever characters it holds. It
// also gives the form in which eval returns a string.
std::string js(const std::string& text) { return nlohmann::json(text).dump(); }

// The file: address of a local path.
std::string file_uri(const fs::path& path) {
  // The path has to be absolute, or GLib returns null. Characters that a URI cannot hold are
  // escaped: "first file.txt" ends as first%20file.txt.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

// Every regular file under `root`, relative to it.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error_code forms, a folder that is missing or cannot be read ends the walk instead of
  // throwing. A root that does not exist therefore gives an empty list.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(fs::relative(it->path(), root).string());
  }
  return out;
}

// The environment of a child that keeps everything it writes under `root`.
std::vector<std::string> isolated_env(const fs::path& root) {
  // HOME is redirected as well as the three XDG folders, because those do not cover what a program
  // writes straight into the home folder.
  for (const char* d : {"home", "data", "cache", "config"}) fs::create_directories(root / d);
  return {"HOME=" + (root / "home").string(), "XDG_DATA_HOME=" + (root / "data").string(),
          "XDG_CACHE_HOME=" + (root / "cache").string(), "XDG_CONFIG_HOME=" + (root / "config").string()};
}

// The centre of the element matched by `selector`, in view coordinates.
std::pair<double, double> centre_of(ShellUnderTest& s, const std::string& selector) {
  // getBoundingClientRect measures from the top left of the viewport, which is also where the
  // view's own coordinates start, so the result can go straight to click().
  auto r = s.eval("(() => { const b = document.querySelector(" + js(selector) +
                  ").getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]; })()");
  // Without a result from the script, for example when no element matches, the point is the view's
  // corner.
  if (!r) return {0, 0};
  auto xy = nlohmann::json::parse(*r);
  return {xy[0].get<double>(), xy[1].get<double>()};
}

// GTK lists hidden windows too, so callers that want a window on screen test for visibility
// themselves. The list is freed here, but the windows still belong to GTK, and a pointer is good
// only while its window exists.
std::vector<GtkWindow*> toplevels() {
  std::vector<GtkWindow*> out;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WINDOW(l->data));
  g_list_free(list);
  return out;
}

// Looks again through all toplevels until pred accepts one. If several match, the last in GTK's
// list is returned; if none turned up while waiting, the result is null, which callers have to
// check.
template <typename Pred>
GtkWindow* wait_for_toplevel(Pred pred) {
  GtkWindow* found = nullptr;
  wait_until([&] {
    for (auto* w : toplevels())
      if (pred(w)) found = w;
    return found != nullptr;
  });
  return found;
}

// Runs `checks` on the shell's page and closes the window afterwards, also
// when a check gave up early; the run's exit status.
int run_checks(ShellUnderTest& shell, const std::function<void(ShellUnderTest&)>& checks) {
  // An ASSERT in a check returns from the checks function alone, so control comes back here and
  // close_main still runs. Without that call the window would stay open and the run would have no
  // reason to end.
  return shell.run([&](ShellUnderTest& s) {
    checks(s);
    s.close_main();
  });
}

// The window is found by climbing from the web view, so the view must be inside its window when
// this is called.
GtkWindow* main_window(ShellUnderTest& s) { return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(s.webview()))); }

// --- Sandbox and website data ---------------------------------------------------

TEST(WebViewEngine, WebContentRunsInTheSandbox) {
  LoopbackServer server;
  server.route("/", kPlainPage);
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(run_checks(shell,
                       [](ShellUnderTest&) {
                         // Read while the page is still up, since the content process goes when
                         // the window is closed.
                         const auto processes = web_processes();
                         // With no process found, the loop below would have nothing to check and
                         // the test would pass for the wrong reason.
                         ASSERT_FALSE(processes.empty());
                         for (const auto& [pid, ancestors] : processes) {
                           // The launcher can stand at any level between the two processes, so the
                           // whole chain of names is searched and not just the nearest parent.
                           bool sandboxed = false;
                           for (const auto& name : ancestors) sandboxed = sandboxed || name == "bwrap";
                           EXPECT_TRUE(sandboxed) << "web process " << pid << " runs outside the sandbox";
                         }
                       }),
            0);
}

// A page that reports the cookie and stored value it finds, then stores the
// value named in its own address.
HttpResponse storage_page() {
  // The old values are read before the new ones are written, so a report shows what an earlier
  // visit left: after a visit with v=first, one with v=second reports k=first. The max-age makes
  // the cookie a lasting one; without it the cookie would end with the session and prove nothing
  // about a restart.
  return {200,
          "text/html",
          R"(<!doctype html><title>storage</title><script>
    const found = { cookie: document.cookie, stored: localStorage.getItem('k') };
    const value = new URLSearchParams(location.search).get('v');
    document.cookie = 'k=' + value + '; max-age=86400; path=/';
    localStorage.setItem('k', value);
    fetch('/report', { method: 'POST', body: JSON.stringify(found) });
  </script>)",
          {}};
}

// The last report of the storage page, when one arrived.
std::optional<nlohmann::json> last_report(const LoopbackServer& server) {
  // Later reports replace earlier ones. A body that is not JSON gives a discarded value rather
  // than an exception, because of the last argument to parse.
  std::optional<nlohmann::json> report;
  for (const auto& r : server.requests())
    if (r.path == "/report") report = nlohmann::json::parse(r.body, nullptr, false);
  return report;
}

// Runs the program twice as a child process, with the same folders and the same server. Keeping
// the one server matters: local storage is kept per origin, port included, so a new port for the
// second run would look like a first visit.
TEST(WebViewEngine, CookiesAndStorageOutliveARestart) {
  TempDir root;
  LoopbackServer server;
  server.route("/", storage_page());
  server.route("/report", HttpResponse{200, "text/plain", "ok", {}});
  const auto env = isolated_env(root.path());

  auto run_once = [&](const std::string& value) -> std::optional<nlohmann::json> {
    // The server keeps the requests of both runs. Starting the search at this count stops the
    // second run from taking the first run's report for its own.
    const std::size_t seen = server.requests().size();
    ChildProcess child({testhost_path(), server.url("/?v=" + value)}, env);
    std::optional<nlohmann::json> report;
    // The result of the wait is not checked here: if no report came, the optional stays empty and
    // the caller's ASSERT says so.
    wait_until(
        [&] {
          for (std::size_t i = seen; i < server.requests().size(); ++i)
            if (server.requests()[i].path == "/report") report = nlohmann::json::parse(server.requests()[i].body);
          return report.has_value();
        },
        30s);
    // Give the engine a moment to write what the page stored, then quit
    // as the person would.
    pump_for(1500ms);
    child.signal(SIGTERM);
    // Status 0 means that the program caught the signal and closed down in order; a process killed
    // by the signal would not have that status.
    EXPECT_EQ(child.wait_exit(), 0) << child.stderr_text();
    return report;
  };

  const auto first = run_once("first");
  ASSERT_TRUE(first) << "the page did not report";
  // A page without cookies reads an empty string, while a missing storage key reads null, hence
  // the two different expectations.
  EXPECT_EQ((*first)["cookie"], "");
  EXPECT_EQ((*first)["stored"], nullptr);
  // The data lives in the application's own folders.
  EXPECT_TRUE(fs::exists(root.path() / "data" / "com.drevanta.kelmora"));

  const auto second = run_once("second");
  ASSERT_TRUE(second) << "the page did not report";
  EXPECT_EQ((*second)["cookie"], "k=first");
  EXPECT_EQ((*second)["stored"], "first");
}

// Loads the storage page in two incognito shells, one after the other, from the same origin. Both
// reports must look like a first visit; the second is the one that would show data kept from the
// first.
TEST(WebViewEngine, IncognitoKeepsNothing) {
  LoopbackServer server;
  server.route("/", storage_page());
  server.route("/report", HttpResponse{200, "text/plain", "ok", {}});
  ShellUnderTest::Options options;
  // Changes the first window's entry in the configuration; at() throws if there is none, instead
  // of letting the test run without incognito.
  options.configure = [](config::AppConfig& c) { c.app.windows.at(0).incognito = true; };

  for (const char* value : {"first", "second"}) {
    ShellUnderTest shell(server.url(std::string("/?v=") + value), options);
    // The requests of the first round are still in the list, so the wait below must not count
    // them.
    const std::size_t seen = server.requests().size();
    EXPECT_EQ(run_checks(shell,
                         [&](ShellUnderTest& s) {
                           EXPECT_TRUE(webkit_web_view_is_ephemeral(s.webview()));
                           EXPECT_TRUE(wait_until([&] {
                             for (std::size_t i = seen; i < server.requests().size(); ++i)
                               if (server.requests()[i].path == "/report") return true;
                             return false;
                           }));
                         }),
              0);
    // The check above has waited for this round's report, so the last one in the list belongs to
    // this value.
    const auto report = last_report(server);
    ASSERT_TRUE(report);
    // The second run finds nothing of the first.
    EXPECT_EQ((*report)["cookie"], "") << value;
    EXPECT_EQ((*report)["stored"], nullptr) << value;
  }
}

// --- Navigation, downloads and new windows ---------------------------------------

TEST(WebViewEngine, DownloadsAreCancelledAndSaveNothing) {
  TempDir root;
  LoopbackServer server;
  // The page tries two kinds of download. It clicks a link with a download attribute at once, and
  // 1.5 seconds later it goes to an address that answers with an attachment. After another 1.5
  // seconds it sends its own path to /done, so that request marks the end of both tries.
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>downloads</title>
    <a id="link" href="/file.txt" download="saved.txt">file</a>
    <script>
      document.getElementById('link').click();
      setTimeout(() => {
        location.href = '/attachment';
        setTimeout(() => fetch('/done?at=' + encodeURIComponent(location.pathname)), 1500);
      }, 1500);
    </script>)",
                                 {}});
  server.route("/file.txt", HttpResponse{200, "text/plain", "downloaded file body", {}});
  // The header is what makes this a download: plain text without it is something the view could
  // show as a page.
  server.route(
      "/attachment",
      HttpResponse{
          200, "text/plain", "attachment body", {{"Content-Disposition", "attachment; filename=\"attached.txt\""}}});
  server.route("/done", HttpResponse{200, "text/plain", "ok", {}});

  // A process of its own can be given other folders through its environment, so whatever it writes
  // lands under root and can be listed afterwards.
  ChildProcess child({testhost_path(), server.url("/")}, isolated_env(root.path()));
  auto requested = [&](const std::string& path) {
    for (const auto& r : server.requests())
      if (r.path == path) return true;
    return false;
  };
  ASSERT_TRUE(wait_until([&] { return requested("/done"); }, 30s)) << child.stderr_text();
  // Both addresses were really asked for. Otherwise the empty folder below could mean that no
  // download had been tried.
  EXPECT_TRUE(requested("/file.txt"));
  EXPECT_TRUE(requested("/attachment"));
  // The attachment did not replace the page either.
  for (const auto& r : server.requests()) {
    if (r.path == "/done") {
      // %2F is the encoded "/", the path of the first page. The script that sent it was therefore
      // still running there, and not at /attachment.
      EXPECT_EQ(r.query, "at=%2F");
    }
  }
  // A file written late would still show up in the listing after this pause.
  pump_for(1s);
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait_exit(), 0);

  // Nothing was saved, in the home folder (where downloads would go) or
  // anywhere else the program may write.
  EXPECT_TRUE(files_under(root.path() / "home").empty());
  // The names are relative to root, so a word in the temporary folder's own path cannot trip the
  // searches. "saved" and "attached" are the names the page and the server proposed.
  for (const auto& file : files_under(root.path())) {
    EXPECT_EQ(file.find("saved"), std::string::npos) << file;
    EXPECT_EQ(file.find("attached"), std::string::npos) << file;
    EXPECT_EQ(file.find("download"), std::string::npos) << file;
  }
}

TEST(WebViewEngine, NavigationToAnotherHostStaysInTheWebView) {
  LoopbackServer first, second;
  first.route("/", kPlainPage);
  second.route("/next", HttpResponse{200, "text/html", "<!doctype html><title>next</title><p>next</p>", {}});
  ShellUnderTest shell(first.url("/"));
  EXPECT_EQ(run_checks(shell,
                       [&](ShellUnderTest& s) {
                         // The number is compared before and after, not with 1, because the
                         // program may have toplevels besides the main window.
                         const std::size_t windows = toplevels().size();
                         // Another host name and port: a different origin.
                         const std::string target =
                             "http://localhost:" + second.origin().substr(second.origin().rfind(':') + 1) + "/next";
                         (void)s.eval("location.href = " + js(target));
                         // The address is waited for first, so that the load waited for next is
                         // the new page's and not that of the page being left.
                         ASSERT_TRUE(wait_until([&] { return webkit_web_view_get_uri(s.webview()) == target; }));
                         ASSERT_TRUE(s.wait_for_load());
                         // eval returns values as JSON, so a string is compared with its quotes
                         // around it.
                         EXPECT_EQ(*s.eval("document.title"), "\"next\"");
                         EXPECT_EQ(toplevels().size(), windows);
                       }),
            0);
}

TEST(WebViewEngine, NewWindowRequestsAreRefused) {
  LoopbackServer server;
  // The link is given a block of fixed size, so that its centre is well inside it and the click
  // cannot miss.
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>opener</title>
    <a id="blank" href="/popup" target="_blank" style="display:block;width:200px;height:40px">new window</a>)",
                                 {}});
  server.route("/popup", kPlainPage);
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(run_checks(shell,
                       [&](ShellUnderTest& s) {
                         const std::size_t windows = toplevels().size();
                         const std::string start = webkit_web_view_get_uri(s.webview());
                         // window.open returns null to the script when no window was made.
                         EXPECT_EQ(*s.eval("window.open(" + js(server.url("/popup")) + ")"), "null");
                         // A real click on the link, as a person would make it.
                         auto [x, y] = centre_of(s, "#blank");
                         // Script and click are two different cases: an engine may block
                         // window.open because no person acted, but a click counts as such an act
                         // and gets past that rule.
                         click(s.webview(), x, y);
                         // There is no event to wait for when nothing should happen, so the test
                         // lets enough time pass for a window, a navigation or a request to show.
                         pump_for(1500ms);
                         EXPECT_EQ(toplevels().size(), windows);
                         EXPECT_EQ(webkit_web_view_get_uri(s.webview()), start);
                         // The target is not even fetched, neither for a new window nor in place
                         // of the current page.
                         for (const auto& r : server.requests()) EXPECT_NE(r.path, "/popup");
                       }),
            0);
}

TEST(WebViewEngine, DocumentTitleLeavesTheWindowTitle) {
  LoopbackServer server;
  server.route("/", kPlainPage);
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(run_checks(shell,
                       [](ShellUnderTest& s) {
                         // Copied into a string, because GTK owns the text it returns and replaces
                         // it when the title is set again.
                         const std::string before = gtk_window_get_title(main_window(s));
                         (void)s.eval("document.title = 'Changed by the page'");
                         // Once the view reports the new title, the change has arrived from the
                         // content process. Comparing the window's title earlier could pass simply
                         // because nothing had happened yet.
                         ASSERT_TRUE(wait_until([&] {
                           // The view's title can be null, so it is tested before a string is made
                           // from it.
                           const char* t = webkit_web_view_get_title(s.webview());
                           return t && std::string(t) == "Changed by the page";
                         }));
                         // Leaves time for a handler that would copy the title to the window.
                         pump_for(300ms);
                         EXPECT_EQ(gtk_window_get_title(main_window(s)), before);
                         EXPECT_EQ(before, "KELMORA");
                       }),
            0);
}

// Checks the view's size against the window's and the page's size against the view's, first as
// opened and then after a resize.
TEST(WebViewEngine, WebViewFillsTheWindowAndFollowsItsSize) {
  LoopbackServer server;
  server.route("/", kPlainPage);
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(run_checks(shell,
                       [](ShellUnderTest& s) {
                         GtkWidget* view = GTK_WIDGET(s.webview());
                         // True when the view has the window's full width and reaches its lower
                         // edge. The view may start below 0, with a menu bar above it: in a window
                         // of 900 by 700, a view at y 25 must be 675 high. The page has to agree,
                         // so its inner size must then read [900,675].
                         auto fills = [&] {
                           int width = 0, height = 0;
                           gtk_window_get_size(main_window(s), &width, &height);
                           GtkAllocation a;
                           gtk_widget_get_allocation(view, &a);
                           auto inner = s.eval("[innerWidth, innerHeight]");
                           return a.width == width && a.y + a.height == height && inner &&
                                  *inner == nlohmann::json({a.width, a.height}).dump();
                         };
                         // Polled, since the page learns of its size some time after GTK has given
                         // it to the widget.
                         EXPECT_TRUE(wait_until(fills));
                         gtk_window_resize(main_window(s), 900, 700);
                         // The window's new size is part of the condition: until the resize takes
                         // effect, fills() alone would be true for the old size.
                         EXPECT_TRUE(wait_until([&] {
                           int width = 0, height = 0;
                           gtk_window_get_size(main_window(s), &width, &height);
                           return width == 900 && height == 700 && fills();
                         }));
                       }),
            0);
}

// --- Prompts -----------------------------------------------------------------------

TEST(WebViewEngine, FilePickerIsModalAndCancellingGivesNoFiles) {
  LoopbackServer server;
  // The page adds one entry to picked for each outcome: the list of names on a change event, or
  // the word cancel on a cancel event. The length therefore tells how many pickers have been
  // answered.
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>files</title>
    <input id="files" type="file" multiple style="display:block;width:300px;height:60px">
    <script>
      window.picked = [];
      const input = document.getElementById('files');
      input.addEventListener('change', () => window.picked.push(Array.from(input.files, f => f.name)));
      input.addEventListener('cancel', () => window.picked.push('cancel'));
    </script>)",
                                 {}});
  TempDir dir;
  const fs::path chosen = dir.path() / "chosen.txt";
  // The stream is a temporary, closed at the end of the statement, so the content is written
  // before the picker looks for the file.
  std::ofstream(chosen) << "content";
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(run_checks(shell,
                       [&](ShellUnderTest& s) {
                         // Plain variables, not a structured binding: clang 14 cannot capture a
                         // binding in a lambda.
                         const auto centre = centre_of(s, "#files");
                         const auto x = centre.first, y = centre.second;
                         // Clicks the input and returns the file dialog once it is visible, or
                         // null. Being used twice, it also shows that the input still opens a
                         // picker after one was cancelled.
                         auto open_chooser = [&]() -> GtkWindow* {
                           click(s.webview(), x, y);
                           return wait_for_toplevel([](GtkWindow* w) {
                             return GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w));
                           });
                         };

                         GtkWindow* chooser = open_chooser();
                         ASSERT_NE(chooser, nullptr);
                         EXPECT_TRUE(gtk_window_get_modal(chooser));
                         // The dialog is tied to the main window, so that the window manager keeps
                         // it above the window it blocks.
                         EXPECT_EQ(gtk_window_get_transient_for(chooser), main_window(s));
                         // Follows from the multiple attribute of the input in the page.
                         EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
                         EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)),
                                   GTK_FILE_CHOOSER_ACTION_OPEN);
                         gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
                         // The entry's content is left open here, since what matters is that the
                         // page got its answer. The next line checks that no file came with it.
                         ASSERT_TRUE(wait_until([&] { return *s.eval("window.picked.length") == "1"; }));
                         EXPECT_EQ(*s.eval("document.getElementById('files').files.length"), "0");

                         chooser = open_chooser();
                         ASSERT_NE(chooser, nullptr);
                         ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), chosen.c_str()));
                         // The chooser selects the file while it is still reading the folder, so
                         // the selection may take a moment to appear. Accepting before that could
                         // hand over an empty list.
                         wait_until([&] {
                           GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
                           const bool selected = files != nullptr;
                           // Both the list and the names in it belong to the caller.
                           g_slist_free_full(files, g_free);
                           return selected;
                         });
                         gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
                         ASSERT_TRUE(wait_until([&] { return *s.eval("window.picked.length") == "2"; }));
                         // Entry 0 is from the cancelled picker, so entry 1 is this one. The page
                         // is given the file's name without its folder.
                         EXPECT_EQ(*s.eval("window.picked[1]"), R"(["chosen.txt"])");
                       }),
            0);
}

// Each case goes the same way: ask() in the page, a prompt in this process, the person's answer,
// and the outcome back in the page. The last part asks for a kind of permission that is refused
// without a prompt.
TEST(WebViewEngine, MediaCaptureAsksThePersonAndOtherPermissionsAreDenied) {
  LoopbackServer server;
  server.route("/", kPlainPage);
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(
      run_checks(
          shell,
          [&](ShellUnderTest& s) {
            // Capture devices the engine simulates, so that a request gets as far
            // as asking for permission on a machine without any.
            webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(s.webview()), TRUE);
            (void)s.eval(R"(window.outcome = null;
      window.ask = (constraints) => { window.outcome = null;
        navigator.mediaDevices.getUserMedia(constraints).then(
          stream => { window.outcome = 'granted'; stream.getTracks().forEach(t => t.stop()); },
          e => { window.outcome = e.name; }); }; 0)");
            // words is what the prompt must say about the devices, answer is the response sent to
            // it and outcome is the JSON the page must end with. Closing the dialog, which GTK
            // reports as DELETE_EVENT, has to count as a refusal.
            const struct {
              const char* constraints;
              const char* words;
              GtkResponseType answer;
              const char* outcome;
            } cases[] = {
                {"{ audio: true }", "your microphone", GTK_RESPONSE_REJECT, "\"NotAllowedError\""},
                {"{ video: true }", "your camera", GTK_RESPONSE_DELETE_EVENT, "\"NotAllowedError\""},
                {"{ audio: true, video: true }", "your camera and microphone", GTK_RESPONSE_ACCEPT, "\"granted\""},
            };
            for (const auto& c : cases) {
              // Adds the constraints to the message of a failed check, which tells the three
              // rounds of the loop apart.
              SCOPED_TRACE(c.constraints);
              (void)s.eval(std::string("ask(") + c.constraints + "); 0");
              // Null if no prompt came up. Requiring visibility keeps out message dialogs that
              // exist but are not on the screen.
              GtkWindow* prompt = wait_for_toplevel(
                  [](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w)); });
              ASSERT_NE(prompt, nullptr);
              EXPECT_TRUE(gtk_window_get_modal(prompt));
              EXPECT_EQ(gtk_window_get_transient_for(prompt), main_window(s));
              gchar* text = nullptr;
              // g_object_get hands out a copy, which is freed below; the text may also be null.
              g_object_get(prompt, "text", &text, nullptr);
              const std::string message = text ? text : "";
              g_free(text);
              // The prompt names the origin that asks, so that the person knows who would get the
              // devices.
              EXPECT_NE(message.find(server.origin()), std::string::npos) << message;
              EXPECT_NE(message.find(c.words), std::string::npos) << message;
              // Nothing is decided before the person answers.
              pump_for(200ms);
              // ask() sets outcome to null before it makes the request, so null means that the
              // promise is still open, and an earlier case's result cannot be mistaken for this
              // one's.
              EXPECT_EQ(*s.eval("window.outcome"), "null");
              gtk_dialog_response(GTK_DIALOG(prompt), c.answer);
              // The answer has to travel back to the content process before the promise settles,
              // so the outcome is polled.
              ASSERT_TRUE(wait_until([&] { return *s.eval("window.outcome") != "null"; }));
              EXPECT_EQ(*s.eval("window.outcome"), c.outcome);
            }
            // Notifications get a question of their own (notifications_test.cpp);
            // other kinds of permission are refused without a prompt.
            auto location = s.eval_async(
                "return await new Promise(r => navigator.geolocation.getCurrentPosition(() => r('granted'), "
                "e => r(e.code)));");
            // The promise resolves in both cases, with 'granted' or with the error's code, so a
            // refusal does not make the call itself fail.
            ASSERT_TRUE(location.ok()) << location.error().message;
            EXPECT_EQ(*location, "1");  // PERMISSION_DENIED
          }),
      0);
}

// --- Extra mouse buttons -------------------------------------------------------------

TEST(WebViewEngine, BackAndForwardButtonsReachThePageNotTheHistory) {
  LoopbackServer server;
  server.route("/", kPlainPage);
  // The listeners store plain objects, because an event object could not be returned as JSON.
  // Screen positions are taken relative to the window, which makes them independent of where it
  // stands. With no body margin, the pad covers 400 by 300 from the corner, so the points used
  // below all hit it.
  server.route("/second", HttpResponse{200,
                                       "text/html",
                                       R"(<!doctype html><title>second</title>
    <style>body { margin: 0 } #pad { width: 400px; height: 300px }</style>
    <div id="pad"></div>
    <script>
      window.seen = [];
      for (const type of ['mousedown', 'mouseup'])
        document.addEventListener(type, e => window.seen.push({
          type: e.type, target: e.target.id, button: e.button, buttons: e.buttons,
          x: e.x, clientX: e.clientX, layerX: e.layerX, pageX: e.pageX,
          y: e.y, clientY: e.clientY, layerY: e.layerY, pageY: e.pageY,
          screenX: e.screenX - window.screenX, screenY: e.screenY - window.screenY,
          detail: e.detail, ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey, altKey: e.altKey,
          bubbles: e.bubbles, cancelable: e.cancelable, composed: e.composed }));
    </script>)",
                                       {}});
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(
      run_checks(
          shell,
          [&](ShellUnderTest& s) {
            (void)s.eval("location.href = '/second'");
            ASSERT_TRUE(wait_until([&] { return webkit_web_view_get_uri(s.webview()) == server.url("/second"); }));
            ASSERT_TRUE(s.wait_for_load());
            // There must be an entry to go back to. Without one, a back button that the engine did
            // act on would change nothing and the test would miss it.
            ASSERT_TRUE(webkit_web_view_can_go_back(s.webview()));

            // Buttons 8 and 9 are back and forward on X11. The page knows them as button 3 and 4,
            // with the bits 8 and 16 in buttons. The position is fractional on purpose: 30.7 and
            // 40.2 must arrive as 30 and 40.
            send_button(s.webview(), GDK_BUTTON_PRESS, 8, 30.7, 40.2, GDK_CONTROL_MASK);
            send_button(s.webview(), GDK_BUTTON_RELEASE, 8, 30.7, 40.2, GDK_CONTROL_MASK);
            send_button(s.webview(), GDK_BUTTON_PRESS, 9, 50, 60, GDK_SHIFT_MASK | GDK_BUTTON1_MASK);
            // Press and release of the back button and the press of the forward button make three
            // events.
            ASSERT_TRUE(wait_until([&] { return *s.eval("window.seen.length") == "3"; }));
            const auto seen = nlohmann::json::parse(*s.eval("window.seen"));
            // All properties are compared at once, so a missing or differing one fails the check.
            // Only the back button is down, so buttons is 8 alone, and the control key comes from
            // the modifier mask sent with the event.
            const nlohmann::json back_down = {
                {"type", "mousedown"}, {"target", "pad"},  {"button", 3},       {"buttons", 8},    {"x", 30},
                {"clientX", 30},       {"layerX", 30},     {"pageX", 30},       {"y", 40},         {"clientY", 40},
                {"layerY", 40},        {"pageY", 40},      {"screenX", 30},     {"screenY", 40},   {"detail", 1},
                {"ctrlKey", true},     {"metaKey", false}, {"shiftKey", false}, {"altKey", false}, {"bubbles", true},
                {"cancelable", true},  {"composed", true}};
            EXPECT_EQ(seen[0], back_down);
            auto back_up = back_down;
            back_up["type"] = "mouseup";
            // buttons describes what is held after the event, so the release of the one pressed
            // button leaves 0.
            back_up["buttons"] = 0;
            EXPECT_EQ(seen[1], back_up);
            EXPECT_EQ(seen[2]["type"], "mousedown");
            EXPECT_EQ(seen[2]["button"], 4);
            EXPECT_EQ(seen[2]["buttons"], 1 | 16);  // the primary button is still held
            EXPECT_EQ(seen[2]["shiftKey"], true);
            EXPECT_EQ(seen[2]["x"], 50);
            // Ends the forward press, so that the double click below begins with nothing held.
            // This is the fourth event, at index 3.
            send_button(s.webview(), GDK_BUTTON_RELEASE, 9, 50, 60);

            // A second press in quick succession counts as a double click.
            send_button(s.webview(), GDK_BUTTON_PRESS, 8, 30, 40);
            send_button(s.webview(), GDK_BUTTON_RELEASE, 8, 30, 40);
            send_button(s.webview(), GDK_BUTTON_PRESS, 8, 30, 40);
            // GTK announces a double click with an extra event after the second press. It must not
            // reach the page as a third press: two presses and two releases bring the 4 events so
            // far to 8.
            send_button(s.webview(), GDK_2BUTTON_PRESS, 8, 30, 40);
            send_button(s.webview(), GDK_BUTTON_RELEASE, 8, 30, 40);
            ASSERT_TRUE(wait_until([&] { return *s.eval("window.seen.length") == "8"; }));
            // slice(4) leaves out the events from before the double click. detail is the click
            // count, 1 for the first pair and 2 for the second.
            EXPECT_EQ(*s.eval("window.seen.slice(4).map(e => e.type + e.detail).join()"),
                      "\"mousedown1,mouseup1,mousedown2,mouseup2\"");

            // The engine never went back.
            pump_for(500ms);
            EXPECT_EQ(webkit_web_view_get_uri(s.webview()), server.url("/second"));
          }),
      0);
}

// --- File drags ----------------------------------------------------------------------

// A small window of this process that offers `items` as a drag: as a file
// list (text/uri-list), or as plain text, placed at the top left of the
// screen, clear of the main window.
class DragSource {
 public:
  // Chooses the single target the source offers, so a receiver sees either files or text and
  // cannot fall back on the other.
  enum class Offer { Files, Text };
  explicit DragSource(std::vector<std::string> items, Offer offer = Offer::Files)
      : m_items(std::move(items)), m_offer(offer) {
    // At the corner of the screen and 100 by 100 in size, the window lies under the fixed points
    // where drag_over_view presses and starts to move.
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(m_window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(m_window), 100, 100);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(m_window), box);
    // GTK's struct wants a non-const string, hence the cast. gtk_drag_source_set builds its own
    // target list from the entry, so a local variable is enough.
    GtkTargetEntry entry{const_cast<gchar*>(offer == Offer::Files ? "text/uri-list" : "text/plain"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
    // The data is asked for later, during the drag, through the plain pointer to this object
    // passed at the end. The object must therefore stay at its address, neither moved nor copied,
    // for as long as its window exists.
    g_signal_connect(box, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
                       auto* source = static_cast<DragSource*>(self);
                       if (source->m_offer == Offer::Text) {
                         // Text drags carry the first item alone; -1 lets GTK find the length from
                         // the terminating null.
                         gtk_selection_data_set_text(data, source->m_items.at(0).c_str(), -1);
                         return;
                       }
                       std::vector<gchar*> uris;
                       // Taken by reference, so that the pointers lead into m_items and not into
                       // copies that end with the loop. GTK wants the array closed by a null and
                       // copies the addresses during the call.
                       for (auto& u : source->m_items) uris.push_back(u.data());
                       uris.push_back(nullptr);
                       gtk_selection_data_set_uris(data, uris.data());
                     }),
                     this);
    gtk_widget_show_all(m_window);
  }
  // Destroying the window takes the event box and its handler along, so no request for data can
  // reach an object that is gone.
  ~DragSource() { gtk_widget_destroy(m_window); }

 private:
  GtkWidget* m_window;
  std::vector<std::string> m_items;
  Offer m_offer;
};

// Moves the pointer of the X server, letting this process handle what
// follows before the next step.
void pointer(const std::string& xdotool_args) {
  // The events come from the X server like those of a real mouse, which is what GTK's drag and
  // drop follows. The pause after it also keeps the steps apart, so that moves sent in quick
  // succession do not merge into one.
  run_command("xdotool " + xdotool_args);
  pump_for(250ms);
}

// Where the web view's top left is on the screen.
std::pair<int, int> view_origin(WebKitWebView* view) {
  // Starts from the screen position of the GDK window in which the view is drawn.
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &ox, &oy);
  // A widget without a GDK window of its own shares its parent's, so its place inside that window
  // is added: a window at 100, 80 and a view at 0, 25 in it give 100, 105.
  if (!gtk_widget_get_has_window(GTK_WIDGET(view))) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
    ox += allocation.x;
    oy += allocation.y;
  }
  return {ox, oy};
}

// Drags from the drag source over the view, through the given view points,
// and drops at the last one; or, with `drop` false, moves back out and
// releases over the source.
void drag_over_view(WebKitWebView* view, const std::vector<std::pair<int, int>>& points, bool drop) {
  const auto [ox, oy] = view_origin(view);
  // The press is at 50, 50 in the source window, followed by two moves that stay inside it. GTK
  // starts a drag once the pointer has gone a certain distance with the button held, so the drag
  // is under way before the view is reached.
  pointer("mousemove 50 50");
  pointer("mousedown 1");
  pointer("mousemove 60 60");
  pointer("mousemove 80 80");
  // The points are given from the view's top left, and xdotool wants them from the screen's.
  for (const auto& [x, y] : points) pointer("mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y));
  // The source accepts no drops, so releasing over it ends the drag without one.
  if (!drop) pointer("mousemove 50 50");
  pointer("mouseup 1");
}

// Drags with the pointer inside the page: from (70, 50) of the view, where
// the test pages have their draggable element, to `to`, released there.
void drag_in_page(WebKitWebView* view, std::pair<int, int> to) {
  const auto [ox, oy] = view_origin(view);
  // The captures make copies with the same names, because a structured binding cannot be captured
  // directly by all compilers.
  auto at = [ox = ox, oy = oy](int x, int y) {
    return "mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y);
  };
  pointer(at(70, 50));
  pointer("mousedown 1");
  pointer(at(80, 60));
  pointer(at(100, 80));
  // Covers the way from 100, 80 to the end in three equal steps, in whole pixels. For an end at
  // 400, 270 the points are 200, 143, then 300, 206, then 400, 270.
  for (int step = 1; step <= 3; ++step)
    pointer(at(100 + (to.first - 100) * step / 3, 80 + (to.second - 80) * step / 3));
  // One more small move, so that the element under the pointer hears of the drag once more before
  // the release. The drop thus happens 5 pixels beyond `to` both ways, which must still be inside
  // the element meant: 405, 275 in the example above.
  pointer(at(to.first + 5, to.second + 5));
  pointer("mouseup 1");
}

// Notes the name of each drag event that reaches the document. preventDefault on them is how a
// page says that it takes the drag; without it no drop event would follow.
const HttpResponse kDropPage{200,
                             "text/html",
                             R"(<!doctype html><title>drop</title><script>
    window.domDrags = [];
    for (const type of ['dragenter', 'dragover', 'dragleave', 'drop'])
      document.addEventListener(type, e => { window.domDrags.push(type); e.preventDefault(); });
  </script>)",
                             {}};

// Three drags share one record: files dropped on the view, files taken away again, and text
// dropped. The checks of the later ones therefore start from the length the record had before
// them.
TEST(WebViewEngine, FileDragsGoToTheShellNotThePage) {
  TempDir dir;
  // The space in the first name becomes %20 in the address, so the path reported matches only if
  // it was decoded.
  const fs::path first = dir.path() / "first file.txt", second = dir.path() / "second.txt";
  std::ofstream(first) << "1";
  std::ofstream(second) << "2";

  LoopbackServer server;
  server.route("/", kDropPage);
  auto tap = std::make_shared<WebViewTap>();
  ShellUnderTest::Options options;
  // Has to be set before the shell is made from these options. The test keeps its own pointer to
  // the tap to read what was recorded.
  options.wrap_platform = WebViewTap::wrapper(tap);
  ShellUnderTest shell(server.url("/"), options);
  EXPECT_EQ(run_checks(shell,
                       [&](ShellUnderTest& s) {
                         // The third address is no file and must be missing from the paths, which
                         // is why two are expected below.
                         DragSource source({file_uri(first), file_uri(second), "https://example.invalid/not-a-file"});
                         pump_for(300ms);
                         // One letter for each recorded event: E for enter, O for over, d for drop
                         // and L for leave, so a finished drop reads like EOOd. The letters are
                         // picked by the numeric value of kind and depend on the order of that
                         // enum. It takes the tap's lock, so it must not be called while the
                         // caller holds it.
                         auto kinds = [&] {
                           std::lock_guard lock(tap->mutex);
                           std::string out;
                           for (const auto& d : tap->drags) out += "EOdL"[static_cast<int>(d.kind)];
                           return out;
                         };
                         const std::vector<std::string> expected_paths = {first.string(), second.string()};

                         // Over the view and dropped there.
                         drag_over_view(s.webview(), {{200, 150}, {210, 160}, {220, 170}}, true);
                         // The test for an empty string comes first, since back() on one is
                         // undefined.
                         ASSERT_TRUE(wait_until([&] { return !kinds().empty() && kinds().back() == 'd'; })) << kinds();
                         {
                           // The lock is confined to this block, because kinds() right after it
                           // takes the same mutex, which is not recursive.
                           std::lock_guard lock(tap->mutex);
                           const auto& enter = tap->drags.front();
                           EXPECT_EQ(enter.kind, platform::DragEvent::Kind::Enter);
                           EXPECT_EQ(enter.paths, expected_paths);
                           // Positions are the view's own: enter carries the first point of the
                           // drag and the drop the last, wherever the window stands on the screen.
                           EXPECT_EQ(enter.x, 200);
                           EXPECT_EQ(enter.y, 150);
                           const auto& drop = tap->drags.back();
                           EXPECT_EQ(drop.paths, expected_paths);
                           EXPECT_EQ(drop.x, 220);
                           EXPECT_EQ(drop.y, 170);
                         }
                         // Kept for the next drag, whose events begin at this string's length.
                         const std::string dropped = kinds();
                         EXPECT_EQ(dropped.front(), 'E');
                         EXPECT_NE(dropped.find('O'), std::string::npos) << dropped;
                         EXPECT_EQ(dropped.find('L'), std::string::npos) << dropped;  // a drop is not a leave

                         // Over the view and away again without dropping.
                         drag_over_view(s.webview(), {{300, 200}, {310, 210}}, false);
                         ASSERT_TRUE(wait_until([&] { return kinds().back() == 'L'; })) << kinds();
                         // With EOOd from the first drag, this is the letter at index 4, the first
                         // of the second drag: coming back over the view is a new enter, not a
                         // continued over.
                         EXPECT_EQ(kinds().substr(dropped.size(), 1), "E");

                         // Text has no files: enter and drop come with empty lists.
                         {
                           DragSource text({"some text"}, DragSource::Offer::Text);
                           pump_for(300ms);
                           // One letter stands for one event, so this count is also the index of
                           // the first event that the text drag will add.
                           const std::size_t before = kinds().size();
                           drag_over_view(s.webview(), {{100, 100}, {110, 110}}, true);
                           ASSERT_TRUE(wait_until([&] { return kinds().size() > before && kinds().back() == 'd'; }))
                               << kinds();
                           std::lock_guard lock(tap->mutex);
                           EXPECT_EQ(tap->drags.at(before).kind, platform::DragEvent::Kind::Enter);
                           EXPECT_TRUE(tap->drags.at(before).paths.empty());
                           EXPECT_TRUE(tap->drags.back().paths.empty());
                         }

                         // The page saw none of it.
                         EXPECT_EQ(*s.eval("window.domDrags.length"), "0");
                       }),
            0);
}

// The same page and the same tap as above, with the shell's file drags turned off in the window's
// configuration. The drag must now turn up in the page's list and not in the tap's.
TEST(WebViewEngine, WithoutShellDragsThePageGetsTheDrag) {
  LoopbackServer server;
  server.route("/", kDropPage);
  auto tap = std::make_shared<WebViewTap>();
  ShellUnderTest::Options options;
  options.wrap_platform = WebViewTap::wrapper(tap);
  options.configure = [](config::AppConfig& c) { c.app.windows.at(0).dragDropEnabled = false; };
  ShellUnderTest shell(server.url("/"), options);
  EXPECT_EQ(run_checks(shell,
                       [&](ShellUnderTest& s) {
                         TempDir dir;
                         const fs::path file = dir.path() / "file.txt";
                         std::ofstream(file) << "1";
                         DragSource source({file_uri(file)});
                         pump_for(300ms);
                         drag_over_view(s.webview(), {{200, 150}, {210, 160}}, true);
                         // The drop is the last step of the drag, so once it is in the list the
                         // events before it are there too.
                         EXPECT_TRUE(wait_until([&] { return *s.eval("window.domDrags.includes('drop')") == "true"; }))
                             << *s.eval("window.domDrags");
                         EXPECT_EQ(*s.eval("window.domDrags[0]"), "\"dragenter\"");
                         // The tap was in place all the time, so an empty record means that no
                         // file drag was reported to the shell.
                         std::lock_guard lock(tap->mutex);
                         EXPECT_TRUE(tap->drags.empty());
                       }),
            0);
}

// Drags that start in the page are the engine's, as in a browser: the target
// gets its DOM drag events, the source learns what the drop did, and a drop
// nobody took ends as "none". None of it is a shell file drag.
TEST(WebViewEngine, DragsInsideThePageBehaveAsInABrowser) {
  LoopbackServer server;
  // The card spans 20 to 120 by 20 to 80, which puts the start point 70, 50 at its centre. The
  // target spans 300 to 500 by 200 to 350. Successive dragover events are logged once, so the log
  // does not depend on how many moves the pointer made.
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>board</title>
<style>
  body { margin: 0; }
  div { position: absolute; }
  #card { left: 20px; top: 20px; width: 100px; height: 60px; background: #fc0; }
  #target { left: 300px; top: 200px; width: 200px; height: 150px; background: #9cf; }
</style>
<div id="card" draggable="true">card</div><div id="target"></div>
<script>
  window.log = [];
  const card = document.getElementById('card'), target = document.getElementById('target');
  card.addEventListener('dragstart', e => {
    e.dataTransfer.effectAllowed = 'move';
    e.dataTransfer.setData('text/plain', 'card 1');
    log.push('dragstart');
  });
  card.addEventListener('dragend', e => log.push('dragend:' + e.dataTransfer.dropEffect));
  target.addEventListener('dragenter', e => { e.preventDefault(); log.push('dragenter'); });
  target.addEventListener('dragover', e => {
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
    if (log[log.length - 1] !== 'dragover') log.push('dragover');
  });
  target.addEventListener('drop', e => {
    e.preventDefault();
    log.push('drop:' + e.dataTransfer.getData('text/plain'));
  });
</script>)",
                                 {}});
  auto tap = std::make_shared<WebViewTap>();
  ShellUnderTest::Options options;
  options.wrap_platform = WebViewTap::wrapper(tap);
  ShellUnderTest shell(server.url("/"), options);
  EXPECT_EQ(run_checks(shell,
                       [&](ShellUnderTest& s) {
                         // Empties the page's log, makes the drag and returns once the source has
                         // had its dragend. That event closes a drag, so the log is complete when
                         // it is compared.
                         auto drag = [&](std::pair<int, int> to) {
                           ASSERT_EQ(*s.eval("(log.length = 0, true)"), "true");
                           drag_in_page(s.webview(), to);
                           EXPECT_TRUE(wait_until([&] {
                             // An evaluation that gives no result counts as not finished yet, and
                             // is tried again.
                             const auto ended = s.eval("log.some(e => e.startsWith('dragend'))");
                             return ended && *ended == "true";
                           })) << *s.eval("log.join(' ')");
                         };

                         // Onto the target: it hears the drag and takes the drop, as a move.
                         drag({400, 270});
                         // The text proves that the data set at dragstart arrived with the drop,
                         // and the last word that the source learned of the move.
                         EXPECT_EQ(*s.eval("log.join(' ')"),
                                   "\"dragstart dragenter dragover drop:card 1 dragend:move\"");

                         // Onto the empty page: no drop, and the source is told nothing was done.
                         drag({600, 500});
                         // The point 600, 500 is right of and below the target, so none of its
                         // events appear between the two of the card.
                         EXPECT_EQ(*s.eval("log.join(' ')"), "\"dragstart dragend:none\"");

                         // Read after both drags, so it covers the dropped one and the one nobody
                         // took.
                         std::lock_guard lock(tap->mutex);
                         EXPECT_TRUE(tap->drags.empty());
                       }),
            0);
}

// A drag the page starts is the page's own data: whatever address it puts
// there, the drop (its own file input included) gets no local file, while
// the rest of what it wrote arrives.
TEST(WebViewEngine, ADragThePageStartsCarriesNoLocalFile) {
  TempDir dir;
  const fs::path secret = dir.path() / "secret.txt";
  // The file really exists, so an engine that followed the address would have something to hand
  // over, and an empty list is not due to a missing file.
  std::ofstream(secret) << "secret";
  const std::string secret_address = file_uri(secret);

  LoopbackServer server;
  // The test fills offer before a drag, and dragstart writes each of its entries under its type.
  // The file input spans 300 to 520 by 200 to 260 and the drop target 300 to 520 by 350 to 470, so
  // the ends used below, 400, 225 and 400, 400, fall inside them with the extra 5 pixels included.
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>drag</title>
<style>
  body { margin: 0; }
  #src, #fi, #target { position: absolute; }
  #src { left: 20px; top: 20px; width: 100px; height: 60px; background: #fc0; }
  #fi { left: 300px; top: 200px; width: 220px; height: 60px; }
  #target { left: 300px; top: 350px; width: 220px; height: 120px; background: #9cf; }
</style>
<div id="src" draggable="true">drag me</div><input id="fi" type="file"><div id="target"></div>
<script>
  window.offer = [];
  window.log = [];
  src.addEventListener('dragstart', e => {
    for (const [type, value] of Object.entries(offer)) e.dataTransfer.setData(type, value);
  });
  src.addEventListener('dragend', () => log.push('end'));
  fi.addEventListener('change', () => log.push('files:' + fi.files.length));
  target.addEventListener('dragover', e => e.preventDefault());
  target.addEventListener('drop', e => {
    e.preventDefault();
    window.dropped = {files: e.dataTransfer.files.length, uris: e.dataTransfer.getData('text/uri-list'),
                      text: e.dataTransfer.getData('text/plain')};
    log.push('drop');
  });
</script>)",
                                 {}});
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(run_checks(
                shell,
                [&](ShellUnderTest& s) {
                  auto drag = [&](const nlohmann::json& offer, std::pair<int, int> to) {
                    // Sets the offer and clears the log in one expression that ends in true, so
                    // the comparison also shows that the script ran to its end.
                    ASSERT_EQ(*s.eval("(window.offer = " + offer.dump() + ", log.length = 0, true)"), "true");
                    drag_in_page(s.webview(), to);
                    EXPECT_TRUE(wait_until([&] { return *s.eval("log.includes('end')") == "true"; })) << *s.eval("log");
                    // A change event of the file input could follow the end of the drag, so it
                    // gets time to be logged.
                    pump_for(300ms);
                  };
                  std::string percent_encoded = secret_address;
                  for (std::size_t at = percent_encoded.find('/', 8); at != std::string::npos;
                       at = percent_encoded.find('/', at + 3))
                    percent_encoded.replace(at, 1, "%2F");
                  std::string upper = secret_address;
                  // The scheme of an address is the same in capitals, so a comparison with
                  // lower-case "file:" would not be enough.
                  upper.replace(0, 4, "FILE");
                  std::string letter_encoded = secret_address;
                  // %73 is the letter s, so the name reads %73ecret.txt and still means the same
                  // file. rfind picks the file's name even if a folder above it contains the word.
                  letter_encoded.replace(letter_encoded.rfind("secret"), 1, "%73");
                  // One address in several disguises: other spelling, white space around it,
                  // another data type, the second line of a list behind a web address, and a link
                  // in HTML. The checks after the loop pick entries 0 and 6 by position, so new
                  // ones belong at the end.
                  const std::vector<nlohmann::json> offers = {
                      {{"text/uri-list", secret_address}},
                      {{"text/uri-list", upper}},
                      {{"text/uri-list", percent_encoded}},
                      {{"text/uri-list", letter_encoded}},
                      {{"text/uri-list", " \t" + secret_address + "\r\n"}},
                      {{"URL", secret_address}},
                      {{"text/uri-list", "https://a.example/\r\n" + secret_address}, {"text/plain", secret_address}},
                      {{"text/html", "<a href=\"" + secret_address + "\">secret</a>"}},
                  };
                  // Onto the page's own file input: it never receives a file.
                  for (const auto& offer : offers) {
                    SCOPED_TRACE(offer.dump());
                    drag(offer, {400, 225});
                    // The list shows what the input holds now, and the log whether it changed at
                    // any time during the drag.
                    EXPECT_EQ(*s.eval("fi.files.length"), "0");
                    EXPECT_EQ(*s.eval("log.filter(e => e.startsWith('files:')).length"), "0") << *s.eval("log");
                  }
                  // Onto a drop target in the page: no file either, and the page's
                  // own data arrives (an address it wrote is text it already had).
                  drag(offers[0], {400, 400});
                  EXPECT_EQ(*s.eval("window.dropped.files"), "0");
                  // Entry 6 also has a text/plain part, which makes it possible to check that
                  // ordinary data still gets through.
                  drag(offers[6], {400, 400});
                  EXPECT_EQ(*s.eval("window.dropped.files"), "0");
                  // js() gives the address as a quoted JSON string, the same form that eval
                  // returns.
                  EXPECT_EQ(*s.eval("window.dropped.text"), js(secret_address));
                }),
            0);
}

// --- Lost content process ----------------------------------------------------------------

TEST(WebViewEngine, KilledContentProcessReloadsThePage) {
  LoopbackServer server;
  // Counts how often the page was fetched, which tells the reload from the first load.
  int served = 0;
  server.route("/", [&](const HttpRequest&) {
    ++served;
    // A copy, because the shared page is constant. no-store obliges the engine to ask the server
    // again; a reload from the cache would leave served at 1 and the wait below would run out.
    HttpResponse page = kPlainPage;
    page.headers = {{"Cache-Control", "no-store"}};
    return page;
  });
  ShellUnderTest shell(server.url("/"));
  // Set up before the run, so that the message logged at the reload is captured.
  LogCapture logs;
  EXPECT_EQ(run_checks(shell,
                       [&](ShellUnderTest& s) {
                         (void)s.eval("window.marker = 'before'");
                         const auto processes = web_processes();
                         ASSERT_FALSE(processes.empty());
                         // SIGKILL cannot be caught, so the process is gone without a goodbye, as
                         // in a crash. web_processes() lists descendants of this test alone, so no
                         // other program's content processes are hit.
                         for (const auto& [pid, ancestors] : processes) kill(pid, SIGKILL);
                         // The first load made it 1, so 2 means that the page was asked for again
                         // after the kill.
                         ASSERT_TRUE(wait_until([&] { return served >= 2; }, 20s));
                         ASSERT_TRUE(s.wait_for_load());
                         // The marker was set on the old page's global object. Its absence shows
                         // that this is a newly loaded page and not the old one still running.
                         EXPECT_EQ(*s.eval("typeof window.marker"), "\"undefined\"");
                         EXPECT_EQ(*s.eval("window.isShell"), "true");  // the bridge is back too
                         // The log tells that the shell itself noted the reload.
                         EXPECT_TRUE(logs.has(log::Level::Debug, "webview reloaded"));
                       }),
            0);
}

}  // namespace
}  // namespace kelmora::test
