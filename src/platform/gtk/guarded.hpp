#pragma once
// How every GLib callback of the GTK backend runs: an exception that
// escapes it ends the process as a loop failure (status 101) instead of
// unwinding through C code.

#include <exception>

namespace kelmora::platform::gtk {

[[noreturn]] void loop_failure(const char* what);

template <typename Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    loop_failure(e.what());
  } catch (...) {
    loop_failure("unknown exception");
  }
}

}  // namespace kelmora::platform::gtk
