// KELMORA: a native window for the hosted web application.

#include "app/startup.hpp"
#include "platform/gtk/gtk_platform.hpp"

int main(int argc, char** argv) {
  kelmora::app::ProgramOptions options;
  options.args.assign(argv, argv + argc);  // kept, never interpreted
  options.platform_factory = [] {
    return kelmora::platform::gtk::create_platform(kelmora::app::application_identity());
  };
  kelmora::end_process(kelmora::app::run_program(options));
}
