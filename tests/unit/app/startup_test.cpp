/*
 * Runs the whole start-up through run_program against a FakePlatform and checks the order in which
 * groups, menu, shared state and window come into being. options_on lends the fake to the run and
 * queues a scripted step that closes the window so that the run ends, while observe adds hooks
 * that copy what they see into an Observed for checking afterwards. Start-up failures end the
 * process, so those tests run in a child and match its exit status and standard error. The last
 * tests check how the executable's path is resolved, using a temporary folder with real links.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/starting_executable.hpp"
#include "bridge/page_scripts.hpp"
#include "platform/fake/fake_platform.hpp"
#include "shell/menu.hpp"
#include "support/fatal.hpp"

namespace kelmora::app {
namespace {

using platform::fake::FakePlatform;

// Hands run_program a platform while the test keeps the fake itself, so the
// recording outlives the run.
class BorrowedPlatform final : public platform::Platform {
 public:
  explicit BorrowedPlatform(FakePlatform& fake) : m_fake(fake) {}
  Expected<platform::InstanceClaim> claim_instance() override { return m_fake.claim_instance(); }
  void run(platform::AppEvents& events) override { m_fake.run(events); }
  void stop() override { m_fake.stop(); }
  bool post(std::function<void()> task) override { return m_fake.post(std::move(task)); }
  void activate() override { m_fake.activate(); }
  std::vector<platform::Monitor> monitors() const override { return m_fake.monitors(); }
  Expected<std::unique_ptr<platform::NativeWindow>> create_window(const platform::WindowAttributes& attributes,
                                                                  platform::WindowEvents& events) override {
    return m_fake.create_window(attributes, events);
  }
  Expected<std::unique_ptr<platform::NativeWebView>> create_webview(platform::NativeWindow& window,
                                                                    const platform::WebViewAttributes& attributes,
                                                                    platform::WebViewEvents& events) override {
    return m_fake.create_webview(window, attributes, events);
  }
  Expected<void> install_menu(const platform::MenuBar& menu) override { return m_fake.install_menu(menu); }
  std::optional<std::string> engine_version() const override { return m_fake.engine_version(); }
  TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> task) override {
    return m_fake.start_timer(delay, std::move(task));
  }
  void cancel_timer(TimerId id) override { m_fake.cancel_timer(id); }
  std::vector<std::string> languages() const override { return m_fake.languages(); }
  platform::RenderingFacts rendering_facts() const override { return m_fake.rendering_facts(); }

 private:
  // Not owned: run_program may destroy this wrapper, but the fake has to outlive it.
  FakePlatform& m_fake;
};

// A group that reports on standard error the run events it sees, so that a
// child process's output shows whether ready or exit was raised.
class EventReporter final : public bridge::CommandGroup {
 public:
  const std::string& name() const override { return m_name; }
  bool handle(bridge::CommandCall&) override { return false; }
  void on_run_event(const RunEvent& event) override {
    if (event.kind == RunEvent::Kind::Ready) std::fputs("ready event\n", stderr);
    if (event.kind == RunEvent::Kind::Exit) std::fputs("exit event\n", stderr);
  }

 private:
  // A member because name() returns a reference, which must stay valid after the call.
  std::string m_name = "reporter";
};

// Takes its name from the caller so that it can stand in for a core group at that group's own
// place, and fails when it is initialized.
class FailingGroup final : public bridge::CommandGroup {
 public:
  explicit FailingGroup(std::string name) : m_name(std::move(name)) {}
  const std::string& name() const override { return m_name; }
  // The test for a failing core group builds its expected report from an Error with this same kind
  // and text, so the two must change together.
  Expected<void> init(const nlohmann::json&) override { return Error("GroupInit", "the \"image\" group\nrefused"); }
  bool handle(bridge::CommandCall&) override { return false; }

 private:
  std::string m_name;
};

// Gives tests that override core_groups the real list, so that they can append a group or swap one
// entry without naming the rest.
std::vector<std::unique_ptr<bridge::CommandGroup>> core_groups_without_scripts() {
  return bridge::make_core_groups(bridge::CoreGroupScripts{});
}

// Compared entry by entry, so order counts. The failing-group test also relies on it: it replaces
// index 6, which is "image" here.
const std::vector<std::string> kCoreOrder = {"path", "event", "window", "webview", "app", "resources", "image", "menu"};

// Options for a run on `fake` that closes the main window at the loop's
// first scripted step, so run_program returns. `before_close` sees the live
// window and web view first.
ProgramOptions options_on(FakePlatform& fake, std::vector<std::string> args = {"/opt/kelmora/kelmora"},
                          std::function<void()> before_close = {}) {
  ProgramOptions options;
  options.args = std::move(args);
  // The factory holds a reference to `fake`, so the fake must still exist when run_program calls
  // it.
  options.platform_factory = [&fake]() -> Expected<std::unique_ptr<platform::Platform>> {
    // Converted to the base pointer first, so that the Expected is built from exactly its own
    // value type.
    return std::unique_ptr<platform::Platform>(std::make_unique<BorrowedPlatform>(fake));
  };
  // The step is queued on the fake right here, not when the run starts, so calling this twice for
  // one fake queues two closing steps.
  fake.then([&fake, before_close = std::move(before_close)] {
    // Calling an empty std::function throws, and most callers pass none.
    if (before_close) before_close();
    // A failed ASSERT returns from this lambda only. It keeps front() from being called on an
    // empty list, which would be undefined behaviour.
    ASSERT_FALSE(fake.windows.empty());
    fake.windows.front()->request_close();
  });
  return options;
}

// A missing web view gives a placeholder text, so the address comparison fails with a readable
// value instead of a null pointer being followed.
std::string address_of_main(const FakePlatform& fake) {
  const auto* view = fake.webview("main");
  return view ? view->current_url() : "<no web view>";
}

// What the start-up had done at two moments: when the menu was made, and
// just before the loop ran.
struct Observed {
  std::vector<std::string> groups_at_menu;
  std::vector<std::string> state_at_menu;
  std::size_t log_size_at_menu = 0;
  std::vector<std::string> groups_before_run;
  std::vector<std::string> state_before_run;
  // Shared ownership keeps these two objects alive after run_program has returned, which is when
  // the tests look into them.
  std::shared_ptr<LaunchEnvironment> launch;
  std::shared_ptr<ScopeSet> scopes;
  bool queue_is_the_applications = false;
  std::optional<std::string> webview_script;
  std::optional<std::string> current_menu_id;
  std::vector<std::string> menu_registry;
};

// Both hooks write through references, so `seen` and `fake` must live until run_program returns.
// Any menu_factory or before_run set earlier is replaced; a test that needs its own hook must not
// set it before calling this.
void observe(ProgramOptions& options, FakePlatform& fake, Observed& seen) {
  options.menu_factory = [&](Application& app) {
    seen.groups_at_menu = app.groups().names();
    seen.state_at_menu = app.state().order();
    // Read before the new menu is handed back, so a size of 0 shows that the fake had logged
    // nothing up to then, not even the menu's installation.
    seen.log_size_at_menu = fake.log.size();
    // The run goes on after this hook, so it has to return a usable menu. It is built from the
    // running application's own identity, configuration and languages.
    return shell::build_default_menu(app.context().identity, app.context().config, app.context().identity.name,
                                     shell::texts::language_for(app.platform().languages()));
  };
  options.before_run = [&](Application& app) {
    seen.groups_before_run = app.groups().names();
    seen.state_before_run = app.state().order();
    seen.launch = app.state().get<LaunchEnvironment>();
    seen.scopes = app.state().get<ScopeSet>();
    // Compares pointers: the shared state must hold the very queue the application uses, not
    // another one like it.
    seen.queue_is_the_applications = app.state().get<bridge::ChannelDataQueue>() == app.channel_queue_ptr();
    // If there is no such group the optional stays empty, and the later comparison with the
    // expected script fails.
    if (auto webview = app.groups().find("webview")) seen.webview_script = webview->page_script();
    if (auto menu = app.current_menu()) seen.current_menu_id = menu->id;
    seen.menu_registry = app.menu_registry_ids();
  };
}

TEST(StartupTest, PutsTheShellTogetherInItsFixedOrder) {
  FakePlatform fake;
  ProgramOptions options = options_on(fake);
  Observed seen;
  observe(options, fake, seen);

  EXPECT_EQ(run_program(options).status, 0);

  // The eight core groups, in order, before the menu is made; the channel
  // group last, after it.
  EXPECT_EQ(seen.groups_at_menu, kCoreOrder);
  // The expected list is the eight core names plus the channel group's name, nine in all, so a
  // group added elsewhere or twice breaks the match.
  std::vector<std::string> all = kCoreOrder;
  all.emplace_back(bridge::kChannelGroupName);
  EXPECT_EQ(seen.groups_before_run, all);
  // The "webview" group carries the print override.
  EXPECT_EQ(seen.webview_script, bridge::print_override_script());

  // The shared state goes in after the menu, in its own order.
  EXPECT_TRUE(seen.state_at_menu.empty());
  // The state lists its entries by type name. Those strings differ between compilers, so the
  // expected ones are taken from typeid instead of being written out.
  EXPECT_EQ(seen.state_before_run, (std::vector<std::string>{typeid(LaunchEnvironment).name(), typeid(ScopeSet).name(),
                                                             typeid(bridge::ChannelDataQueue).name()}));
  ASSERT_TRUE(seen.scopes);
  EXPECT_TRUE(seen.scopes->allowed.empty());
  EXPECT_TRUE(seen.queue_is_the_applications);

  // The menu is installed, registered and current before the loop runs and
  // before any window exists.
  EXPECT_EQ(seen.log_size_at_menu, 0u);
  ASSERT_TRUE(fake.installed_menu);
  EXPECT_EQ(seen.current_menu_id, fake.installed_menu->id);
  EXPECT_EQ(seen.menu_registry, std::vector<std::string>{fake.installed_menu->id});
  // The backend saw the menu first, before its loop ran and before the
  // window and its web view were made.
  ASSERT_GE(fake.log.size(), 4u);
  EXPECT_EQ(fake.log[0], "menu");
  EXPECT_EQ(fake.log[1], "run");
  // The search for the web view below starts at the window's entry, not at the start of the log,
  // so finding it also proves that the window came first.
  const auto window = std::find(fake.log.begin(), fake.log.end(), "window KELMORA");
  ASSERT_NE(window, fake.log.end());
  // Finding "menu" at index 0 would not rule out a second installation later; the count does.
  EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "menu"), 1);
  EXPECT_NE(std::find(window, fake.log.end(), "webview main"), fake.log.end());
  EXPECT_FALSE(fake.ran_out);
}

TEST(StartupTest, ArgumentsAreHeldRawAndChangeNothing) {
  std::string plain_address;
  FakePlatform plain;
  // The address is read inside the scripted step, just before the window is asked to close, while
  // the web view is still there.
  EXPECT_EQ(
      run_program(options_on(plain, {"/opt/kelmora/kelmora"}, [&] { plain_address = address_of_main(plain); })).status,
      0);
  EXPECT_EQ(plain_address, "https://drevanta.com/kelmora/");
  EXPECT_TRUE(plain.installed_menu);  // the default menu, made without a factory of the test's

  // Arguments that another program would read as an address, a flag or a
  // local page.
  const std::vector<std::string> args = {"/opt/kelmora/kelmora",
                                         "http://127.0.0.1:9/",
                                         "--url=http://127.0.0.1:9/",
                                         "-c",
                                         "",
                                         "--",
                                         "\xc3\xbc"
                                         "ber n\xc3\xa4"
                                         "chste",
                                         "--help",
                                         "index.html"};
  std::string extra_address;
  FakePlatform extra;
  ProgramOptions options = options_on(extra, args, [&] { extra_address = address_of_main(extra); });
  Observed seen;
  observe(options, extra, seen);
  EXPECT_EQ(run_program(options).status, 0);

  ASSERT_TRUE(seen.launch);
  // The whole list is compared, program path included, so dropping, reordering, trimming or
  // re-encoding an argument would show.
  EXPECT_EQ(seen.launch->args, args);
  EXPECT_EQ(extra_address, plain_address);
  // Equal logs mean that the fake recorded the same calls in the same order in both runs. This
  // run's menu comes from the hook in observe, so that menu has to leave the same entries as the
  // default one.
  EXPECT_EQ(extra.log, plain.log);
}

TEST(StartupTest, ASecondGroupUnderAStoredNameReplacesTheFirst) {
  FakePlatform fake;
  ProgramOptions options = options_on(fake);
  options.core_groups = [] {
    auto groups = core_groups_without_scripts();
    // Appended after the eight core groups, so the name "path" occurs at index 0 and again at
    // index 8.
    groups.push_back(std::make_unique<bridge::CoreGroup>("path", "/* the newer path group */"));
    return groups;
  };
  std::vector<std::string> names;
  std::optional<std::string> path_script;
  options.before_run = [&](Application& app) {
    names = app.groups().names();
    path_script = app.groups().find("path")->page_script();
  };

  EXPECT_EQ(run_program(options).status, 0);
  // The replacement does not inherit the old position: "path" is gone from the front and stands
  // after "menu", where the second group was added. The channel group still comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"event", "window", "webview", "app", "resources", "image", "menu", "path",
                                             std::string(bridge::kChannelGroupName)}));
  EXPECT_EQ(path_script, "/* the newer path group */");
}

