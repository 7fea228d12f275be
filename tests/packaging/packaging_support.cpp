/*
 * Supplies both sides of the packaging comparisons: the list of files an installation should hold,
 * and what is on disk, read back as file names, text, desktop entry keys or PNG pixels. The
 * functions share no state. The PNG reader takes the file through read_text, checks its chunks,
 * inflates the image data with zlib and undoes the row filters. Failures come back as an empty
 * path, set or string or as nullopt, so callers check before use.
 */
#include "packaging/packaging_support.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "config/app_config.hpp"

namespace kelmora::test {

ScratchDir::ScratchDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the six X in place, hence the writable string. On failure the path stays
  // empty, which callers test for.
  if (mkdtemp(pattern.data())) m_path = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload does not throw on a failed removal; an exception leaving a destructor
  // would end the process.
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
  // quote added and the quoting reopened: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool have_program(const std::string& program) {
  return std::system(("command -v " + shell_quote(program) + " >/dev/null 2>&1").c_str()) == 0;
}

std::set<std::string> files_under(const std::filesystem::path& root) {
  std::set<std::string> files;
  std::error_code error;
  // A root that cannot be opened gives an empty set; an error on the way ends the walk with the
  // files found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_directory()) files.insert(std::filesystem::relative(it->path(), root).string());
  }
  return files;
}

std::set<std::string> expected_install_files() {
  const std::string id(config::kIdentifier);
  std::set<std::string> files = {
      "usr/bin/kelmora",
      "usr/share/applications/" + id + ".desktop",
      "usr/share/metainfo/" + id + ".metainfo.xml",
      "usr/share/icons/hicolor/scalable/apps/" + id + ".svg",
      "usr/share/man/man1/kelmora.1.gz",
      "usr/share/doc/kelmora/copyright",
      "usr/share/doc/kelmora/changelog.gz",
  };
  // Seven sizes on top of the seven fixed files make 14 in all.
  for (std::uint32_t size : kInstalledIconSizes) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    files.insert("usr/share/icons/hicolor/" + folder + "/apps/" + id + ".png");
  }
  return files;
}

std::string read_text(const std::filesystem::path& file) {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::map<std::string, std::string>> read_desktop_entry(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> keys;
  bool in_entry = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other group header switches collecting off, so a Name or Exec in an action group
      // cannot replace the main one.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    // Splits at the first equals sign, so a value may contain more of them. Spaces are kept, and
    // the last of duplicate keys wins.
    if (in_entry && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  // Widened before shifting, since a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

int paeth(int a, int b, int c) {
  // Picks the neighbour closest to a + b - c, ties going to a, then b. For 10, 20, 12: p = 18,
  // distances 8, 2 and 6, so 20.
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

std::optional<Png> read_png(const std::filesystem::path& file, std::string& error) {
  const std::string text = read_text(file);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, CRC 4. The size
  // is tested first so the comparison stays inside the text.
  if (text.size() < 8 + 25 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes)) {
    error = "not a PNG file";
    return std::nullopt;
  }
  Png png;
  std::vector<std::uint8_t> packed;
  bool saw_header = false, saw_end = false;
  for (std::size_t at = 8; at + 12 <= text.size() && !saw_end;) {
    const std::uint32_t length = be32(bytes + at);
    // A chunk cut short ends the loop before IEND is seen, which is reported below.
    if (at + 12 + length > text.size()) break;
    const std::string type(text, at + 4, 4);
    const std::uint8_t* data = bytes + at + 8;
    // The CRC covers the type and the data but not the length field, hence length + 4 bytes from
    // the type on.
    const uLong crc = crc32(0L, bytes + at + 4, length + 4);
    if (crc != be32(data + length)) {
      error = "bad CRC in chunk " + type;
      return std::nullopt;
    }
    if (type == "IHDR" && length == 13) {
      png.width = be32(data);
      png.height = be32(data + 4);
      png.bit_depth = data[8];
      png.colour_type = data[9];
      png.interlace = data[12];
      saw_header = true;
    } else if (type == "IDAT") {
      // The IDAT chunks are pieces of one zlib stream, split anywhere, so they are joined before
      // inflating.
      packed.insert(packed.end(), data, data + length);
    } else if (type == "IEND") {
      saw_end = true;
    }
    at += 12 + length;
  }
  if (!saw_header || !saw_end) {
    error = "IHDR or IEND missing";
    return std::nullopt;
  }
  // Other formats succeed with the header fields alone and empty pixels.
  if (png.bit_depth != 8 || png.colour_type != 6 || png.interlace != 0) return png;

  const std::size_t stride = std::size_t{png.width} * 4;
  // Each row has one filter byte in front: 32 by 32 pixels need 32 * 129 = 4128 bytes.
  std::vector<std::uint8_t> raw(png.height * (stride + 1));
  uLongf raw_size = raw.size();
  // Too much data makes uncompress fail, too little leaves raw_size smaller.
  if (uncompress(raw.data(), &raw_size, packed.data(), packed.size()) != Z_OK || raw_size != raw.size()) {
    error = "image data does not inflate to " + std::to_string(raw.size()) + " bytes";
    return std::nullopt;
  }
  png.rgba.resize(stride * png.height);
  for (std::uint32_t y = 0; y < png.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* out = &png.rgba[y * stride];
    // Filters predict from decoded bytes, so rows must be rebuilt from the top down and each from
    // left to right.
    const std::uint8_t* up = y > 0 ? out - stride : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      // Left, above and above left, taken 4 bytes back to stay in the same channel; neighbours
      // outside the image count as 0.
      const int a = i >= 4 ? out[i - 4] : 0, b = up ? up[i] : 0, c = up && i >= 4 ? up[i - 4] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = paeth(a, b, c); break;
        default: error = "unknown filter " + std::to_string(filter); return std::nullopt;
      }
      // The sum wraps modulo 256, as the filters require: 250 + 10 gives 4.
      out[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
  }
  return png;
}

}  // namespace kelmora::test
