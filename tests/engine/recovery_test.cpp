// Never stranded, in the real engine: a start page that cannot be reached at
// first, servers that fail at the TLS or HTTP level, addresses the engine
// cannot show, a web process that keeps crashing and a page that hangs.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/log_capture.hpp"
#include "engine/support/harness.hpp"
#include "engine/support/pointer.hpp"
#include "engine/support/web_processes.hpp"
#include "support/log.hpp"

namespace kelmora::test {
namespace {

using json = nlohmann::json;

// The shell's texts are English here, whatever the machine's language.
class EnglishTexts : public ::testing::Environment {
 public:
  // GoogleTest calls this once, before the first test runs, so it is in place before a test builds
  // its shell. The last argument replaces a value the machine already has. The tests below compare
  // texts such as "Retry" and "Back" letter by letter.
  void SetUp() override { ::setenv("LANGUAGE", "en", 1); }
};
// The initializer registers the environment before main starts, which is early enough for
// GoogleTest to run it. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kEnglish = ::testing::AddGlobalTestEnvironment(new EnglishTexts);

// Runs the checks inside the shell's main loop and hands back the shell's exit status, which the
// tests compare with 0.
int run_checks(ShellUnderTest& shell, const std::function<void(ShellUnderTest&)>& checks) {
  return shell.run([&](ShellUnderTest& s) {
    checks(s);
    // A failed ASSERT inside the checks returns only from the checks themselves, so the window is
    // still closed here and the run can end instead of waiting on an open window.
    s.close_main();
  });
}

// What the page shows, or "" while it cannot be asked.
std::string page_text(ShellUnderTest& s) {
  // The result comes back as JSON text, so a string arrives quoted and escaped and has to be
  // parsed. The body is tested first because a document that is still loading may not have one.
  auto r = s.eval("document.body ? document.body.innerText : ''", 2s);
  return r ? json::parse(*r).get<std::string>() : std::string();
}
// Looks for a substring again and again. A moment when the page cannot be asked, such as during a
// navigation or after a crash, counts as "not yet" and does not fail the wait.
bool page_shows(ShellUnderTest& s, const std::string& text, std::chrono::milliseconds timeout = 20s) {
  return wait_until([&] { return page_text(s).find(text) != std::string::npos; }, timeout);
}
// The page's own scripts see the bridge before they run, and commands are
// refused as after a normal start.
void expect_normal_page(ShellUnderTest& s) {
  // Reads what kBridgeProbe stored, so the page under test must contain that script. Without the
  // bridge at that moment the value would be "undefined".
  EXPECT_EQ(s.eval_json("window.sawBridge"), "object");
  // The script catches the refusal and returns it as a string, so a refused command is still a
  // successful evaluation. "resolved" would mean the command was let through.
  auto refused = s.eval_async(
      "try { await window.__SHELL_INTERNALS__.invoke('foo'); return 'resolved'; } catch (e) { return String(e); }");
  // Must come before the value is read below. It leaves only this helper, not the calling test.
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(json::parse(*refused), "Command foo not allowed by ACL");
}

// typeof is evaluated once, while the page is being parsed. A bridge that arrived later would not
// change the stored value, so the check covers the order and not just the presence.
const std::string kBridgeProbe = "<script>window.sawBridge = typeof window.__SHELL_INTERNALS__;</script>";

// A loopback port that nothing listens on (for now).
unsigned free_port() {
  // Binds to port 0 so that the system picks an unused port, reads the number back and closes the
  // socket again. The socket never listens, so a connection to the port is refused.
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any_port = g_inet_socket_address_new(loopback, 0);
  g_socket_bind(socket, any_port, TRUE, nullptr);
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  // 0 stands for failure, since a bound socket never has that port.
  const unsigned port = bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)) : 0;
  if (bound) g_object_unref(bound);
  g_object_unref(any_port);
  g_object_unref(loopback);
  // The port has to be released before the number is handed out, or LateServer could not listen on
  // it later.
  g_socket_close(socket, nullptr);
  g_object_unref(socket);
  return port;
}

