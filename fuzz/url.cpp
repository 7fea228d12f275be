// The URL parser and the origin classification of request addresses.
//
// Input: the address; when the input has a line feed, the first line is a
// base address and the rest is parsed against it.

#include <string>

#include "bridge/authority.hpp"
#include "fuzz/fuzz_input.hpp"
#include "support/url.hpp"

namespace {

using namespace kelmora;

bool is_valid_utf8(std::string_view text) { return url::to_valid_utf8(text) == text; }

void exercise(const url::Url& parsed) {
  const std::string href = parsed.href();
  // A serialized URL parses again to the same URL.
  auto again = url::parse(href);
  fuzz::check(again.has_value(), "a serialized URL does not parse", href);
  fuzz::check(again->href() == href, "serializing is not stable", href + " -> " + again->href());

  (void)parsed.origin();
  (void)parsed.host_with_port();
  (void)parsed.pathname();
  (void)parsed.search();
  (void)parsed.hash();

  const auto origin = bridge::classify_origin(parsed);
  if (origin.is_local()) fuzz::check(parsed.scheme == "shell", "a local origin on another scheme", href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);

  const std::string valid = url::to_valid_utf8(text);
  fuzz::check(is_valid_utf8(valid), "to_valid_utf8 left invalid UTF-8");
  const std::string encoded = url::percent_encode_component(text);
  for (char c : encoded) fuzz::check(static_cast<unsigned char>(c) < 0x80, "a non-ASCII byte after encoding");
  fuzz::check(url::percent_decode(encoded) == valid, "decoding does not undo encoding");

  std::optional<url::Url> base;
  if (text.find('\n') != std::string_view::npos) {
    base = url::parse(fuzz::take_line(text));
    if (base) exercise(*base);
  }
  if (auto parsed = url::parse(text, base ? &*base : nullptr)) exercise(*parsed);
  return 0;
}
