// The program as shipped, but started on the address given as the first
// argument. Only the engine tests use it.
#include <cstdio>
#include <string>

#include "app/startup.hpp"
#include "platform/gtk/gtk_platform.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: kelmora-testhost START_URL\n", stderr);
    return 2;
  }
  const std::string url = argv[1];
  kelmora::app::ProgramOptions options;
  options.args.assign(argv, argv + argc);
  options.context_builder = [url] { return kelmora::app::build_generated_context(url); };
  options.platform_factory = [] {
    return kelmora::platform::gtk::create_platform(kelmora::app::application_identity());
  };
  kelmora::end_process(kelmora::app::run_program(options));
}
