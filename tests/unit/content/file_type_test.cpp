#include "content/file_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelmora::content {
namespace {

using namespace std::string_literals;

TEST(ContentType, ChoosesDetectedTypeThenSuffix) {
  struct Case {
    std::string bytes;
    std::string path;
    std::string expected;
  };
  const std::string bom = "\xef\xbb\xbf";
  const Case cases[] = {
      // Binary signatures win over the suffix.
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "/logo.txt", "image/png"},
      {"\xff\xd8\xff\xe0\0\x10JFIF"s, "/photo", "image/jpeg"},
      {"GIF89a\x01\0"s, "/a.css", "image/gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "/a.js", "image/webp"},
      {"\0\0\x01\0\x01\0\x10\x10"s, "/favicon.ico", "image/vnd.microsoft.icon"},
      {"%PDF-1.7\n"s, "/doc", "application/pdf"},
      {"PK\x03\x04\x14\0"s, "/bundle.json", "application/zip"},
      {"\x1f\x8b\x08\0\0\0"s, "/data.bin", "application/gzip"},
      {"wOFF\0\x01\0\0"s, "/font", "font/woff"},
      {"wOF2\0\x01\0\0"s, "/font", "font/woff2"},
      {"\0\0\0\x18"
       "ftypisom\0\0\x02\0"s,
       "/clip", "video/mp4"},
      {"\0\0\0\x1c"
       "ftypavif\0\0\0\0"s,
       "/pic", "image/avif"},
      {"\0asm\x01\0\0\0"s, "/module.bin", "application/wasm"},
      {"BM\x3e\0\0\0\0\0\0\0\x36\0\0\0"s, "/x", "image/bmp"},
      // HTML by its opening tag, case-insensitive, after whitespace or a BOM.
      {"<!DOCTYPE HTML>\n<p>", "/app.js", "text/html"},
      {"  \r\n\t<HtMl lang=en>", "/x.css", "text/html"},
      {bom + "<!doctype html>", "/x.css", "text/html"},
      {"<br>", "/x.txt", "text/html"},
      {"<!-- note -->", "/x.json", "text/html"},
      // Not a tag from the list, or the tag runs on: left to the suffix.
      {"<abbr>", "/x.js", "text/javascript"},
      {"<htmlx>", "/x.css", "text/css"},
      {"BMW,Audi\n", "/cars.csv", "text/csv"},
      // Text is never guessed: the suffix names it.
      {"body { color: red }", "/site.css", "text/css"},
      {"export const x = 1;", "/m.mjs", "text/javascript"},
      {"{\"a\":1}", "/data.json", "application/json"},
      {"{\"@id\":1}", "/data.jsonld", "application/ld+json"},
      {"plain words", "/readme.txt", "text/plain"},
      {"plain words", "/readme", "text/html"},
      {"plain words", "/archive.tar", "text/html"},
      {"body{}", "/SITE.CSS", "text/css"},
      {"body{}", "/x.less", "text/css"},
      // A byte-order mark is detected as text/plain, which defers to the suffix.
      {bom + "body{}", "/site.css", "text/css"},
      {bom + "hello", "/x", "text/html"},
      // SVG paths skip detection, even when the bytes look like something else.
      {"<?xml version=\"1.0\"?><svg/>", "/icon.svg", "image/svg+xml"},
      {"<html>", "/odd.svg", "image/svg+xml"},
      {"<?xml version=\"1.0\"?><feed/>", "/feed.atom", "text/xml"},
      {"", "/empty.rtf", "application/rtf"},
      {"", "/", "text/html"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_content_type(c.bytes, c.path), c.expected) << c.path << " <- " << testing::PrintToString(c.bytes);
}

TEST(ContentType, DetectorReportsNothingForPlainText) {
  for (const char* text : {"", "a", "body{}", "function f() {}", "<", "<p", "BZh", "RIFF", "BM"})
    EXPECT_EQ(detect_content_type(text), std::nullopt) << text;
}

}  // namespace
}  // namespace kelmora::content
