#pragma once
// Z85, the base-85 text encoding of ZeroMQ RFC 32: every 4 bytes become 5
// printable characters. Pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::z85 {

// Encodes `bytes`; nullopt unless the length is a multiple of 4.
std::optional<std::string> encode(std::span<const std::uint8_t> bytes);
// Decodes `text`; nullopt unless the length is a multiple of 5 and every
// character belongs to the alphabet (and each group fits in 32 bits).
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace kelmora::z85
