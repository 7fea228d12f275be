#include "support/data_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace kelmora::data_file {
namespace {

// Closes a descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

Contents missing() { return {}; }
Contents refused(std::string problem) { return {Contents::State::Refused, {}, std::move(problem)}; }
Contents cannot_read(int error) { return refused("cannot read the file (" + std::string(std::strerror(error)) + ")"); }

// Why what `info` describes is not to be read, or "" when it may be.
std::string unfit(const struct stat& info, std::size_t max_bytes) {
  if (S_ISLNK(info.st_mode)) return "the file is a symbolic link";
  if (!S_ISREG(info.st_mode)) return "the file is not a regular file";
  if (info.st_uid != ::geteuid()) return "the file belongs to another account";
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return "the file is too large";
  return {};
}

}  // namespace

Contents read(const std::string& folder, std::string_view name, std::size_t max_bytes) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return refused("the name is not a plain file name");
  const std::string file(name);
  // O_PATH: the folder is only looked up, never opened for reading.
  const Descriptor dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return errno == ENOENT ? missing() : cannot_read(errno);

  // The type is looked at before anything is opened, so that a FIFO or a
  // device is never opened at all (opening some devices does something).
  struct stat before {};
  if (::fstatat(dir.get(), file.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? missing() : cannot_read(errno);
  if (auto problem = unfit(before, max_bytes); !problem.empty()) return refused(std::move(problem));

  // Whatever replaced it since: O_NOFOLLOW refuses a link, O_NONBLOCK keeps
  // a FIFO from waiting for a writer, O_NOCTTY a terminal from becoming
  // this process's; what was opened is looked at again.
  int fd = -1;
  do {
    fd = ::openat(dir.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return missing();
    if (errno == ELOOP) return refused("the file is a symbolic link");
    return cannot_read(errno);
  }
  const Descriptor opened(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return cannot_read(errno);
  if (auto problem = unfit(info, max_bytes); !problem.empty()) return refused(std::move(problem));

  // Read to the cap and one byte beyond: a file that grew in the meantime is
  // still too large, and no more than that is ever held.
  const std::size_t limit = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
  Contents out{Contents::State::Read, {}, {}};
  out.bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, limit));
  std::size_t have = 0;
  for (;;) {
    if (have == out.bytes.size()) {
      if (have == limit) break;
      out.bytes.resize(std::min(limit, std::max<std::size_t>(have * 2, 4096)));
    }
    const ssize_t n = ::read(fd, out.bytes.data() + have, out.bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannot_read(errno);
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) return refused("the file is too large");
  out.bytes.resize(have);
  return out;
}

std::string ignoring_line(std::string_view program, std::string_view path, std::string_view problem) {
  std::string line;
  line.reserve(program.size() + path.size() + problem.size() + 14);
  line.append(program).append(": ignoring ").append(path).append(": ").append(problem).append("\n");
  return line;
}

}  // namespace kelmora::data_file
