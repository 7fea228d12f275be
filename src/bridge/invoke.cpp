/*
 * Gives each request its single reply and finds headers by name.
 */
#include "bridge/invoke.hpp"

#include <atomic>
#include <mutex>

#include "support/strings.hpp"

namespace kelmora::bridge {

struct Responder::Slot {
  explicit Slot(Fn f) : fn(std::move(f)) {}
  std::mutex mutex;
  Fn fn;
};

Responder::Responder(Fn fn) : m_fn(std::make_shared<Slot>(std::move(fn))) {}

void Responder::respond(InvokeResponse response) const {
  if (!m_fn) return;
  Fn fn;
  {
    // Copies of a Responder share one slot, so the first caller empties it for all of them; the
    // function itself runs after the lock is released.
    std::lock_guard lock(m_fn->mutex);
    fn = std::move(m_fn->fn);
    // A moved-from std::function is left unspecified, so it is cleared explicitly.
    m_fn->fn = nullptr;
  }
  if (fn) fn(std::move(response));
}

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (strings::iequals(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace kelmora::bridge
