#include "support/data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kelmora {
namespace {

constexpr const char* kLockName = "instance.lock";

std::string reason(int error) { return std::strerror(error); }

Error refused(const std::string& what) { return Error("Instance", what + "; this launch ends"); }

// mkdir -p with mode 0700 for every folder it makes.
bool make_folder(const std::string& folder, int& error) {
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string prefix = folder.substr(0, at);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      error = errno;
      return false;
    }
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = ENOTDIR;
    return false;
  }
  return true;
}

// The errors by which a file system says it has no locks at all.
bool cannot_lock(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL; }

}  // namespace

Expected<DataFolderLock> DataFolderLock::take(const std::string& folder, LockCall lock) {
  if (!lock) lock = &::flock;
  if (int error = 0; !make_folder(folder, error))
    return refused("cannot make the website data folder " + folder + " (" + reason(error) + ")");

  const std::string path = folder + "/" + kLockName;
  // Read-only is enough for flock, so a lock file without write permission
  // still guards. O_NOFOLLOW: a symbolic link in its place is never
  // followed, dangling or not. O_NONBLOCK: a FIFO in its place cannot keep
  // the open waiting. Not inherited by the processes the engine starts.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) return refused(path + " is a symbolic link, not a lock file");
    if (error == EISDIR) return refused(path + " is not a regular file");
    return refused("cannot open the lock file " + path + " (" + reason(error) + ")");
  }
  DataFolderLock guard(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return refused("cannot read the lock file " + path + " (" + reason(errno) + ")");
  if (!S_ISREG(info.st_mode)) return refused(path + " is not a regular file");
  if (info.st_uid != ::geteuid()) return refused(path + " belongs to another account");

  int result = 0;
  do {
    result = lock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return guard;
  const int error = errno;
  if (error == EWOULDBLOCK) return refused("already running (another process uses the website data in " + folder + ")");
  if (cannot_lock(error)) return DataFolderLock(-1);
  return refused("cannot lock " + path + " (" + reason(error) + ")");
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

DataFolderLock::~DataFolderLock() {
  if (m_fd >= 0) ::close(m_fd);
}

}  // namespace kelmora
