#include "bridge/invoke_key.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/z85.hpp"

namespace kelmora::bridge {

Expected<InvokeKey> InvokeKey::generate() {
  std::array<std::uint8_t, 16> bytes{};
  if (getentropy(bytes.data(), bytes.size()) != 0) {
    const int code = errno;
    return Error("Entropy", std::string("could not read the entropy source: ") + std::strerror(code));
  }
  auto text = z85::encode(bytes);
  if (!text) return Error("Entropy", "could not encode the invoke key");
  return InvokeKey(std::move(*text));
}

bool InvokeKey::matches(std::string_view presented) const {
  // Every byte of the key is compared, whatever the presented length; a
  // presented text that is shorter is read as zero bytes past its end and
  // the length difference is folded into the result.
  const std::string_view key = m_text;
  std::size_t difference = key.size() ^ presented.size();
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto k = static_cast<unsigned char>(key[i]);
    const auto p = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0u;
    difference |= static_cast<std::size_t>(k ^ p);
  }
  // Keep the compiler from turning the loop into an early exit.
  volatile std::size_t result = difference;
  return result == 0;
}

}  // namespace kelmora::bridge
