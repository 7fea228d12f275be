#pragma once
// The seam between the shell and the window system, in the shell's terms.
//
// The core (config, app, shell, content, bridge) sees only these types. A
// backend (src/platform/gtk, or the recording fake used by the fast tests)
// implements `Platform` and the native objects, and reports what happens
// through the *Events interfaces, which the core implements.
//
// The seam is one header a concept: geometry.hpp, window.hpp, web_view.hpp
// (with scheme.hpp, questions.hpp, notifications.hpp and keys.hpp),
// menu.hpp, and this one: the platform itself (its loop, timers and the
// objects it makes) and what the application as a whole reports.
//
// Thread rule: every call on these interfaces happens on the main thread,
// except those marked "any thread" (Platform::post, and on web views
// SchemeResponder::respond and fail, ScriptReplier::reply). Every *Events
// callback is made on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.hpp"
#include "platform/menu.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"
#include "support/result.hpp"

namespace kelmora::platform {

// What became of this launch when it claimed the application's one running
// instance.
enum class InstanceClaim {
  Primary,           // this process is the running instance
  PrimaryUnguarded,  // the same, but the website data folder cannot be locked
  HandedOver,        // another one runs and has been told of this launch
};

// How the program ends on a signal, as the core answers it.
struct SignalEnd {
  // Every dialog on screen that is not one of the program's windows (a file
  // chooser, a question, the engine's print dialog) is closed as if the
  // person closed it, so that no loop of its own holds off the end.
  bool close_dialogs = false;
  // Should the loop still not have returned this long after the signal, the
  // process ends with status 0 regardless; zero: no such guard.
  std::chrono::milliseconds last_guard{0};
};

// What the backend does when a later launch was handed over to this one.
struct ReopenAnswer {
  // Told to a desktop that asks whether its own handling goes on.
  bool system_handles = false;
  // The program's shown windows come out of the dock or taskbar and to the
  // front; windows it keeps hidden stay hidden.
  bool bring_windows_back = false;
};

// What the application as a whole reports. Implemented by the core.
class AppEvents {
 public:
  virtual ~AppEvents() = default;
  // The system has finished starting the application.
  virtual void launch_finished() = 0;
  // SIGTERM, SIGINT, SIGHUP, end of session: the program ends whatever is
  // open. No close request follows; the backend stops the loop after this
  // returns, and carries out the answer.
  virtual SignalEnd quit_requested() = 0;
  // The person chose Quit (the menu item or its key). The core asks the
  // pages first and ends the loop itself (Platform::stop) once they let go;
  // the backend does nothing more.
  virtual void quit_chosen() = 0;
  // A later launch was handed over; `has_visible_windows`: a window is shown
  // and not minimised.
  virtual ReopenAnswer reopen(bool has_visible_windows) = 0;
  virtual void opened(std::vector<std::string> urls) = 0;
  // A menu item that is not one of the standard items was activated.
  virtual void menu_activated(const std::string& menu_id) = 0;
  // After each batch of events has been delivered.
  virtual void events_cleared() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Makes this process the application's one running instance, before the
  // loop runs. When another instance already runs, this launch is handed over
  // to it (it comes to the front and reports reopen) and HandedOver is
  // returned: this process then ends without a window. An error when this
  // process may not run at all (another one uses its website data); its
  // message is one line meant for the person who launched it.
  virtual Expected<InstanceClaim> claim_instance() = 0;
  // Runs the event loop until stop() (or a quit) and returns. Calls
  // events.launch_finished() once the loop runs.
  virtual void run(AppEvents& events) = 0;
  // Ends the loop at the end of the current iteration.
  virtual void stop() = 0;
  // Any thread: runs `task` on the main thread in a later iteration. Returns
  // false when the loop no longer accepts messages.
  virtual bool post(std::function<void()> task) = 0;

  // Brings the application to the front, ignoring other applications.
  virtual void activate() = 0;
  virtual std::vector<Monitor> monitors() const = 0;

  virtual Expected<std::unique_ptr<NativeWindow>> create_window(const WindowAttributes& attributes,
                                                                WindowEvents& events) = 0;
  virtual Expected<std::unique_ptr<NativeWebView>> create_webview(NativeWindow& window,
                                                                  const WebViewAttributes& attributes,
                                                                  WebViewEvents& events) = 0;
  // Makes `menu` the application's menu; standard items act natively and
  // custom items are reported through AppEvents::menu_activated. A backend
  // that shows it as a menu bar inside each window tells a new window's
  // placement its height (WindowAttributes::place).
  virtual Expected<void> install_menu(const MenuBar& menu) = 0;

  // The version of the system web engine, when one can be read.
  virtual std::optional<std::string> engine_version() const = 0;

  // Runs `task` on the main thread once `delay` has passed, unless cancelled
  // first. Ids are never 0 and never reused within a run.
  using TimerId = std::uint64_t;
  virtual TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual void cancel_timer(TimerId id) = 0;
  // The person's languages, most preferred first (e.g. "de_DE", "de", "C").
  virtual std::vector<std::string> languages() const = 0;
  // What the machine offers for painting pages. Cheap to call again; the
  // first call may wait for a look at the GL renderer started earlier.
  virtual RenderingFacts rendering_facts() const = 0;
  // The folder that holds the website data of web views made with
  // `attributes`; nullopt when it is kept nowhere (incognito).
  virtual std::optional<std::string> website_data_folder(const WebViewAttributes& attributes) const {
    (void)attributes;
    return std::nullopt;
  }
};

}  // namespace kelmora::platform
