/*
 * Takes the lock on a data folder under different conditions and checks whether the launch may go
 * on, and with which exact message it ends if not. Most tests prepare a temporary folder, call
 * DataFolderLock::take() and look at the result: an error, a lock that is held, or a success
 * without a lock. The lock lasts as long as the object that holds it, so the tests keep the first
 * result alive while trying a second take. The last test passes its own locking function to bring
 * about chosen errors.
 */
#include "support/data_folder_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/temp_dir.hpp"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

// Gives an empty text on success, so it can be streamed into an assertion without asking a
// successful result for its error.
std::string message_of(const Expected<DataFolderLock>& lock) { return lock ? "" : lock.error().message; }

TEST(DataFolderLock, MakesTheFolderAndKeepsASecondTakerOut) {
  test::TempDir temp;
  // Neither "data" nor the folder below it exists yet, so take() has to make the parents too.
  const fs::path folder = temp.path() / "data" / "com.example.app";
  auto first = DataFolderLock::take(folder.string());
  ASSERT_TRUE(first) << message_of(first);
  EXPECT_TRUE(first->held());
  // The mask drops the set-id and sticky bits; what is left must be exactly 0700, with nothing for
  // group or others.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_regular_file(folder / "instance.lock"));

  // Both takers are in one process, so the lock must conflict between two separate takes, which a
  // lock owned by the process as a whole would not do.
  auto second = DataFolderLock::take(folder.string());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message,
            "already running (another process uses the website data in " + folder.string() + "); this launch ends");

  // Released with its holder.
  { DataFolderLock gone = std::move(*first); }
  // The variable first is still in scope, so this succeeds only because the move handed the lock
  // to gone, whose destruction released it.
  EXPECT_TRUE(DataFolderLock::take(folder.string()));
}

TEST(DataFolderLock, AReadOnlyLockFileStillGuards) {
  test::TempDir temp;
  std::ofstream(temp.path() / "instance.lock") << "";
  fs::permissions(temp.path() / "instance.lock",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto first = DataFolderLock::take(temp.path().string());
  ASSERT_TRUE(first) << message_of(first);
  EXPECT_TRUE(first->held());
  EXPECT_FALSE(DataFolderLock::take(temp.path().string()));
}

// What may stand where the lock file belongs, and is refused: the launch
// ends with one line, and nothing outside the folder is made or locked.
TEST(DataFolderLock, RefusesALockPathThatIsNotARegularFileOfThisAccount) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& lock, const fs::path& outside)> make;
    std::string says;  // what the message ends with, after the lock path
  };
  const std::vector<Case> cases = {
      {"directory", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
       " is not a regular file; this launch ends"},
      {"fifo", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       " is not a regular file; this launch ends"},
      {"dangling link",
       [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside / "made-by-lock", lock); },
       " is a symbolic link, not a lock file; this launch ends"},
      {"link to a file",
       [](const fs::path& lock, const fs::path& outside) {
         std::ofstream(outside / "target") << "x";
         fs::create_symlink(outside / "target", lock);
       },
       " is a symbolic link, not a lock file; this launch ends"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder, outside;
    const fs::path lock = folder.path() / "instance.lock";
    c.make(lock, outside.path());
    auto taken = DataFolderLock::take(folder.path().string());
    // A fatal check: one entry that is wrongly accepted ends the whole test, since there would be
    // no error to read below.
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, lock.string() + c.says);
    EXPECT_FALSE(fs::exists(outside.path() / "made-by-lock"));
    // A file reached through a link was not locked either.
    if (fs::exists(outside.path() / "target")) {
      std::ifstream target(outside.path() / "target");
      EXPECT_TRUE(target.good());
    }
  }
}

TEST(DataFolderLock, RefusesALockFileOfAnotherAccount) {
  test::TempDir folder;
  const fs::path lock = folder.path() / "instance.lock";
  std::ofstream(lock) << "";
  // Only the superuser can give a file away; CI runs as root.
  if (::chown(lock.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a file to another account here";
  // The superuser can open this file whoever owns it, so the refusal has to come from looking at
  // the owner.
  auto taken = DataFolderLock::take(folder.path().string());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, lock.string() + " belongs to another account; this launch ends");
}

TEST(DataFolderLock, RefusesAFolderThatCannotBeMade) {
  test::TempDir temp;
  std::ofstream(temp.path() / "file") << "";
  // The parent is a regular file, so making "app" below it fails with ENOTDIR, whose text the
  // message carries.
  const fs::path folder = temp.path() / "file" / "app";
  auto taken = DataFolderLock::take(folder.string());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message,
            "cannot make the website data folder " + folder.string() + " (Not a directory); this launch ends");
}

// Only a file system that has no locks lets the run go on, without the lock.
TEST(DataFolderLock, GoesOnUnguardedOnlyWhereTheFileSystemCannotLock) {
  test::TempDir folder;
  for (int error : {ENOLCK, EOPNOTSUPP, ENOSYS, EINVAL}) {
    // A static can be used without a capture, which keeps the lambda convertible to a plain
    // function pointer. It is assigned separately because its initialiser would run only once, not
    // for each error.
    static int s_error;
    s_error = error;
    auto taken = DataFolderLock::take(folder.path().string(), [](int, int) {
      errno = s_error;
      return -1;
    });
    ASSERT_TRUE(taken) << error << ": " << message_of(taken);
    // Success does not imply a lock: a caller that needs to know must ask held().
    EXPECT_FALSE(taken->held());
  }
  // EIO is not among the four errors above, so it ends the launch instead of letting it go on
  // unguarded.
  auto failed = DataFolderLock::take(folder.path().string(), [](int, int) {
    errno = EIO;
    return -1;
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "cannot lock " + (folder.path() / "instance.lock").string() + " (Input/output error); this launch ends");
}

}  // namespace
}  // namespace kelmora
