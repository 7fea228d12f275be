#pragma once
// Environment workarounds for the web engine, each applied only when its
// condition is detected. All of them live here.

namespace kelmora::platform::gtk {

// Safe to call more than once; must run before the first web process starts.
void apply_environment_quirks();

}  // namespace kelmora::platform::gtk