TEST(StartupTest, ContextIsBuiltOnANamedThreadWithAnEightMebibyteStack) {
  FakePlatform fake;
  ProgramOptions options = options_on(fake);
  // Taken before the run so that the builder can compare its own thread with this one.
  const pthread_t main_thread = pthread_self();
  bool other_thread = false;
  std::string name;
  char os_name[32] = {};
  std::size_t stack_size = 0;
  int builds = 0;
  // These locals are written on the builder's thread and read here only after run_program has
  // returned.
  options.context_builder = [&] {
    ++builds;
    other_thread = !pthread_equal(pthread_self(), main_thread);
    // The program's own record of the name is kept apart from the system's copy, because only the
    // former can hold the full 32 characters.
    name = thread_name();
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    pthread_attr_t attributes;
    // If the attributes cannot be read, stack_size stays 0 and the size check at the end fails. On
    // success they must be destroyed, since pthread_getattr_np may allocate memory for them.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &stack_size);
      pthread_attr_destroy(&attributes);
    }
    // The real context is returned so that the rest of start-up runs normally and the status can
    // be 0.
    return build_generated_context();
  };

  EXPECT_EQ(run_program(options).status, 0);
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(name, "generated shell context creation");
  // The system keeps 15 characters of a thread's name.
  EXPECT_STREQ(os_name, "generated shell");
  EXPECT_EQ(stack_size, 8u * 1024 * 1024);
}

