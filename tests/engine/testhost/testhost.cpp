// The program as shipped, but started on the address given as the first
// argument. Only the engine tests use it.
//
// KELMORA_TESTHOST_STALL makes the running program stall a second after its
// start, as a modal dialog with a loop of its own does: "dialog" runs such a
// dialog (titled "stalled"), "loop" a bare nested loop that nothing ends.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/startup.hpp"
#include "platform/gtk/gtk_platform.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: kelmora-testhost START_URL\n", stderr);
    return 2;
  }
  const std::string url = argv[1];
  if (const char* stall = std::getenv("KELMORA_TESTHOST_STALL")) {
    static const std::string kind = stall;
    g_timeout_add(
        1000,
        [](gpointer) -> gboolean {
          if (kind == "dialog") {
            GtkWidget* dialog =
                gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "stalled");
            gtk_window_set_title(GTK_WINDOW(dialog), "stalled");
            gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
          } else {
            GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
            g_main_loop_run(loop);
            g_main_loop_unref(loop);
          }
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  kelmora::app::ProgramOptions options;
  options.args.assign(argv, argv + argc);
  options.context_builder = [url] { return kelmora::app::build_generated_context(url); };
  options.platform_factory = [] {
    return kelmora::platform::gtk::create_platform(kelmora::app::application_identity());
  };
  kelmora::end_process(kelmora::app::run_program(options));
}
