/*
 * Drives the shell, an HTTP server and child processes from a single test thread, on the default
 * GLib main context. The waits all come down to wait_until, which iterates that context, so server
 * replies, engine callbacks and posted tasks go on while a test waits. ShellUnderTest::run starts
 * the program, posts the test body into its loop, and after the loop ends waits for the watched
 * engine objects to go away. Script results live in shared state, because a callback may arrive
 * after its wait has given up.
 */
#include "engine/support/harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/support/forwarding_platform.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_platform.hpp"

extern char** environ;

namespace kelmora::test {

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout. The deadline is checked only between iterations, so a slow callback or condition can
// stretch the wait. Conditions may iterate the loop themselves, as those of find_window and
// navigate do.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Wake at least every 10 ms so a condition on another process is seen.
    GSource* tick = g_timeout_source_new(10);
    // The callback has nothing to do; the source only has to become ready so that the blocking
    // iteration returns.
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    // TRUE makes this sleep until some source is ready, which keeps the loop from spinning at full
    // speed.
    g_main_context_iteration(nullptr, TRUE);
    // If something else ended the iteration, the tick is still attached, and without this each
    // round would leave one more in the context. Destroying one that has already fired does no
    // harm.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  // The timeout is a second longer than the duration, so the condition normally ends the wait and
  // its result can be ignored.
  wait_until([&] { return std::chrono::steady_clock::now() > deadline; }, duration + 1s);
}

// --- LoopbackServer ----------------------------------------------------------

struct LoopbackServer::Impl {
  SoupServer* server = nullptr;
  std::string base;
  // Keyed by the path without its query; a second route for the same path replaces the first.
  std::map<std::string, std::function<HttpResponse(const HttpRequest&)>> routes;
  std::vector<HttpRequest> requests;

  // Runs inside a main loop iteration, so a request is answered only while the test is waiting or
  // the shell's loop runs. `data` is the Impl, whose address is stable because the server object
  // owns it by pointer and cannot be copied.
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    HttpRequest request;
    request.method = soup_server_message_get_method(msg);
    request.path = path;
    GUri* uri = soup_server_message_get_uri(msg);
    if (const char* q = g_uri_get_query(uri)) request.query = q;
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer out) {
          std::string key = name;
          for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
          // A header that arrives more than once keeps only its last value.
          static_cast<HttpRequest*>(out)->headers[key] = value;
        },
        &request);
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    // The explicit length keeps bodies that contain zero bytes whole.
    if (body && body->data) request.body.assign(body->data, static_cast<std::size_t>(body->length));
    // Recorded before the route runs, so a handler that reads requests() finds its own request as
    // the last one, and requests without a route are listed too.
    self->requests.push_back(request);

    auto it = self->routes.find(request.path);
    HttpResponse response;
    if (it == self->routes.end()) {
      response = {404, "text/plain", "not found", {}};
    } else {
      response = it->second(request);
    }
    soup_server_message_set_status(msg, response.status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : response.headers)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The body must be copied, as `response` ends with this function while the message is sent
    // later.
    soup_server_message_set_response(msg, response.content_type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                     response.body.size());
  }
};

