#include "app/starting_executable.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace kelmora::app {
namespace {

Expected<std::string> take() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n < 0) return Error("Io", "cannot read the path of the running executable");
  return check_executable_path(std::string(buffer, static_cast<std::size_t>(n)));
}

// Taken by a load-time initializer of the program image, before main.
const Expected<std::string> g_starting_executable = take();

}  // namespace

Expected<std::string> check_executable_path(const std::string& path) {
  std::string current = path;
  while (!current.empty() && current != "/") {
    struct stat st {};
    if (::lstat(current.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Error("Io", "the path of the running executable contains a symbolic link: " + current);
    }
    const auto slash = current.find_last_of('/');
    if (slash == std::string::npos) break;
    current = slash == 0 ? std::string("/") : current.substr(0, slash);
  }
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return Error("Io", "cannot resolve the path of the running executable: " + path);
  std::string out = resolved;
  std::free(resolved);
  return out;
}

const Expected<std::string>& starting_executable() { return g_starting_executable; }

}  // namespace kelmora::app
