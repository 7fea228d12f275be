#pragma once
// The one logging interface. Records go to the installed sink; the program
// installs none, so they are discarded and never reach the user. Tests install
// a sink to see them. Messages that must be seen go to standard error directly,
// not through here. Never log the invoke key.
//
// Thread rule: write(), its short forms and set_sink() may be called from any
// thread.

#include <functional>
#include <string_view>

namespace kelmora::log {

enum class Level { Debug, Info, Warning, Error };

using Sink = std::function<void(Level, std::string_view)>;

// Installs `sink` (an empty function removes it) and returns the previous one.
Sink set_sink(Sink sink);

void write(Level level, std::string_view message);
inline void debug(std::string_view m) { write(Level::Debug, m); }
inline void warning(std::string_view m) { write(Level::Warning, m); }
inline void error(std::string_view m) { write(Level::Error, m); }

}  // namespace kelmora::log
