/*
 * Passes records one at a time to a shared sink guarded by one mutex.
 */
#include "support/log.hpp"

#include <mutex>

namespace kelmora::log {
namespace {
std::mutex g_mutex;
Sink& sink_slot() {
  static Sink sink;
  return sink;
}
}  // namespace

Sink set_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  Sink old = std::move(sink_slot());
  sink_slot() = std::move(sink);
  return old;
}

void write(Level level, std::string_view message) {
  std::lock_guard lock(g_mutex);
  // The sink runs with g_mutex held, so it must not call write() or set_sink() itself.
  if (auto& sink = sink_slot()) sink(level, message);
}

}  // namespace kelmora::log
