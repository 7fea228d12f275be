#include "support/page_drag_data.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelmora {
namespace {

TEST(PageDragData, LocalFileAddressesInEverySpelling) {
  struct Case {
    std::string address;
    bool local;
  };
  const Case cases[] = {
      {"file:///etc/passwd", true},
      {"FILE:///etc/passwd", true},
      {"FiLe:/etc/passwd", true},
      {"file:etc/passwd", true},
      {"file://localhost/etc/passwd", true},
      {"file:///home/a%20b/.local/share/x/cookies.sqlite", true},
      {"file:%2F%2F%2Fetc%2Fpasswd", true},
      {"  file:///etc/passwd  ", true},
      {"\x01\x1f file:///etc/passwd\x7f", true},
      {std::string("\0file:///etc/passwd", 19), true},
      {"fi\tle:///etc/passwd", true},
      {"f\ni\rle:///etc/passwd", true},
      {"https://example.com/file:///etc/passwd", false},
      {"https://example.com/", false},
      {"shell://localhost/index.html", false},
      {"filex:///etc/passwd", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_local_file(c.address), c.local) << c.address;
}

TEST(PageDragData, AnAddressListLosesItsLocalFilesAndKeepsTheRest) {
  struct Case {
    std::string list;
    std::optional<std::string> kept;  // nullopt: unchanged
  };
  const Case cases[] = {
      {"https://a.example/\r\nhttps://b.example/\r\n", std::nullopt},
      {"# a comment naming file:///etc/passwd\r\nhttps://a.example/", std::nullopt},
      {"file:///etc/passwd", ""},
      {"file:///etc/passwd\r\n", ""},
      {"https://a.example/\r\nFILE:///etc/passwd\r\nhttps://b.example/\r\n",
       "https://a.example/\r\nhttps://b.example/\r\n"},
      {"https://a.example/\nfile:///etc/passwd\n", "https://a.example/\n"},
      // A reader that splits at carriage returns alone sees a second line.
      {"https://a.example/\rfile:///etc/passwd", ""},
      {"#x\rfile:///etc/passwd", ""},
      // A parser that drops line breaks from inside an address joins these.
      {"fi\rle:///etc/passwd\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_list_without_local_files(c.list), c.kept) << c.list;
}

TEST(PageDragData, ALinkToALocalFileGoesWhole) {
  EXPECT_EQ(link_without_local_file("https://a.example/\nA title"), std::nullopt);
  EXPECT_EQ(link_without_local_file("https://a.example/\nfile:///etc/passwd"), std::nullopt);  // a title only
  EXPECT_EQ(link_without_local_file("file:///etc/passwd\npasswd"), "");
  EXPECT_EQ(link_without_local_file("x\rfile:///etc/passwd\npasswd"), "");
}

// Drags and the clipboard share one rule: every flavour that can name files
// for whoever takes it loses its local-file addresses; any other flavour,
// text included, goes as the page wrote it.
TEST(PageDragData, EveryFileFlavourLosesItsLocalFiles) {
  struct Case {
    const char* flavour;
    bool files;  // a flavour that can name files
    const char* data;
    std::optional<std::string> kept;  // nullopt: unchanged
  };
  const Case cases[] = {
      {"text/uri-list", true, "file:///etc/passwd\r\nhttps://a.example/\r\n", "https://a.example/\r\n"},
      {"TEXT/URI-LIST", true, "file:///etc/passwd", ""},
      {"text/uri-list", true, "https://a.example/", std::nullopt},
      {"x-special/gnome-copied-files", true, "copy\nfile:///etc/passwd", "copy\n"},
      {"x-special/gnome-copied-files", true, "cut\nfile:///a\nfile:///b\n", "cut\n"},
      {"_NETSCAPE_URL", true, "file:///etc/passwd\npasswd", ""},
      {"text/plain", false, "file:///etc/passwd", std::nullopt},
      {"text/html", false, "<a href=\"file:///etc/passwd\">x</a>", std::nullopt},
      {"UTF8_STRING", false, "file:///etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flavour) + ": " + c.data);
    EXPECT_EQ(is_file_flavour(c.flavour), c.files);
    EXPECT_EQ(page_data_without_local_files(c.flavour, c.data), c.kept);
  }
}

}  // namespace
}  // namespace kelmora