// Failure paths: each ends the process, so each runs in a child.

// `text` as a POSIX extended regular expression that matches it literally.
std::string literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The whole standard error of a start-up failure on the main thread. The
// place is named from the project root, whatever folder the build ran in.
std::string failure_report(const Error& error) {
  return "^thread 'main' failed at src/app/startup\\.cpp:[0-9]+:\n" +
         literal("error while running KELMORA: " + error.debug()) + "\n$";
}

class StartupDeathTest : public ::testing::Test {
 protected:
  // In this style the child starts the test program afresh and runs the test again up to the death
  // statement, instead of going on from a bare fork, which is unreliable once threads exist. Code
  // ahead of EXPECT_EXIT therefore runs in the child too. Googletest restores its flags after each
  // test, so this is set every time.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartupDeathTest, ACoreGroupThatFailsToInitializeEndsStartUp) {
  const Error error("GroupInit", "the \"image\" group\nrefused");
  EXPECT_EXIT(
      {
        FakePlatform fake;
        ProgramOptions options = options_on(fake);
        options.core_groups = [] {
          // Index 6 is "image" in kCoreOrder. If the core order changes, this index has to follow,
          // or another group is replaced.
          auto groups = core_groups_without_scripts();
          groups[6] = std::make_unique<FailingGroup>("image");
          return groups;
        };
        options.menu_factory = [](Application&) -> Expected<platform::MenuBar> {
          // A marker: if start-up went on to the menu after the failed group, this line would
          // reach standard error and break the anchored match.
          std::fputs("menu made after a failed group\n", stderr);
          return Error("Menu", "unreachable");
        };
        end_process(run_program(options));
      },
      ::testing::ExitedWithCode(kFailureStatus), failure_report(error));
}

