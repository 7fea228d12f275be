// The reply script of the message channel, for any reply the dispatch could
// hand back.
//
// Input: one byte (bits 0-1 the reply kind, bit 2 "repeat the payload past
// the JSON.parse threshold"), four bytes callback id, four bytes error id,
// the payload.

#include <cstring>
#include <string>

#include "bridge/transport.hpp"
#include "fuzz/fuzz_input.hpp"

namespace {

using namespace kelmora;

std::uint32_t read_u32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The single-quoted literal of JSON.parse('...') ends only at its closing
// quote and holds no raw line break.
void check_quoted_literal(std::string_view literal) {
  std::size_t i = 0;
  for (; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '\n' || c == '\r') fuzz::fail("a raw line break inside the JSON.parse literal");
    if (c == '\'') break;
  }
  fuzz::check(i < literal.size() && literal.substr(i) == "'))", "the JSON.parse literal ends early");
}

std::string byte_array(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const std::uint8_t flags = data[0];
  const std::uint32_t callback = read_u32(data + 1);
  const std::uint32_t error = read_u32(data + 5);
  std::string payload(fuzz::as_text(data + 9, size - 9));
  if ((flags & 4) && !payload.empty()) {
    const std::string unit = payload;
    while (payload.size() <= 10 * 1024) payload += unit;
  }

  bridge::InvokeResponse response;
  switch (flags & 3) {
    case 0: response = bridge::InvokeResponse::json(payload); break;
    case 1: response = bridge::InvokeResponse::raw(payload); break;
    // The error value as JSON text, as the dispatch hands it over.
    default: response = bridge::InvokeResponse{bridge::InvokeResponse::Kind::Error, payload}; break;
  }
  const std::string script = bridge::callback_script(callback, error, response);

  const std::uint32_t id = response.kind == bridge::InvokeResponse::Kind::Error ? error : callback;
  const std::string value = response.kind == bridge::InvokeResponse::Kind::Raw ? byte_array(payload) : payload;
  const std::string prefix = "window.__SHELL_INTERNALS__.runCallback(" + std::to_string(id) + ", ";
  fuzz::check(script.compare(0, prefix.size(), prefix) == 0, "a reply script of another form", script.substr(0, 200));
  const std::string_view rest = std::string_view(script).substr(prefix.size());
  if (value.size() > 10 * 1024 && (value.front() == '{' || value.front() == '[')) {
    constexpr std::string_view open = "JSON.parse('";
    fuzz::check(rest.substr(0, open.size()) == open, "a long object or array embedded as a literal");
    check_quoted_literal(rest.substr(open.size()));
  } else {
    fuzz::check(rest.size() == value.size() + 1 && rest.substr(0, value.size()) == value && rest.back() == ')',
                "a short reply not embedded as it is");
  }
  return 0;
}
