// Renders the product's mark for installation, as a square PNG or as the
// scalable picture:
//   kelmora-render-icon SIZE OUTPUT.png
//   kelmora-render-icon scalable OUTPUT.svg
// Every picture is drawn for its size from the shapes the compiled-in window
// icon is drawn from; the build runs this for every installed size, so no
// icon is drawn by hand.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/icon_mark.hpp"

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// One chunk: length, type, data, CRC over type and data.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(out.size() - type_at));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// An 8-bit RGBA PNG of the mark, `size` pixels square. Every pixel is opaque;
// alpha is written anyway so the file holds exactly the window icon's format.
bool encode_png(std::uint32_t size, std::vector<std::uint8_t>& png) {
  const std::vector<std::uint8_t> pixels = kelmora::config::render_mark(size);
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(size) * (size * 4 + 1));
  for (std::uint32_t y = 0; y < size; ++y) {
    raw.push_back(0);  // filter: none
    const auto row = pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * size * 4);
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(size) * 4);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
    return false;
  packed.resize(packed_size);

  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  png.assign(std::begin(kSignature), std::end(kSignature));
  std::vector<std::uint8_t> header;
  put_u32(header, size);
  put_u32(header, size);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, adaptive filters, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: kelmora-render-icon SIZE|scalable OUTPUT\n", stderr);
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  if (std::string_view(argv[1]) == "scalable") {
    const std::string svg = kelmora::config::mark_svg();
    bytes.assign(svg.begin(), svg.end());
  } else {
    char* end = nullptr;
    const unsigned long size = std::strtoul(argv[1], &end, 10);
    if (*end != '\0' || size < 16 || size > 1024) {
      std::fprintf(stderr, "kelmora-render-icon: size must be 16..1024 or \"scalable\", not '%s'\n", argv[1]);
      return 2;
    }
    if (!encode_png(static_cast<std::uint32_t>(size), bytes)) {
      std::fputs("kelmora-render-icon: compression failed\n", stderr);
      return 1;
    }
  }
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "kelmora-render-icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
