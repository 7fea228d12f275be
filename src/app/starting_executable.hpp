#pragma once
// The canonical path of the running executable, taken once when the program
// image is loaded, before the entry runs. A path with a symbolic link in any
// of its ancestors is recorded as an error instead.

#include <string>

#include "support/result.hpp"

namespace kelmora::app {

const Expected<std::string>& starting_executable();

// Examines `path` and each ancestor up to the root without following links.
Expected<std::string> check_executable_path(const std::string& path);

}  // namespace kelmora::app
