#include "app/startup.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

#include "app/starting_executable.hpp"
#include "bridge/page_scripts.hpp"
#include "shell/menu.hpp"
#include "support/fatal.hpp"

namespace kelmora::app {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "generated shell context creation";

Outcome run_failure(const Error& error, SourcePlace where = SourcePlace::current()) {
  return Outcome::failure("error while running KELMORA: " + error.debug(), where);
}

struct ContextJob {
  const ContextBuilder* builder;
  std::optional<GeneratedContext> result;
};

void* context_thread_main(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // Named from inside, before the builder runs, so that the builder and its
  // failure report see the name. The system keeps at most 15 characters.
  set_thread_name(kContextThreadName);
  pthread_setname_np(pthread_self(), std::string(kContextThreadName).substr(0, 15).c_str());
  try {
    job->result = (*job->builder)();
  } catch (const std::exception& e) {
    write_failure_report(e.what());
  } catch (...) {
    write_failure_report("unknown failure");
  }
  return nullptr;
}

}  // namespace

Expected<AppBuilder> AppBuilder::with_defaults(std::string_view os_name) {
  auto key = bridge::InvokeKey::generate();
  if (!key) return Error("InvokeKey", "failed to draw the invoke key: " + key.error().debug());
  auto script = bridge::render_invoke_initialization(key->text(), os_name);
  if (!script)
    return Error("InvokeKey", "failed to render the invoke initialization script: " + script.error().debug());
  return AppBuilder{std::move(*key), std::move(*script), {}, {}, true, true, {}};
}

GeneratedContext make_context_on_thread(const ContextBuilder& builder) {
  ContextJob job{&builder, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // A stack size the system refuses would leave the default stack: treat it
  // as a thread that cannot be created.
  int created = pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread;
  if (created == 0) created = pthread_create(&thread, &attributes, &context_thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  pthread_join(thread, nullptr);
  // The thread wrote its own report; the main thread adds one line and ends
  // the process at once, before anything of the shell exists.
  if (!job.result) end_process(Outcome{kFailureStatus, "the generated shell context failed during creation\n"});
  return std::move(*job.result);
}

Outcome run_program(const ProgramOptions& options) {
  set_thread_name("main");
  // Step 0 happened when the program image was loaded.
  (void)starting_executable();

  // 1. The builder with its defaults: the invoke key, then the script.
  auto made_builder = AppBuilder::with_defaults(options.os_name);
  if (!made_builder) return Outcome::failure(made_builder.error().message);
  AppBuilder builder = std::move(*made_builder);

  // 2. The generated context, on its own thread.
  ContextBuilder context_builder =
      options.context_builder ? options.context_builder : ContextBuilder([] { return build_generated_context(); });
  GeneratedContext context = make_context_on_thread(context_builder);

  // 3. The default menu factory.
  if (options.menu_factory) builder.menu_factory = options.menu_factory;
  if (!builder.menu_factory && builder.default_menu) {
    builder.menu_factory = [](Application& app) {
      return shell::build_default_menu(app.context().identity, app.context().config, app.context().identity.name,
                                       shell::texts::language_for(app.platform().languages()));
    };
  }

  // 5. The event-loop runtime (on the main thread).
  if (!options.platform_factory) return run_failure(Error("Runtime", "no platform backend"));
  auto platform = options.platform_factory();
  if (!platform) return run_failure(platform.error());

  // 4, 6, 8. The manager and application handle, with the launch settings.
  Application app(**platform,
                  AppParts{std::move(context), std::move(builder.invoke_key), std::move(builder.invoke_initialization),
                           options.os_name, std::move(builder.setup), builder.activate_at_launch});

  // 9. The core command groups, in their fixed order.
  std::vector<std::unique_ptr<bridge::CommandGroup>> core;
  if (options.core_groups) {
    core = options.core_groups();
  } else {
    auto drag = bridge::drag_region_script(options.os_name);
    if (!drag) return Outcome::failure("valid plugin: " + drag.error().debug());
    core = bridge::make_core_groups(bridge::CoreGroupScripts{
        bridge::path_constants_script(), bridge::listener_removal_script(), *drag, bridge::print_override_script()});
  }
  for (auto& group : core) {
    if (auto registered = app.register_group(std::move(group)); !registered) return run_failure(registered.error());
  }

  // 10. The application menu, before any window exists.
  auto menu = builder.menu_factory(app);
  if (!menu) return run_failure(menu.error());
  if (auto installed = app.set_menu(std::move(*menu)); !installed) return run_failure(installed.error());

  // 11. The shared state, in order.
  app.state().manage(std::make_shared<LaunchEnvironment>(LaunchEnvironment{options.args}));
  app.state().manage(std::make_shared<ScopeSet>());
  app.state().manage(app.channel_queue_ptr());

  // 12. The channel group.
  if (auto registered = app.register_group(bridge::make_channel_group(app.channel_queue())); !registered)
    return run_failure(registered.error());

  // 13. The add-on groups (none).
  for (auto& group : builder.add_on_groups) {
    if (auto registered = app.register_group(std::move(group)); !registered) return run_failure(registered.error());
  }
  if (options.before_run) options.before_run(app);

  // 14. Run. Windows are made once the loop is ready.
  return app.run([](const RunEvent&) {});
}

}  // namespace kelmora::app
