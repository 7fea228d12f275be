// Z85 decoding of any text, and the round trip both ways.
//
// Input: the text to decode.

#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "support/z85.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelmora;
  const std::string_view text = fuzz::as_text(data, size);
  if (auto decoded = z85::decode(text)) {
    auto encoded = z85::encode(*decoded);
    fuzz::check(encoded && *encoded == text, "decoded text does not encode back");
  }
  std::vector<std::uint8_t> bytes(data, data + size - size % 4);
  auto encoded = z85::encode(bytes);
  fuzz::check(encoded.has_value(), "whole groups did not encode");
  auto decoded = z85::decode(*encoded);
  fuzz::check(decoded && *decoded == bytes, "encoded bytes do not decode back");
  return 0;
}
