#pragma once
// The one-writer lock on a website data folder: an advisory lock (flock) on
// the file "instance.lock" inside it, held for as long as this process keeps
// the descriptor. Two processes must never write one folder's cookies,
// storage and caches at once; the lock is what stops the second where
// nothing else (a shared session bus) does.
//
// The lock file must be a regular file of this account, reached without a
// symbolic link: anything else in its place is refused, since a lock on it
// would guard nothing or would create or lock a file elsewhere. A read-only
// lock file is enough (flock needs no write access). Only a file system that
// cannot lock at all lets the run go on, unguarded.

#include <string>

#include "support/result.hpp"

namespace kelmora {

class DataFolderLock {
 public:
  // How the lock is asked of the kernel; tests put a failing one in place.
  using LockCall = int (*)(int fd, int operation);

  // Makes the folder (0700, with its parents) when it is missing and takes
  // the lock without waiting. An error when another process holds the lock
  // or when the lock cannot be trusted; its message is one line for a person.
  static Expected<DataFolderLock> take(const std::string& folder, LockCall lock = nullptr);

  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  ~DataFolderLock();  // releases the lock

  // False when the folder's file system cannot lock files: the run goes on
  // without the guard.
  bool held() const { return m_fd >= 0; }

 private:
  explicit DataFolderLock(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

}  // namespace kelmora