TEST_F(StartupDeathTest, AFailingMenuFactoryEndsStartUp) {
  const Error error("Menu", "no menu can be made");
  EXPECT_EXIT(
      {
        FakePlatform fake;
        ProgramOptions options = options_on(fake);
        options.menu_factory = [error](Application&) -> Expected<platform::MenuBar> { return error; };
        end_process(run_program(options));
      },
      ::testing::ExitedWithCode(kFailureStatus), failure_report(error));
}

TEST_F(StartupDeathTest, AMenuTheSystemRefusesEndsStartUp) {
  const Error error("Menu", "the system refused the application menu");
  EXPECT_EXIT(
      {
        FakePlatform fake;
        fake.fail_menu = error;
        end_process(run_program(options_on(fake)));
      },
      ::testing::ExitedWithCode(kFailureStatus), failure_report(error));
}

TEST_F(StartupDeathTest, APlatformThatCannotStartEndsStartUp) {
  const Error error("Platform", "cannot open a display");
  EXPECT_EXIT(
      {
        ProgramOptions options;
        options.args = {"/opt/kelmora/kelmora"};
        options.platform_factory = [error]() -> Expected<std::unique_ptr<platform::Platform>> { return error; };
        end_process(run_program(options));
      },
      ::testing::ExitedWithCode(kFailureStatus), failure_report(error));
}

