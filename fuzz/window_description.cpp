// The JSON reader of a window description.
//
// Input: the JSON text.

#include "config/window_description.hpp"
#include "fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kelmora::config::window_description_from_json_text(kelmora::fuzz::as_text(data, size));
  return 0;
}
