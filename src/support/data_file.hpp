#pragma once
// The one way the program reads a file of a website data folder. What stands
// there may have been put there by anyone who could write the folder: a
// symbolic link to a file elsewhere, a FIFO that nobody writes, a device, a
// directory, a file of another account or one of any size. None of these is
// opened for reading: a link is never followed, nothing blocks (a FIFO or a
// device is refused from its type, before any open that could wait), and at
// most the caller's cap is read. Safe on any thread.
//
// The folder's own path is taken as it is, links in it included: it is the
// account's own choice of where its data lives (the instance lock takes it
// the same way).

#include <cstddef>
#include <string>
#include <string_view>

namespace kelmora::data_file {

struct Contents {
  enum class State {
    Read,     // `bytes` holds the whole file
    Missing,  // nothing of that name: nothing kept yet
    Refused,  // something else stands there; `problem` says what
  };
  State state = State::Missing;
  std::string bytes;
  // For a person, after the file's path: "the file is a symbolic link".
  std::string problem;
};

// Reads the regular file `name` (a plain name, no '/') of `folder`, when it
// belongs to this account and holds at most `max_bytes`.
Contents read(const std::string& folder, std::string_view name, std::size_t max_bytes);

// The one line on standard error by which a file of the folder is ignored:
// "PROGRAM: ignoring PATH: PROBLEM\n".
std::string ignoring_line(std::string_view program, std::string_view path, std::string_view problem);

}  // namespace kelmora::data_file