// An HTTP server on a given loopback port, started when the test says so.
class LateServer {
 public:
  // Only remembers the port. Until start() is called connections are not accepted, and the
  // destructor then has nothing to release.
  explicit LateServer(unsigned port) : m_port(port) {}
  ~LateServer() {
    if (m_server) {
      soup_server_disconnect(m_server);
      g_object_unref(m_server);
    }
  }
  // Call it at most once per object, as a second call would overwrite the first server's pointer.
  // The result tells whether listening worked; the server object is released by the destructor
  // either way.
  bool start(std::string body) {
    m_body = std::move(body);
    m_server = soup_server_new(nullptr, nullptr);
    // A null path makes this the handler for every path. It is given the bare object pointer, so
    // the LateServer must stay at its address as long as the server runs.
    soup_server_add_handler(
        m_server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
          auto* server = static_cast<LateServer*>(self);
          ++server->served;
          soup_server_message_set_status(msg, 200, nullptr);
          // The body is copied into the message, so sending it does not depend on m_body after the
          // handler has returned.
          soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, server->m_body.data(),
                                           server->m_body.size());
        },
        this, nullptr);
    return soup_server_listen_local(m_server, m_port, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
  }
  std::atomic<int> served{0};

 private:
  unsigned m_port;
  std::string m_body;
  SoupServer* m_server = nullptr;
};

// A loopback server that answers every connection with bytes that are not
// HTTP, then hangs up.
class GarbageServer {
 public:
  // `silent`: accepts connections and never answers.
  explicit GarbageServer(bool silent = false) : m_silent(silent) {
    m_service = g_socket_service_new();
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* effective = nullptr;
    // Port 0 lets the system choose, and the address really bound comes back in `effective`. If
    // binding fails it stays null and m_port becomes 0.
    g_socket_listener_add_address(G_SOCKET_LISTENER(m_service), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                  nullptr, &effective, nullptr);
    m_port = effective ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective)) : 0;
    if (effective) g_object_unref(effective);
    g_object_unref(address);
    g_object_unref(loopback);
    g_signal_connect(m_service, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection* c, GObject*, gpointer self) -> gboolean {
                       auto* server = static_cast<GarbageServer*>(self);
                       if (server->m_silent) {
                         // The service drops its own reference once the handler returns, and
                         // losing the last one would close the connection. Holding one keeps the
                         // client waiting for an answer instead of seeing a hang-up.
                         server->m_held.push_back(G_SOCKET_CONNECTION(g_object_ref(c)));
                         return TRUE;
                       }
                       static const char junk[] = "\x16\x03 this is no HTTP answer \x01\x02\r\n\r\n";
                       GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c));
                       // The write is synchronous, so the bytes are handed over before the close
                       // below. The size is reduced by one to leave out the string's terminating
                       // zero.
                       g_output_stream_write_all(out, junk, sizeof junk - 1, nullptr, nullptr, nullptr);
                       g_io_stream_close(G_IO_STREAM(c), nullptr, nullptr);
                       return TRUE;
                     }),
                     this);
    g_socket_service_start(m_service);
  }
  ~GarbageServer() {
    // Gives back the references taken in silent mode; in the other mode the list is empty.
    for (GSocketConnection* c : m_held) g_object_unref(c);
    g_socket_service_stop(m_service);
    // Stopping the service only ends the accepting of connections. Closing the listener is what
    // gives up the port.
    g_socket_listener_close(G_SOCKET_LISTENER(m_service));
    g_object_unref(m_service);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

 private:
  GSocketService* m_service = nullptr;
  unsigned m_port = 0;
  bool m_silent = false;
  std::vector<GSocketConnection*> m_held;
};

// Returns nothing because ASSERT needs a void function. A failure leaves only this function, so
// callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void kill_web_processes() {
  const auto processes = web_processes();
  // With no process to kill, the crash checks that follow would say nothing, so an empty list is a
  // failure.
  ASSERT_FALSE(processes.empty());
  // SIGKILL cannot be caught, so the process gets no chance to shut down in an orderly way.
  for (const auto& [pid, ancestors] : processes) kill(pid, SIGKILL);
}