LoopbackServer::LoopbackServer() : m_impl(std::make_unique<Impl>()) {
  m_impl->server = soup_server_new(nullptr, nullptr);
  // A null path registers the handler for all paths, which leaves the choice of route, and the
  // 404, to the table in the Impl.
  soup_server_add_handler(m_impl->server, nullptr, &Impl::handle, m_impl.get(), nullptr);
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system pick a free port, so several test processes can run side by side.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  if (!soup_server_listen(m_impl->server, address, static_cast<SoupServerListenOptions>(0), &error)) {
    std::string message = error ? error->message : "listen failed";
    g_object_unref(address);
    throw std::runtime_error(message);
  }
  g_object_unref(address);
  GSList* uris = soup_server_get_uris(m_impl->server);
  GUri* uri = static_cast<GUri*>(uris->data);
  m_impl->base = "http://127.0.0.1:" + std::to_string(g_uri_get_port(uri));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LoopbackServer::~LoopbackServer() {
  // Listening and open connections end first, because the handler holds a bare pointer to the Impl
  // that is about to be freed.
  soup_server_disconnect(m_impl->server);
  g_object_unref(m_impl->server);
}

std::string LoopbackServer::url(const std::string& path) const { return m_impl->base + path; }
std::string LoopbackServer::origin() const { return m_impl->base; }

void LoopbackServer::route(const std::string& path, HttpResponse response) {
  m_impl->routes[path] = [response](const HttpRequest&) { return response; };
}

void LoopbackServer::route(const std::string& path, std::function<HttpResponse(const HttpRequest&)> handler) {
  m_impl->routes[path] = std::move(handler);
}

const std::vector<HttpRequest>& LoopbackServer::requests() const { return m_impl->requests; }

// --- ShellUnderTest ----------------------------------------------------------

namespace {

// The engine objects a shell under test made and that are not finalised yet:
// the window widgets, the web views and their web contexts, each watched by
// a weak reference. Process-wide, so that a late finalisation finds it.
std::multiset<std::string>& unfinalised() {
  // A multiset, since two objects may bear the same name, such as windows with equal titles, and
  // each must be counted.
  static std::multiset<std::string> names;
  return names;
}

// The weak reference does not keep the object alive, so watching has no effect on when it goes. A
// copy of the name travels with the reference, owned by the callback, which frees it.
void watch_finalisation(GObject* object, const std::string& name) {
  if (!object) return;
  unfinalised().insert(name);
  auto entry = std::make_unique<std::string>(name);
  g_object_weak_ref(
      object,
      [](gpointer data, GObject*) {
        std::unique_ptr<std::string> entry(static_cast<std::string*>(data));
        auto& names = unfinalised();
        // Erasing through the iterator removes one entry, where erasing by value would remove all
        // of that name. The name may be missing if run() gave up waiting and emptied the set.
        if (auto it = names.find(*entry); it != names.end()) names.erase(it);
      },
      entry.release());
}

// Passes everything to the GTK backend and watches what it makes.
class FinalisationWatch final : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  Expected<std::unique_ptr<platform::NativeWindow>> create_window(const platform::WindowAttributes& attributes,
                                                                  platform::WindowEvents& events) override {
    auto made = ForwardingPlatform::create_window(attributes, events);
    if (made)
      if (auto* native = dynamic_cast<platform::gtk::GtkNativeWindow*>(made->get()))
        watch_finalisation(G_OBJECT(native->widget()), "window " + attributes.title);
    return made;
  }
  Expected<std::unique_ptr<platform::NativeWebView>> create_webview(platform::NativeWindow& window,
                                                                    const platform::WebViewAttributes& attributes,
                                                                    platform::WebViewEvents& events) override {
    auto made = ForwardingPlatform::create_webview(window, attributes, events);
    if (made) {
      if (auto* native = dynamic_cast<platform::gtk::GtkNativeWebView*>(made->get())) {
        watch_finalisation(G_OBJECT(native->widget()), "web view " + attributes.label);
        // If views share a context, it is entered once for each of them, and each entry has a weak
        // reference of its own.
        watch_finalisation(G_OBJECT(webkit_web_view_get_context(native->widget())),
                           "web context of " + attributes.label);
      }
    }
    return made;
  }
};

}  // namespace

ShellUnderTest::ShellUnderTest(std::string start_url) : ShellUnderTest(std::move(start_url), Options{}) {}
ShellUnderTest::ShellUnderTest(std::string start_url, Options options)
    : m_start_url(std::move(start_url)), m_options(std::move(options)) {}
ShellUnderTest::~ShellUnderTest() = default;

int ShellUnderTest::run(const std::function<void(ShellUnderTest&)>& body, std::chrono::milliseconds load_timeout) {
  app::ProgramOptions options;
  options.args = m_options.args;
  options.context_builder = [this] {
    auto context = app::build_generated_context(m_start_url);
    if (m_options.configure) m_options.configure(context.config);
    // Comes after `configure`, so it sees the changed configuration and has the last word.
    if (m_options.prepare_context) m_options.prepare_context(context);
    return context;
  };
  options.core_groups = m_options.core_groups;
  options.platform_factory = [this]() -> Expected<std::unique_ptr<platform::Platform>> {
    auto platform = platform::gtk::create_platform(app::application_identity());
    if (!platform) return platform;
    // The watch sits directly around the GTK backend, inside the test's own wrapper, so its casts
    // see the GTK objects whatever that wrapper returns.
    std::unique_ptr<platform::Platform> watched = std::make_unique<FinalisationWatch>(std::move(*platform));
    if (!m_options.wrap_platform) return watched;
    return m_options.wrap_platform(std::move(watched));
  };
  options.before_run = [this, body, load_timeout](app::Application& app) {
    // Set only here, so app(), webview() and the eval functions can be used from the body on, not
    // before run().
    m_app = &app;
    // The body runs as one task of the loop and stays on the stack while its waits iterate the
    // same context again.
    app.platform().post([this, body, load_timeout] {
      // The two waits each get the full timeout: with 20 s, a view that appears after 19 s still
      // has 20 s to load.
      if (!wait_until([this] { return m_app->shell().native_webview("main") != nullptr; }, load_timeout) ||
          !wait_for_load(load_timeout)) {
        ADD_FAILURE() << "the main window's page did not load";
        // The body is skipped, so nothing else would end the loop; status 99 makes the early end
        // visible to the caller.
        m_app->request_exit(99);
        return;
      }
      body(*this);
    });
  };
  // A failed start-up or setup ends the test process, as it ends the program.
  Outcome outcome = app::run_program(options);
  if (!outcome.report.empty()) end_process(outcome);
  // Everything the shell made is released with it: the engine may finish a
  // release in a later iteration, but never keeps an object for good.
  if (!wait_until([] { return unfinalised().empty(); }, 10s)) {
    std::string left;
    for (const auto& name : unfinalised()) left += "\n  " + name;
    ADD_FAILURE() << "not finalised when the shell ended:" << left;
    // Emptied so that leftovers of this run do not fail the next one in the same process.
    unfinalised().clear();
  }
  return outcome.status;
}

