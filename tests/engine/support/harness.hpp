#pragma once
// Helpers for tests in the real engine (GTK + WebKitGTK under Xvfb):
// a loopback HTTP server, the shell running in this process on a page of the
// test, and the real program as a child process.
//
// Waiting never sleeps blindly: it iterates the main loop until a condition
// holds or a deadline passes.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/application.hpp"
#include "app/startup.hpp"
#include "support/result.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace kelmora::test {

using namespace std::chrono_literals;

// Iterates the default main context until `condition` holds; false on timeout.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);
// Iterates the main loop for `duration` (for "nothing happens" checks).
void pump_for(std::chrono::milliseconds duration);

struct HttpRequest {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct HttpResponse {
  unsigned status = 200;
  std::string content_type = "text/html";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// An HTTP server on 127.0.0.1 with a free port, served from the main loop.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:PORT" + path
  std::string url(const std::string& path = "/") const;
  std::string origin() const;
  void route(const std::string& path, HttpResponse response);
  void route(const std::string& path, std::function<HttpResponse(const HttpRequest&)> handler);
  // Every request seen so far, in order.
  const std::vector<HttpRequest>& requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// The shell, started in this process on the GTK backend with the main window
// on `start_url`. Construct it, call run(body): the body runs inside the
// event loop once the main window's page has loaded; run() returns the exit
// status when the loop ends (the body usually ends it with close_main()).
class ShellUnderTest {
 public:
  struct Options {
    // Changes the configuration before the shell starts (e.g. a window flag).
    std::function<void(config::AppConfig&)> configure;
    std::vector<std::string> args = {"kelmora"};
    // Changes the generated context before the shell starts (e.g. a command
    // authority with grants for a test command).
    std::function<void(app::GeneratedContext&)> prepare_context;
    // Replaces the core command groups (default: the program's own).
    app::GroupFactory core_groups;
    // Wraps the GTK backend (e.g. to record what the engine delivers).
    std::function<std::unique_ptr<platform::Platform>(std::unique_ptr<platform::Platform>)> wrap_platform;
  };
  explicit ShellUnderTest(std::string start_url);
  ShellUnderTest(std::string start_url, Options options);
  ~ShellUnderTest();

  int run(const std::function<void(ShellUnderTest&)>& body, std::chrono::milliseconds load_timeout = 20s);

  app::Application& app() { return *m_app; }
  WebKitWebView* webview(const std::string& label = "main") const;

  // Evaluates `script` in the main window's page; the JSON of its value.
  Expected<std::string> eval(const std::string& script, std::chrono::milliseconds timeout = 10s);
  // Runs `body` as an async function in the page (it may await and return a
  // value); the JSON of what it returns or the text of what it throws (as an
  // error).
  Expected<std::string> eval_async(const std::string& body, std::chrono::milliseconds timeout = 10s);
  // The same, read as JSON; a script that fails is a test failure (with the
  // script and the engine's message) and gives null.
  nlohmann::json eval_json(const std::string& script, std::chrono::milliseconds timeout = 10s);
  nlohmann::json eval_async_json(const std::string& body, std::chrono::milliseconds timeout = 10s);
  // Waits for the main frame to finish loading (document.readyState).
  bool wait_for_load(std::chrono::milliseconds timeout = 20s);
  // Asks the main window to close, as its close button does.
  void close_main();
  // Records console.log/info/warn/error of the current page from now on
  // (read with console_messages()).
  void capture_console();
  // [[level, text], ...] as JSON, since capture_console().
  Expected<std::string> console_messages();

 private:
  std::string m_start_url;
  Options m_options;
  app::Application* m_app = nullptr;
};

// The program (or the test host) as a child process.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> extra_env = {});
  ~ChildProcess();  // kills the child if it still runs
  int pid() const { return m_pid; }
  // Iterates the main loop while waiting; nullopt on timeout. The status is
  // the exit code, or 128 + signal number when killed by a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s);
  void signal(int sig);
  std::string stderr_text();  // everything written so far
  std::string stdout_text();

 private:
  int m_pid = -1;
  int m_err_fd = -1;
  int m_out_fd = -1;
  std::string m_err;
  std::string m_out;
  std::optional<int> m_status;
  void drain();
};

// Paths of the built programs.
std::string program_path();   // build/kelmora
std::string testhost_path();  // build/tests/kelmora-testhost

// X11 helpers (xdotool): the id of the visible window whose title is
// `title` and whose process is `pid` (0: any), waiting for it.
std::optional<std::string> find_window(const std::string& title, int pid = 0, std::chrono::milliseconds timeout = 20s);
// Runs a command; returns its exit status and standard output.
std::pair<int, std::string> run_command(const std::string& command);

// Loads `url` in the main window and waits until its document is complete.
void navigate(ShellUnderTest& s, const std::string& url);

}  // namespace kelmora::test