// --- The start page -------------------------------------------------------------

TEST(RecoveryEngine, StartPageLoadsOnItsOwnOnceItsServerComesUp) {
  const unsigned port = free_port();
  ASSERT_NE(port, 0u);
  const std::string start = "http://127.0.0.1:" + std::to_string(port) + "/";
  // Declared before the shell and therefore destroyed after it, so the server outlives the page
  // that uses it.
  LateServer server(port);
  ShellUnderTest shell(start);
  EXPECT_EQ(run_checks(shell,
                       [&](ShellUnderTest& s) {
                         ASSERT_TRUE(page_shows(s, "Drevanta cannot be reached"));
                         EXPECT_EQ(s.eval_json("document.title"), "KELMORA");
                         // The failed address stays the page's address, and Retry leads there.
                         EXPECT_EQ(s.eval_json("location.href"), start);
                         // The href property gives the resolved absolute address, which is why it
                         // can be compared with `start` directly.
                         EXPECT_EQ(s.eval_json("document.querySelector('a.button').href"), start);
                         EXPECT_EQ(s.eval_json("document.querySelector('a.button').textContent"), "Retry");

                         // The port stays closed for two more seconds, so the page has to recover
                         // after a real stay on the failure page.
                         pump_for(2s);
                         ASSERT_TRUE(server.start("<!doctype html><title>app</title>" + kBridgeProbe +
                                                  "<p>the application</p>"));
                         // Nothing in this test presses Retry, so the application can only appear
                         // through an attempt made without the person. The limit is longer than
                         // the default to leave room for that attempt.
                         ASSERT_TRUE(page_shows(s, "the application", 30s));
                         // The text can be visible before the load has finished, so the load is
                         // awaited before the page is checked.
                         ASSERT_TRUE(s.wait_for_load());
                         expect_normal_page(s);
                       }),
            0);
}

TEST(RecoveryEngine, ShellsPageFollowsTheWindowsAppearance) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(free_port()) + "/";
  for (auto theme : {config::Theme::Dark, config::Theme::Light}) {
    ShellUnderTest::Options options;
    // The theme is captured by value because the callback is stored in the options and called
    // later. at(0) throws if the configuration has no window.
    options.configure = [theme](config::AppConfig& c) { c.app.windows.at(0).theme = theme; };
    ShellUnderTest shell(closed, options);
    EXPECT_EQ(run_checks(shell,
                         [&](ShellUnderTest& s) {
                           ASSERT_TRUE(page_shows(s, "Drevanta cannot be reached"));
                           // The computed style is compared as a string, so the spacing must match
                           // the way the engine writes colours.
                           EXPECT_EQ(s.eval_json("getComputedStyle(document.body).backgroundColor"),
                                     theme == config::Theme::Dark ? "rgb(30, 30, 32)" : "rgb(246, 246, 244)");
                         }),
              0);
  }
}

// The start address on a server that answers with bytes that are neither a
// TLS handshake nor HTTP: an https address fails at TLS, an http one at HTTP.
void expect_failure_page(const std::string& scheme, const std::string& shown) {
  GarbageServer garbage;
  const std::string start = scheme + garbage.url().substr(garbage.url().find(':'));
  ShellUnderTest shell(start);
  EXPECT_EQ(run_checks(shell,
                       [&](ShellUnderTest& s) {
                         ASSERT_TRUE(page_shows(s, shown)) << page_text(s);
                         EXPECT_EQ(s.eval_json("location.href"), start);
                         EXPECT_EQ(s.eval_json("document.querySelector('a.button').href"), start);
                       }),
            0);
}

TEST(RecoveryEngine, ServerFailingAtTheTlsLevelGetsTheShellsPage) {
  expect_failure_page("https", "Secure connection failed");
}

TEST(RecoveryEngine, ServerFailingAtTheHttpLevelGetsTheShellsPage) {
  expect_failure_page("http", "Drevanta cannot be reached");
}

// --- Navigations that fail -------------------------------------------------------