// Gives null both for an unknown label and for a view that is not the GTK one.
WebKitWebView* ShellUnderTest::webview(const std::string& label) const {
  auto* native = dynamic_cast<platform::gtk::GtkNativeWebView*>(m_app->shell().native_webview(label));
  return native ? native->widget() : nullptr;
}

Expected<std::string> ShellUnderTest::eval(const std::string& script, std::chrono::milliseconds timeout) {
  auto* view = m_app->shell().native_webview("main");
  if (!view) return Error("Test", "no web view");
  // Shared with the callback, which may still come after a timeout.
  auto result = std::make_shared<std::optional<Expected<std::string>>>();
  view->evaluate_script(script, [result](Expected<std::string> r) { *result = std::move(r); });
  if (!wait_until([&] { return result->has_value(); }, timeout)) return Error("Test", "evaluation timed out");
  // The first star reaches the optional, the second the Expected inside it, which may itself hold
  // the script's error.
  return **result;
}

namespace {

// A script's JSON value; a failed script is a test failure and gives null.
nlohmann::json json_or_failure(const Expected<std::string>& result, const std::string& script) {
  // The recorded failure is what tells a failed script from one whose value really is null.
  if (!result) {
    ADD_FAILURE() << script << ": " << result.error().message;
    return nullptr;
  }
  return nlohmann::json::parse(*result);
}

}  // namespace

nlohmann::json ShellUnderTest::eval_json(const std::string& script, std::chrono::milliseconds timeout) {
  return json_or_failure(eval(script, timeout), script);
}

nlohmann::json ShellUnderTest::eval_async_json(const std::string& body, std::chrono::milliseconds timeout) {
  return json_or_failure(eval_async(body, timeout), body);
}

Expected<std::string> ShellUnderTest::eval_async(const std::string& body, std::chrono::milliseconds timeout) {
  WebKitWebView* view = webview();
  if (!view) return Error("Test", "no web view");
  struct State {
    std::optional<Expected<std::string>> result;
  };
  auto state = std::make_shared<State>();
  // The C callback carries one bare pointer, so a shared_ptr on the heap travels through it as a
  // second owner of the state. The callback frees it on both of its paths, and the state outlives
  // a wait that timed out.
  auto* keep = new std::shared_ptr<State>(state);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (error) {
          (*state)->result = Error("Script", error->message);
          g_error_free(error);
          return;
        }
        std::string json = "null";
        // Undefined has no JSON form, so a body that returns nothing yields "null" and still
        // parses.
        if (value && !jsc_value_is_undefined(value)) {
          gchar* text = jsc_value_to_json(value, 0);
          if (text) json = text;
          g_free(text);
        }
        if (value) g_object_unref(value);
        (*state)->result = json;
      },
      keep);
  if (!wait_until([&] { return state->result.has_value(); }, timeout)) return Error("Test", "evaluation timed out");
  return *state->result;
}

bool ShellUnderTest::wait_for_load(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    WebKitWebView* view = webview();
    if (view && !webkit_web_view_is_loading(view)) {
      // Each question has its own 2 s limit, so one that gets no answer is simply asked again; the
      // whole wait can run past `timeout` by about that much. The result is JSON text, hence the
      // quotes around complete.
      auto state = eval("document.readyState", 2s);
      if (state && *state == "\"complete\"") return true;
    }
    pump_for(20ms);
  }
  return false;
}

void ShellUnderTest::close_main() {
  if (auto* window = m_app->shell().native_window("main")) window->request_close();
}

// The guard on __testConsole keeps a second call from wrapping the wrappers and logging each
// message twice. The log belongs to the page's window, so a newly loaded document needs a new
// call. Strings are kept as they are and other values become JSON or, failing that, String():
// console.log('a', {b: 1}, undefined) is stored as level "log" with the text a {"b":1} undefined.
void ShellUnderTest::capture_console() {
  (void)eval(R"((function () {
    if (window.__testConsole) return;
    const log = [];
    Object.defineProperty(window, '__testConsole', { value: log });
    for (const level of ['log', 'info', 'warn', 'error']) {
      const original = console[level].bind(console);
      console[level] = (...args) => {
        log.push([level, args.map(a => { try { return typeof a === 'string' ? a : JSON.stringify(a) ?? String(a); } catch (e) { return String(a); } }).join(' ')]);
        original(...args);
      };
    }
  })())");
}

