#include "app/starting_executable.hpp"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace kelmora::app {
namespace {

// The path the system started the program through (as given to execve), made
// absolute. /proc/self/exe would already have every link resolved, which
// would hide a link on the way to the executable.
Expected<std::string> take() {
  std::string path;
  if (const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN)); started && *started) {
    path = started;
  } else {
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n < 0) return Error("Io", "cannot read the path of the running executable");
    path.assign(buffer, static_cast<std::size_t>(n));
  }
  if (path.front() != '/') {
    char cwd[PATH_MAX + 1];
    if (!::getcwd(cwd, sizeof cwd)) return Error("Io", "cannot read the current folder");
    path = std::string(cwd) + "/" + path;
  }
  return check_executable_path(path);
}

// Taken by a load-time initializer of the program image, before main.
const Expected<std::string> kStartingExecutable = take();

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

const Expected<std::string>& starting_executable() { return kStartingExecutable; }

}  // namespace kelmora::app