TEST(RecoveryEngine, AddressesTheEngineCannotShowKeepTheDocument) {
  LoopbackServer server;
  const std::string closed = "http://127.0.0.1:" + std::to_string(free_port()) + "/";
  // The iframe points at a closed port, so a failed load inside a frame is part of this test too.
  // It must not replace the main document.
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 "<!doctype html><title>app</title>" + kBridgeProbe +
                                     "<a id=mail href='mailto:someone@example.org'>mail</a>"
                                     "<a id=odd href='zzz-unknown:thing'>odd</a>"
                                     "<iframe src='" +
                                     closed + "'></iframe>",
                                 {}});
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(run_checks(shell,
                       [&](ShellUnderTest& s) {
                         // A property on window lives only as long as its document. Even a reload
                         // of the same address would lose it, which location.href alone could not
                         // show.
                         ASSERT_EQ(s.eval_json("window.marker = 'same document'"), "same document");
                         for (const char* link : {"mail", "odd"}) {
                           SCOPED_TRACE(link);
                           (void)s.eval(std::string("document.getElementById('") + link + "').click()");
                           // There is no event to wait for when nothing should happen, so a wrong
                           // navigation is given this long to show itself.
                           pump_for(1500ms);
                           EXPECT_EQ(s.eval_json("window.marker"), "same document");
                           EXPECT_EQ(s.eval_json("location.href"), server.url("/"));
                           // The shell's idea of the page's address stays too.
                           EXPECT_EQ(std::string(webkit_web_view_get_uri(s.webview())), server.url("/"));
                         }
                         expect_normal_page(s);
                       }),
            0);
}

TEST(RecoveryEngine, ALoadReplacedByAnotherNavigationShowsNothing) {
  LoopbackServer server;
  // A server that never answers keeps its load pending, so it is certain to be unfinished when the
  // next navigation replaces it.
  GarbageServer silent(/*silent=*/true);
  server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>a</title><p>page a</p>", {}});
  server.route("/b",
               HttpResponse{200, "text/html", "<!doctype html><title>b</title>" + kBridgeProbe + "<p>page b</p>", {}});
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(run_checks(shell,
                       [&](ShellUnderTest& s) {
                         (void)s.eval("location.href = " + json(silent.url()).dump());
                         // Lets the first load get under way. Page a stays in place and can still
                         // run scripts, because no response has arrived to replace it.
                         pump_for(500ms);
                         // Still page a, with the load to the silent server under way.
                         (void)s.eval("location.href = '/b'");
                         ASSERT_TRUE(page_shows(s, "page b"));
                         // Leaves time for a late failure of the replaced load to put up its page
                         // before the checks look.
                         pump_for(500ms);
                         EXPECT_EQ(s.eval_json("location.href"), server.url("/b"));
                         // Searches for the words shared by both failure texts, "Drevanta cannot
                         // be reached" and "This page cannot be reached", so either one would be
                         // caught.
                         EXPECT_EQ(page_text(s).find("cannot be reached"), std::string::npos);
                         expect_normal_page(s);
                       }),
            0);
}