// Without an earlier capture_console() in this document the answer is an empty list, not an error.
Expected<std::string> ShellUnderTest::console_messages() { return eval("window.__testConsole || []"); }

// --- ChildProcess --------------------------------------------------------------

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> extra_env) {
  int err[2], out[2];
  if (pipe(err) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  m_pid = fork();
  if (m_pid == 0) {
    dup2(err[1], 2);
    dup2(out[1], 1);
    close(err[0]);
    close(err[1]);
    close(out[0]);
    close(out[1]);
    // putenv keeps the pointer instead of copying, which works because `extra_env` lives until the
    // exec. Entries have the form NAME=value.
    for (auto& e : extra_env) putenv(e.data());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // No search through PATH takes place, so the first argument must be a path to the program.
    execv(args[0], args.data());
    // Reached only if the exec failed. _exit skips the exit handlers and buffered output inherited
    // from the test process, which must not run twice.
    _exit(127);
  }
  // The parent gives up its write ends; while it held them, the pipes would never report their
  // end.
  close(err[1]);
  close(out[1]);
  m_err_fd = err[0];
  m_out_fd = out[0];
  // Non-blocking, so that drain() returns when a pipe is empty instead of stalling the main loop.
  fcntl(m_err_fd, F_SETFL, O_NONBLOCK);
  fcntl(m_out_fd, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  // A known status means the child was already reaped, and its number may by now belong to another
  // process.
  if (!m_status && m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_err_fd >= 0) close(m_err_fd);
  if (m_out_fd >= 0) close(m_out_fd);
}

void ChildProcess::drain() {
  char buffer[4096];
  for (auto [fd, text] : {std::pair{m_err_fd, &m_err}, std::pair{m_out_fd, &m_out}}) {
    while (true) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      // Zero is the end of the pipe and -1 usually means nothing to read yet; either way the text
      // so far is kept.
      if (n <= 0) break;
      text->append(buffer, static_cast<std::size_t>(n));
    }
  }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (m_status) return m_status;
  wait_until(
      [&] {
        // Emptied in each round, since a child that fills a pipe would block in its write and
        // never exit.
        drain();
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
          // An exit with code 3 gives 3; a death by SIGKILL, signal 9, gives 137.
          m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        }
        return false;
      },
      timeout);
  // Picks up what the child wrote between the last drain and its exit.
  drain();
  return m_status;
}

void ChildProcess::signal(int sig) {
  if (!m_status) kill(m_pid, sig);
}

std::string ChildProcess::stderr_text() {
  drain();
  return m_err;
}

std::string ChildProcess::stdout_text() {
  drain();
  return m_out;
}

std::string program_path() { return std::string(KELMORA_BINARY_DIR) + "/kelmora"; }
std::string testhost_path() { return std::string(KELMORA_BINARY_DIR) + "/tests/kelmora-testhost"; }

// Blocks the main loop until the command ends, so it must not depend on anything this process
// serves. The status is -1 if the command could not be started or did not exit normally.
std::pair<int, std::string> run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, output};
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::optional<std::string> find_window(const std::string& title, int pid, std::chrono::milliseconds timeout) {
  std::string found;
  std::string command = "xdotool search --all --onlyvisible";  // every condition, not any
  if (pid > 0) command += " --pid " + std::to_string(pid);
  // The anchors demand the whole title, so "Main" does not find "Main 2". The title is read as a
  // pattern inside single quotes, so it should be plain text without a quote.
  command += " --name '^" + title + "$' 2>/dev/null";
  wait_until(
      [&] {
        auto [status, out] = run_command(command);
        if (status == 0 && !out.empty()) {
          // Of several matching windows only the first one listed is returned.
          found = out.substr(0, out.find('\n'));
          return true;
        }
        // Lets a window of this same process come up, and spaces out the searches.
        pump_for(50ms);
        return false;
      },
      timeout);
  if (found.empty()) return std::nullopt;
  return found;
}

void navigate(ShellUnderTest& s, const std::string& url) {
  s.app().shell().native_webview("main")->load_url(url);
  // The evaluation returns JSON text: the address and state as one string.
  const std::string want = nlohmann::json(url + " complete").dump();
  // The address is compared too, because the old document also reports complete until the new one
  // takes its place. `url` must be spelled as the page reports it: a bare origin without the final
  // slash would never match.
  EXPECT_TRUE(wait_until([&] {
    auto state = s.eval("location.href + ' ' + document.readyState", 2s);
    return state && *state == want;
  })) << url;
}

}  // namespace kelmora::test
