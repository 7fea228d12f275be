#pragma once
// The shell's shared state: one value per type, looked up by its type.
// Thread-safe.

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace kelmora::app {

// Every command-line argument, first the program path, raw and in order.
// Nothing interprets them.
struct LaunchEnvironment {
  std::vector<std::string> args;
};

// File-access scopes; the shell defines none.
struct ScopeSet {
  std::vector<std::string> allowed;
};

class StateStore {
 public:
  // Stores `value` under its type unless one is stored already; returns
  // whether it was stored.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_values.emplace(std::type_index(typeid(T)), std::move(value));
    if (inserted) m_order.emplace_back(typeid(T).name());
    return inserted;
  }
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(std::type_index(typeid(T)));
    return it == m_values.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  // The mangled type names in the order they were stored.
  std::vector<std::string> order() const {
    std::lock_guard lock(m_mutex);
    return m_order;
  }

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
  std::vector<std::string> m_order;
};

}  // namespace kelmora::app