TEST(RecoveryEngine, FailedNavigationLeadsBackToWhereThePersonWas) {
  LoopbackServer server;
  const std::string closed = "http://127.0.0.1:" + std::to_string(free_port()) + "/away";
  server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>start</title><p>start page</p>", {}});
  server.route("/inbox", HttpResponse{200,
                                      "text/html",
                                      "<!doctype html><title>inbox</title>" + kBridgeProbe +
                                          "<p>the inbox</p><a id=away href='" + closed + "'>away</a>",
                                      {}});
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(run_checks(
                shell,
                [&](ShellUnderTest& s) {
                  (void)s.eval("location.href = '/inbox'");
                  ASSERT_TRUE(page_shows(s, "the inbox"));
                  // The page moves on within its own document before leaving.
                  (void)s.eval("history.pushState({}, '', '/inbox?open=7')");
                  (void)s.eval("document.getElementById('away').click()");
                  // This wording differs from the one for a start page that fails, which names
                  // Drevanta instead of "This page".
                  ASSERT_TRUE(page_shows(s, "This page cannot be reached"));
                  EXPECT_EQ(s.eval_json("location.href"), closed);
                  // Collects text and address of each button in document order, so an extra,
                  // missing or swapped button fails. Back must carry "/inbox?open=7", the address
                  // set by pushState, and not the "/inbox" that was loaded.
                  EXPECT_EQ(s.eval_json("[...document.querySelectorAll('a.button')].map(a => [a.textContent, a.href])"),
                            json::parse("[[\"Back\", \"" + server.url("/inbox?open=7") + "\"], [\"Start page\", \"" +
                                        server.url("/") + "\"]]"));
                  (void)s.eval("document.querySelector('a.button').click()");
                  // The selector takes the first button, which the check above has shown to be
                  // Back.
                  ASSERT_TRUE(page_shows(s, "the inbox"));
                  ASSERT_TRUE(s.wait_for_load());
                  expect_normal_page(s);
                }),
            0);
}

// --- Crashes and hangs ---------------------------------------------------------------

TEST(RecoveryEngine, CrashLoopEndsWithTheShellsPageAfterTheThirdTermination) {
  LoopbackServer server;
  std::atomic<int> served{0};
  // Counts the requests for the page. The no-store header keeps a reload from being answered out
  // of the cache, so each one shows up in the count.
  server.route("/", [&](const HttpRequest&) {
    ++served;
    return HttpResponse{200,
                        "text/html",
                        "<!doctype html><title>app</title>" + kBridgeProbe + "<p>the application</p>",
                        {{"Cache-Control", "no-store"}}};
  });
  ShellUnderTest shell(server.url("/"));
  // Created before the run starts, so it is there for the messages the checks count.
  LogCapture logs;
  EXPECT_EQ(run_checks(shell,
                       [&](ShellUnderTest& s) {
                         for (int kill_number = 1; kill_number <= 2; ++kill_number) {
                           SCOPED_TRACE(kill_number);
                           // Taken before the kill, so a quick reload cannot already be included
                           // in it.
                           const int before = served;
                           ASSERT_NO_FATAL_FAILURE(kill_web_processes());
                           // Waiting for the new request first makes sure that the text found next
                           // belongs to the reloaded page.
                           ASSERT_TRUE(wait_until([&] { return served > before; }, 20s));
                           ASSERT_TRUE(page_shows(s, "the application"));
                           // The log entry may come later than the text. Waiting for it makes sure
                           // this reload is finished and counted before the next kill.
                           ASSERT_TRUE(wait_until(
                               [&] { return logs.count(log::Level::Debug, "webview reloaded") == kill_number; }));
                         }
                         // The third kill is the one that must not lead to a reload: the shell's
                         // own page appears instead.
                         ASSERT_NO_FATAL_FAILURE(kill_web_processes());
                         ASSERT_TRUE(page_shows(s, "This page stopped working"));
                         EXPECT_EQ(s.eval_json("document.querySelector('a.button').textContent"), "Reload");
                         // A fourth termination brings no reload either.
                         ASSERT_NO_FATAL_FAILURE(kill_web_processes());
                         ASSERT_TRUE(page_shows(s, "This page stopped working"));
                         // Gives an unwanted reload time to reach the server before the counts are
                         // compared.
                         pump_for(1s);
                         // One first load plus the reloads after kills one and two make 3. Kills
                         // three and four add no request, though each adds a crash warning, which
                         // makes 4 of those.
                         EXPECT_EQ(served, 3);
                         EXPECT_EQ(logs.count(log::Level::Warning, "web process crashed"), 4);
                         EXPECT_EQ(logs.count(log::Level::Debug, "webview reloaded"), 2);

                         // Reload on the shell's page brings the application back.
                         (void)s.eval("document.querySelector('a.button').click()");
                         ASSERT_TRUE(page_shows(s, "the application"));
                         ASSERT_TRUE(s.wait_for_load());
                         expect_normal_page(s);
                       }),
            0);
}