TEST_F(StartupDeathTest, AContextBuilderThatFailsEndsWithOneLineAndNothingAfter) {
  EXPECT_EXIT(
      {
        FakePlatform fake;
        ProgramOptions options = options_on(fake);
        options.context_builder = []() -> GeneratedContext { throw std::runtime_error("no context today"); };
        options.platform_factory = []() -> Expected<std::unique_ptr<platform::Platform>> {
          // Shows the order of the two steps: the context comes before the platform, so this line
          // must not appear.
          std::fputs("platform made after a failed context\n", stderr);
          return Error("Platform", "unreachable");
        };
        end_process(run_program(options));
      },
      ::testing::ExitedWithCode(kFailureStatus),
      "^thread 'generated shell context creation' failed at [^\n]*:\nno context today\n"
      "the generated shell context failed during creation\n$");
}

TEST_F(StartupDeathTest, AWindowThatCannotBeCreatedAtReadyEndsTheProcessWithoutAnExitEvent) {
  // The predicate accepts any non-zero status but requires a normal exit, so a child killed by a
  // signal fails the test.
  EXPECT_EXIT(
      {
        FakePlatform fake;
        fake.fail_next_window = Error("Window", "no native window");
        ProgramOptions options = options_on(fake);
        options.core_groups = [] {
          auto groups = core_groups_without_scripts();
          // Added to the usual groups so that a ready or exit event would print a line; the
          // expected output has room for neither.
          groups.push_back(std::make_unique<EventReporter>());
          return groups;
        };
        const Outcome outcome = run_program(options);
        if (outcome.report.empty()) std::fputs("run_program ended without a report\n", stderr);
        end_process(outcome);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
      "^Failed to setup app: no native window\n$");
}

// The record of the running executable's path.

class ExecutablePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, because mkdtemp replaces the six X characters in place with the
    // name it chose.
    char pattern[] = "/tmp/kelmora-exe-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Resolve the temporary folder itself, so that only the links made here
    // are in the paths under test.
    char* resolved = ::realpath(pattern, nullptr);
    ASSERT_NE(resolved, nullptr);
    m_dir = resolved;
    // With a null second argument realpath allocates its result, which the caller has to free once
    // it is copied.
    std::free(resolved);
    ASSERT_EQ(::mkdir((m_dir + "/real").c_str(), 0700), 0);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the links are made.
    std::ofstream(m_dir + "/real/kelmora") << "#!/bin/sh\n";
    // A relative target is looked up from the folder that holds the link, so "linked" leads to the
    // "real" folder beside it.
    ASSERT_EQ(::symlink("real", (m_dir + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink("real/kelmora", (m_dir + "/kelmora-link").c_str()), 0);
  }
  // The order matters: rmdir removes only an empty folder, so the links and the file go first.
  // Calling unlink on a link removes the link and leaves its target alone.
  void TearDown() override {
    ::unlink((m_dir + "/kelmora-link").c_str());
    ::unlink((m_dir + "/linked").c_str());
    ::unlink((m_dir + "/real/kelmora").c_str());
    ::rmdir((m_dir + "/real").c_str());
    ::rmdir(m_dir.c_str());
  }
  std::string m_dir;
};

TEST_F(ExecutablePathTest, APlainPathResolves) {
  auto path = check_executable_path(m_dir + "/real/kelmora");
  ASSERT_TRUE(path.ok()) << path.error().debug();
  EXPECT_EQ(*path, m_dir + "/real/kelmora");
  // Dot segments are no links: they resolve too.
  auto dotted = check_executable_path(m_dir + "/real/./../real/kelmora");
  // The path goes into "real", stays there for ".", steps back out for ".." and enters "real"
  // again, so it ends at the same file as the plain path.
  ASSERT_TRUE(dotted.ok()) << dotted.error().debug();
  EXPECT_EQ(*dotted, m_dir + "/real/kelmora");
}

TEST_F(ExecutablePathTest, ALinkAnywhereOnThePathIsRecordedAsAnErrorNamingIt) {
  struct Case {
    std::string path;
    std::string link;
  };
  // The error must name the link itself, which is not always the path that was asked for: in the
  // first case it is the folder, without "/kelmora".
  const Case cases[] = {
      {m_dir + "/linked/kelmora", m_dir + "/linked"},      // a linked folder
      {m_dir + "/kelmora-link", m_dir + "/kelmora-link"},  // the file itself
  };
  for (const auto& c : cases) {
    auto path = check_executable_path(c.path);
    ASSERT_FALSE(path.ok()) << c.path;
    EXPECT_EQ(path.error().message, "the path of the running executable contains a symbolic link: " + c.link);
  }
}

// The folder exists and holds no link, so only the absent last part can cause the error.
TEST_F(ExecutablePathTest, AMissingPathIsAnError) { EXPECT_FALSE(check_executable_path(m_dir + "/real/missing").ok()); }

TEST(StartingExecutableTest, IsThisProgramsResolvedPath) {
  const auto& recorded = starting_executable();
  ASSERT_TRUE(recorded.ok()) << recorded.error().debug();
  // On Linux this entry is the kernel's own link to the running program, which gives an expected
  // value that does not depend on the code under test.
  char* resolved = ::realpath("/proc/self/exe", nullptr);
  ASSERT_NE(resolved, nullptr);
  EXPECT_EQ(*recorded, resolved);
  std::free(resolved);
}

}  // namespace
}  // namespace kelmora::app
