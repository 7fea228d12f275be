#pragma once
// Semantic versions (semver.org 2.0.0): parse, compare, print.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace kelmora::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers, dot-separated, without "-"
  std::string build;  // build metadata, without "+"

  static Expected<SemVer> parse(std::string_view text);
  std::string to_string() const;

  // Precedence: build metadata is ignored, so two versions that differ only
  // in it are equivalent without being the same (hence a weak ordering); a
  // pre-release sorts before the release.
  std::weak_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace kelmora::config