// Returns the visible dialog with this title, or null. The pointer is borrowed and the dialog can
// vanish while the main loop runs, so ask again instead of keeping it.
GtkWidget* question_shown() {
  GtkWidget* found = nullptr;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        std::string(gtk_window_get_title(GTK_WINDOW(l->data)) ?: "") == "KELMORA is not responding")
      found = GTK_WIDGET(l->data);
  }
  // Frees only the list; the windows in it belong to GTK.
  g_list_free(list);
  return found;
}

// Clicks the dialog's button labelled `label`.
void press(GtkWidget* dialog, const std::string& label) {
  // Finds buttons through their response ids. GTK's predefined ids are small negative numbers and
  // an application's own are usually small positive ones, so -20 to 19 covers both.
  for (gint response = -20; response < 20; ++response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    if (button && GTK_IS_BUTTON(button) && label == (gtk_button_get_label(GTK_BUTTON(button)) ?: "")) {
      // The click may destroy the dialog, so the function returns at once and does not touch it
      // again.
      gtk_button_clicked(GTK_BUTTON(button));
      return;
    }
  }
  FAIL() << "no button " << label;
}

// Clicks the page until the question shows (at most 15 s). The engine finds
// the page hung only while input waits on it; on a slow machine the page
// may start to hang only after an input was answered.
bool question_after_input(ShellUnderTest& s) {
  // Fifteen rounds of one click and up to one second of waiting give the limit. Each round sends
  // fresh input in case the last click was answered before the hang began.
  for (int round = 0; round < 15; ++round) {
    click(s.webview(), 20, 20);
    if (wait_until([] { return question_shown() != nullptr; }, 1s)) return true;
  }
  return false;
}

TEST(RecoveryEngine, HangingPageGetsTheQuestionWhichGoesAwayOrReloads) {
  LoopbackServer server;
  std::atomic<int> served{0};
  server.route("/", [&](const HttpRequest&) {
    ++served;
    return HttpResponse{200,
                        "text/html",
                        "<!doctype html><title>app</title>" + kBridgeProbe + "<p>the application</p>",
                        {{"Cache-Control", "no-store"}}};
  });
  ShellUnderTest shell(server.url("/"));
  EXPECT_EQ(run_checks(shell,
                       [&](ShellUnderTest& s) {
                         // Busy for a while, then answering again: the question comes and goes.
                         (void)s.eval(
                             "setTimeout(() => { const end = Date.now() + 8000; while (Date.now() < end) {} }, 100)");
                         // The busy loop starts from a timer after 100 ms, so the evaluation
                         // itself can return. This pause lets the loop begin before the first
                         // click.
                         pump_for(300ms);
                         ASSERT_TRUE(question_after_input(s));
                         // No button is pressed here. The question has to go away by itself once
                         // the 8 seconds of work end, and the limit leaves time beyond that.
                         ASSERT_TRUE(wait_until([] { return question_shown() == nullptr; }, 20s));
                         // An answer to this also shows that the page runs scripts again.
                         EXPECT_EQ(s.eval_json("document.title"), "app");

                         // Stuck for good: Reload ends the web process and loads the page again.
                         (void)s.eval("setTimeout(() => { for (;;) {} }, 100)");
                         pump_for(300ms);
                         ASSERT_TRUE(question_after_input(s));
                         // Read before Reload is pressed, so the request it causes is sure to be
                         // counted as new.
                         const int before = served;
                         ASSERT_NO_FATAL_FAILURE(press(question_shown(), "Reload"));
                         // Checked straight after the click without running the main loop, so the
                         // dialog has to be gone by the time the click returns.
                         EXPECT_EQ(question_shown(), nullptr);
                         // The endless loop never gives way, so a new request shows that the page
                         // was loaded afresh and did not merely recover.
                         ASSERT_TRUE(wait_until([&] { return served > before; }, 20s));
                         ASSERT_TRUE(page_shows(s, "the application"));
                         ASSERT_TRUE(s.wait_for_load());
                         expect_normal_page(s);
                       }),
            0);
}

}  // namespace
}  // namespace kelmora::test
