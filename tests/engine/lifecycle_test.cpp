// How the shell ends on the GTK backend: the last window closed, a quit by
// signal, and a failure inside the loop.
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

#include "engine/support/harness.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace kelmora::test {
namespace {

// Records the run events it is offered (not "events cleared").
class Watcher final : public bridge::CommandGroup {
 public:
  // Keeps a reference, so the vector must outlive the application that owns this group; the tests
  // declare `trace` before the shell for that reason.
  explicit Watcher(std::vector<std::string>& trace) : m_trace(trace) {}
  const std::string& name() const override { return m_name; }
  bool handle(bridge::CommandCall&) override { return false; }
  void on_run_event(const platform::RunEvent& event) override {
    using Kind = platform::RunEvent::Kind;
    switch (event.kind) {
      case Kind::WindowEvent:
        // Other window event details are dropped, since the tests compare the whole trace and a
        // stray entry would fail them.
        if (event.detail == "close-requested" || event.detail == "destroyed")
          m_trace.push_back(event.detail + " " + event.label);
        break;
      case Kind::ExitRequested: m_trace.push_back("exit-requested"); break;
      case Kind::Exit: m_trace.push_back("exit"); break;
      default: break;
    }
  }

 private:
  std::string m_name = "watcher";
  std::vector<std::string>& m_trace;
};

// A failed assertion here returns only from this helper: the caller's callback runs on, without
// the cleanup observer.
void watch(app::Application& app, std::vector<std::string>& trace) {
  ASSERT_TRUE(app.register_group(std::make_unique<Watcher>(trace)));
  // Cleanup goes into the same vector as the run events, so one comparison also checks the order
  // between the two.
  app.cleanup_observer = [&trace](const std::string& table) { trace.push_back("cleanup " + table); };
}

struct PageServer : LoopbackServer {
  PageServer() { route("/", HttpResponse{200, "text/html", "<!doctype html><title>page</title><p>hello</p>", {}}); }
};

TEST(EngineLifecycle, ClosingTheWindowEndsWithZeroAfterExitAndCleanup) {
  PageServer server;
  std::vector<std::string> trace;
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    watch(s.app(), trace);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
  // The window is already destroyed when cleanup runs, so only "cleanup app" follows; the signal
  // case below still has its window and web view to clean up.
  EXPECT_EQ(trace, (std::vector<std::string>{"close-requested main", "destroyed main", "exit-requested", "exit",
                                             "cleanup app"}));
}

TEST(EngineLifecycle, SigtermQuitsWithoutCloseRequestAndExitsOnce) {
  PageServer server;
  std::vector<std::string> trace;
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    watch(s.app(), trace);
    // Signals this very process, as the shell runs inside the test.
    std::raise(SIGTERM);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(trace, (std::vector<std::string>{"exit", "cleanup app", "cleanup window main", "cleanup webview main"}));
}

TEST(EngineLifecycle, TheProgramEndsWithZeroOnTermIntAndHangup) {
  PageServer server;
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    ChildProcess child({testhost_path(), server.url("/")});
    // Waits for the window first: a signal arriving before the program handles it would kill it by
    // default action instead of giving exit code 0.
    ASSERT_TRUE(find_window("KELMORA", child.pid())) << child.stderr_text();
    child.signal(signal_number);
    EXPECT_EQ(child.wait_exit(), 0) << "signal " << signal_number << "\n" << child.stderr_text();
    EXPECT_EQ(child.stdout_text(), "");
  }
}

TEST(EngineLifecycleDeathTest, AFailureInsideTheLoopEndsWith101) {
  // Re-executes the test binary for the death test instead of only forking, which is unreliable
  // once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must exit by itself with 101 and print the message on standard error; if `guarded`
  // returned or let the exception escape, the test would fail.
  EXPECT_EXIT(platform::gtk::guarded([] { throw std::runtime_error("boom"); }), testing::ExitedWithCode(101),
              "event loop failure: boom");
}

}  // namespace
}  // namespace kelmora::test
