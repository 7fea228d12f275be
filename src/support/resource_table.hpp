#pragma once
// Objects a page holds by resource id. The application, every window and
// every web view have one; the exit cleanup clears them in that order.
// Thread-safe.

#include <any>
#include <cstdint>
#include <map>
#include <mutex>

namespace kelmora {

class ResourceTable {
 public:
  using Id = std::uint32_t;

  Id add(std::any resource) {
    std::lock_guard lock(m_mutex);
    const Id id = m_next++;
    m_items.emplace(id, std::move(resource));
    return id;
  }
  bool remove(Id id) {
    std::lock_guard lock(m_mutex);
    return m_items.erase(id) > 0;
  }
  std::size_t size() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
  }
  // Releases every resource.
  void clear() {
    std::map<Id, std::any> released;
    {
      std::lock_guard lock(m_mutex);
      released.swap(m_items);
    }
  }

 private:
  mutable std::mutex m_mutex;
  std::map<Id, std::any> m_items;
  Id m_next = 1;
};

}  // namespace kelmora
