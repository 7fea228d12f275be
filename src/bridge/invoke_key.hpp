#pragma once
// The per-run secret that every page request must present. Made once at
// start-up from the system's entropy source; pages receive it only inside
// their injected scripts. It must never be written to a log, the console, a
// file or an error message, so this type has no printing support.
//
// Thread rule: a made key is immutable; text() and matches() may be called
// from any thread.

#include <string>
#include <string_view>
#include <utility>

#include "support/result.hpp"

namespace kelmora::bridge {

class InvokeKey {
 public:
  // 16 bytes from getentropy, Z85-encoded into 20 printable characters. Fails
  // when the entropy source does.
  static Expected<InvokeKey> generate();

  // The key as rendered into page scripts.
  const std::string& text() const { return m_text; }

  // True when `presented` is the key. Takes the same time whatever the
  // position of the first differing byte, so that timing does not reveal how
  // much of a guess was right.
  bool matches(std::string_view presented) const;

 private:
  explicit InvokeKey(std::string text) : m_text(std::move(text)) {}
  std::string m_text;
};

}  // namespace kelmora::bridge
