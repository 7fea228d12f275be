#pragma once
// The program's start-up, in its fixed order, and every way it can fail.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/context.hpp"
#include "platform/platform.hpp"
#include "support/fatal.hpp"

namespace kelmora::app {

using PlatformFactory = std::function<Expected<std::unique_ptr<platform::Platform>>()>;
using MenuFactory = std::function<Expected<platform::MenuBar>(Application&)>;
using GroupFactory = std::function<std::vector<std::unique_ptr<bridge::CommandGroup>>()>;

// The application builder: one per process, consumed by the build.
struct AppBuilder {
  bridge::InvokeKey invoke_key;
  std::string invoke_initialization;
  std::function<Expected<void>()> setup;  // none
  MenuFactory menu_factory;               // none: the default menu is used
  bool default_menu = true;
  bool activate_at_launch = true;
  std::vector<std::unique_ptr<bridge::CommandGroup>> add_on_groups;  // none

  // Draws the invoke key and renders the invoke initialization script; a
  // failure of either fails start-up.
  static Expected<AppBuilder> with_defaults(std::string_view os_name);
};

// What the entry passes in. The shipped program passes the defaults; tests
// replace parts through these seams.
struct ProgramOptions {
  std::vector<std::string> args;     // every argument, first the program path
  ContextBuilder context_builder;    // default: build_generated_context()
  PlatformFactory platform_factory;  // required
  // Replaces the core groups (tests make one fail); default: the eight.
  GroupFactory core_groups;
  MenuFactory menu_factory;                      // default: the default menu
  std::function<void(Application&)> before_run;  // test hook, after step 13
  std::string os_name = KELMORA_OS_NAME;
};

// Steps 0 to 14: builds the shell and runs it. Returns how the process is to
// end (the entry hands it to end_process): the exit status of the run, or a
// start-up or setup failure with its report.
Outcome run_program(const ProgramOptions& options);

// Runs `builder` on a thread named "generated shell context creation" with an
// 8 MiB stack and joins it. A failure there ends the process at once (status
// 101), as does a thread that cannot be made.
GeneratedContext make_context_on_thread(const ContextBuilder& builder);

}  // namespace kelmora::app
