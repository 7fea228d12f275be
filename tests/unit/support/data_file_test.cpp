/*
 * Plants different things at one name in a temporary folder and checks which state read() gives,
 * with the bytes or the problem text that goes with it. The main test is table-driven: a case's
 * function sets up the entry, using a second folder for link targets, then read() runs with a
 * small cap and the result is compared. A case that cannot be set up is reported and passed over.
 * The remaining tests cover names that are not plain, a missing folder and the wording of the
 * notice.
 */
#include "support/data_file.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"

namespace kelmora::data_file {
namespace {

namespace fs = std::filesystem;
using State = Contents::State;

// Small enough to test both sides cheaply: 16 bytes are read whole, 17 are refused.
constexpr std::size_t kCap = 16;
constexpr const char* kName = "kept.json";

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before anything reads it.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every kind of thing that may stand at a file's name in the folder, and
// what reading it gives. Nothing is followed, nothing waits, and what is
// outside the folder is neither read nor made.
TEST(DataFile, ReadsOnlyARegularFileOfThisAccountUpToTheCap) {
  // The explicit length is needed because the third byte is zero; built from the bare literal, the
  // string would end after two bytes.
  const std::string garbage("\xff\xfe\0\x01{\"x", 6);
  struct Case {
    const char* name;
    // Puts it at `at`; false when this machine cannot make it (skipped).
    std::function<bool(const fs::path& at, const fs::path& outside)> make;
    State state;
    // Compared with the bytes for State::Read and with the problem text otherwise; a missing file
    // is expected to report no problem.
    std::string bytes_or_problem;
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&, const fs::path&) { return true; }, State::Missing, ""},
      {"regular",
       [](const fs::path& at, const fs::path&) {
         write_file(at, R"({"a": 1})");
         return true;
       },
       State::Read, R"({"a": 1})"},
      {"empty",
       [](const fs::path& at, const fs::path&) {
         write_file(at, "");
         return true;
       },
       State::Read, ""},
      {"exactly the cap",
       [](const fs::path& at, const fs::path&) {
         write_file(at, std::string(kCap, 'x'));
         return true;
       },
       State::Read, std::string(kCap, 'x')},
      {"too large",
       [](const fs::path& at, const fs::path&) {
         write_file(at, std::string(kCap + 1, 'x'));
         return true;
       },
       State::Refused, "the file is too large"},
      {"garbage bytes",
       [&](const fs::path& at, const fs::path&) {
         write_file(at, garbage);
         return true;
       },
       State::Read, garbage},
      {"symbolic link to a regular file",
       [](const fs::path& at, const fs::path& outside) {
         // The target is a regular file of 6 bytes, well under the cap, so the link itself has to
         // be what is refused.
         write_file(outside / "elsewhere.json", "secret");
         fs::create_symlink(outside / "elsewhere.json", at);
         return true;
       },
       State::Refused, "the file is a symbolic link"},
      {"dangling symbolic link",
       [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "made-by-reading", at);
         return true;
       },
       State::Refused, "the file is a symbolic link"},
      {"FIFO with no writer", [](const fs::path& at, const fs::path&) { return ::mkfifo(at.c_str(), 0600) == 0; },
       State::Refused, "the file is not a regular file"},
      {"directory",
       [](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         return true;
       },
       State::Refused, "the file is not a regular file"},
      {"character device like /dev/null",
       [](const fs::path& at, const fs::path&) { return ::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       State::Refused, "the file is not a regular file"},
      {"socket",
       [](const fs::path& at, const fs::path&) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // The path must fit in sun_path with its terminating zero, so a long temporary folder
         // name skips this case instead of binding a cut-off path.
         if (at.string().size() >= sizeof(address.sun_path)) return false;
         at.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
         // Closing the descriptor does not remove the name that bind() made, so the socket entry
         // is still there for read().
         if (fd >= 0) ::close(fd);
         return bound;
       },
       State::Refused, "the file is not a regular file"},
      {"a file of another account",
       [](const fs::path& at, const fs::path&) {
         write_file(at, R"({"a": 1})");
         // Only the superuser can give a file away; CI runs as root.
         return ::chown(at.c_str(), 65534, 65534) == 0;
       },
       State::Refused, "the file belongs to another account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder, outside;
    if (!c.make(folder.path() / kName, outside.path())) {
      std::cout << "skipped here: " << c.name << "\n";
      continue;
    }
    // Would block for good, rather than fail, if the FIFO were opened to
    // wait for a writer.
    const Contents got = read(folder.path().string(), kName, kCap);
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(c.state == State::Read ? got.bytes : got.problem, c.bytes_or_problem);
    if (c.state != State::Read) {
      EXPECT_TRUE(got.bytes.empty());
    }
    EXPECT_FALSE(fs::exists(outside.path() / "made-by-reading"));
  }
}

TEST(DataFile, TakesOnlyAPlainNameAndAMissingFolderIsNothingKept) {
  test::TempDir folder;
  fs::create_directory(folder.path() / "sub");
  write_file(folder.path() / "sub" / "x", "inside");
  // Seen from "sub", both "sub/x" and "../x" lead to nothing, so Refused instead of Missing shows
  // that the name is judged before any lookup.
  for (const char* name : {"", ".", "..", "sub/x", "../x", "/etc/passwd"}) {
    const Contents got = read((folder.path() / "sub").string(), name, kCap);
    EXPECT_EQ(got.state, State::Refused) << name;
    EXPECT_EQ(got.problem, "the name is not a plain file name") << name;
  }
  EXPECT_EQ(read((folder.path() / "none").string(), kName, kCap).state, State::Missing);
  // The same folder gives up "x" under its plain name, so the refusals above came from the names
  // alone.
  EXPECT_EQ(read((folder.path() / "sub").string(), "x", kCap).bytes, "inside");
}

TEST(DataFile, IgnoringLineHasTheStoresFormat) {
  EXPECT_EQ(ignoring_line("kelmora", "/data/kept.json", "the file is a symbolic link"),
            "kelmora: ignoring /data/kept.json: the file is a symbolic link\n");
}

}  // namespace
}  // namespace kelmora::data_file
