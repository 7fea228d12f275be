// The media-type parser, as it reads a page's Content-Type header.
//
// Input: the header value.

#include "support/media_type.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelmora;
  auto parsed = media_type::parse(fuzz::as_text(data, size));
  if (!parsed) return 0;
  const std::string canonical = parsed->serialize();
  // The canonical text reads back as the same media type.
  auto again = media_type::parse(canonical);
  fuzz::check(again.has_value(), "the canonical text does not parse", canonical);
  fuzz::check(*again == *parsed, "the canonical text reads as another media type", canonical);
  fuzz::check(parsed->is(canonical), "a media type is not itself", canonical);
  return 0;
}
