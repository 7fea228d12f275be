#pragma once
// Helpers of the installation and package tests: scratch folders, reading
// the installed files (desktop entry, PNG) and running the build's tools.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelmora::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Single-quoted for /bin/sh.
std::string shell_quote(const std::string& text);
// Whether `program` is found on PATH.
bool have_program(const std::string& program);

// Every regular file under `root`, as paths relative to it ("usr/bin/...").
std::set<std::string> files_under(const std::filesystem::path& root);
// The files an installation with prefix /usr must hold, and nothing else.
std::set<std::string> expected_install_files();
// The sizes of the hicolor theme's application icons; the scalable icon
// comes on top.
inline constexpr std::uint32_t kInstalledIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The keys of the [Desktop Entry] group; nullopt when the file cannot be read.
std::optional<std::map<std::string, std::string>> read_desktop_entry(const std::filesystem::path& file);
std::string read_text(const std::filesystem::path& file);

struct Png {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t colour_type = 0;
  std::uint8_t interlace = 0;
  std::vector<std::uint8_t> rgba;  // only for 8-bit RGBA, non-interlaced images
};
// Reads the header and, for 8-bit RGBA without interlacing, the pixels;
// an error text otherwise.
std::optional<Png> read_png(const std::filesystem::path& file, std::string& error);

}  // namespace kelmora::test
