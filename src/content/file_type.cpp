/*
 * Picks a MIME type for a piece of content from its bytes and its path. choose_content_type is the
 * way in that joins both: it tries the leading bytes first and falls back to the suffix table when
 * they say nothing definite. Detection runs from fixed signatures through container formats to
 * text, and may come back empty, whereas the suffix lookup has a default and so yields a type each
 * time.
 */
#include "content/file_type.hpp"

#include <array>
#include <string>

#include "support/strings.hpp"

namespace kelmora::content {
namespace {

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

// The length test comes first because substr() throws when the offset lies past the end.
bool at(std::string_view bytes, std::size_t offset, std::string_view expected) {
  return bytes.size() >= offset + expected.size() && bytes.substr(offset, expected.size()) == expected;
}

// Signatures with NUL bytes are written as string_view literals with a size.
using namespace std::string_view_literals;

std::optional<std::string_view> detect_iso_media(std::string_view bytes) {
  // ISO base media files open with a box: 4-byte size, "ftyp", major brand.
  if (!at(bytes, 4, "ftyp") || bytes.size() < 12) return std::nullopt;
  // Bytes 8 to 11, which the size test above guarantees. Brands are padded with spaces to four
  // characters, hence "qt  ".
  const std::string_view brand = bytes.substr(8, 4);
  if (brand == "avif" || brand == "avis") return "image/avif";
  if (brand == "heic" || brand == "heix" || brand == "mif1") return "image/heic";
  if (brand == "qt  ") return "video/quicktime";
  if (brand == "M4A " || brand == "M4B ") return "audio/mp4";
  if (brand.substr(0, 3) == "3gp") return "video/3gpp";
  // An unlisted brand still counts as MP4 video, since the "ftyp" box has been seen.
  return "video/mp4";
}

std::optional<std::string_view> detect_riff(std::string_view bytes) {
  if (!starts_with(bytes, "RIFF")) return std::nullopt;
  if (at(bytes, 8, "WEBP")) return "image/webp";
  if (at(bytes, 8, "WAVE")) return "audio/wav";
  if (at(bytes, 8, "AVI ")) return "video/x-msvideo";
  // An unknown RIFF form is left undecided, and the caller goes on with its other checks.
  return std::nullopt;
}

bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// HTML is recognised by one of the opening tags a browser's sniffer accepts,
// case-insensitive, after optional whitespace, and followed by a space or ">".
bool looks_like_html(std::string_view text) {
  while (!text.empty() && is_html_space(text.front())) text.remove_prefix(1);
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!doctype html", "<html",  "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table", "<a",
      "<style",         "<title", "<b",    "<body",   "<br",     "<p",  "<!--"};
  for (const std::string_view tag : kTags) {
    // Equal length is not enough, as the character after the tag is read below.
    if (text.size() <= tag.size()) continue;
    if (!strings::iequals(text.substr(0, tag.size()), tag)) continue;
    const char next = text[tag.size()];
    // Keeps a short tag from matching a longer word: for "<body>" the entry "<b" is followed by
    // "o" and fails, and the loop goes on to "<body".
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

}  // namespace

// The returned view refers to a string literal, so it stays valid after the bytes are gone.
std::optional<std::string_view> detect_content_type(std::string_view bytes) {
  struct Signature {
    std::string_view magic;
    std::string_view type;
  };
  static constexpr Signature kSignatures[] = {
      {"\x89PNG\r\n\x1a\n"sv, "image/png"},
      {"\xff\xd8\xff"sv, "image/jpeg"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
      {"II*\x00"sv, "image/tiff"},
      {"MM\x00*"sv, "image/tiff"},
      {"\xff\x0a"sv, "image/jxl"},
      {"\x00\x00\x00\x0cJXL \x0d\x0a\x87\x0a"sv, "image/jxl"},
      {"%PDF-"sv, "application/pdf"},
      {"PK\x03\x04"sv, "application/zip"},
      {"PK\x05\x06"sv, "application/zip"},
      {"\x1f\x8b\x08"sv, "application/gzip"},
      {"\xfd\x37\x7a\x58\x5a\x00"sv, "application/x-xz"},
      {"\x37\x7a\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
      {"\x28\xb5\x2f\xfd"sv, "application/zstd"},
      {"Rar!\x1a\x07"sv, "application/vnd.rar"},
      {"\x00\x61\x73\x6d"sv, "application/wasm"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      {"\x00\x01\x00\x00\x00"sv, "font/ttf"},
      {"OTTO"sv, "font/otf"},
      {"ID3"sv, "audio/mpeg"},
      {"OggS"sv, "audio/ogg"},
      {"fLaC"sv, "audio/flac"},
      {"\x1a\x45\xdf\xa3"sv, "video/webm"},
      {"SQLite format 3\x00"sv, "application/vnd.sqlite3"},
  };
  // Signatures are compared at offset 0 and the first match wins.
  for (const auto& signature : kSignatures)
    if (starts_with(bytes, signature.magic)) return signature.type;

  if (auto type = detect_riff(bytes)) return type;
  if (auto type = detect_iso_media(bytes)) return type;
  // "BM" alone would catch ordinary text; a bitmap header also has two
  // reserved 16-bit fields that are zero.
  if (starts_with(bytes, "BM") && bytes.size() >= 14 && at(bytes, 6, "\x00\x00\x00\x00"sv)) return "image/bmp";
  // "BZh" followed by the block-size digit.
  if (starts_with(bytes, "BZh") && bytes.size() > 3 && bytes[3] >= '1' && bytes[3] <= '9') return "application/x-bzip2";

  std::string_view text = bytes;
  // The mark is skipped so that markup behind it is recognised, but remembered, as it alone proves
  // text.
  const bool bom = starts_with(text, "\xef\xbb\xbf");
  if (bom) text.remove_prefix(3);
  if (looks_like_html(text)) return "text/html";
  if (starts_with(text, "<?xml ") || starts_with(text, "<?xml\n") || starts_with(text, "<?xml\t")) return "text/xml";
  // Plain text without a byte order mark is not recognised and gives an empty result.
  if (bom || starts_with(bytes, "\xfe\xff") || starts_with(bytes, "\xff\xfe")) return "text/plain";
  return std::nullopt;
}

std::string_view content_type_for_suffix(std::string_view path) {
  // Searches the whole path, so "/a.b/c" yields the suffix "b/c", which matches no entry and ends
  // as text/html.
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string suffix = strings::to_ascii_lower(path.substr(dot + 1));
  struct Entry {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr Entry kTable[] = {
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const auto& entry : kTable)
    if (entry.suffix == suffix) return entry.type;
  return "text/html";
}

std::string_view choose_content_type(std::string_view bytes, std::string_view path) {
  // SVG skips detection, because a file that opens with an XML declaration would be reported as
  // text/xml. The test is case-sensitive.
  const bool svg = path.size() >= 4 && path.substr(path.size() - 4) == ".svg";
  if (!svg) {
    const auto detected = detect_content_type(bytes);
    // text/plain is too vague to override the path: a stylesheet with a byte order mark still
    // becomes text/css. Other detected types win over the suffix, so PNG bytes under a .txt name
    // give image/png.
    if (detected && *detected != "text/plain") return *detected;
  }
  return content_type_for_suffix(path);
}

}  // namespace kelmora::content
