#pragma once
// Errors as values. An `Error` carries a kind (what went wrong, as a short
// CamelCase word) and a message; `debug()` is the form start-up failures print.
// `Expected<T>` is either a value or an Error (std::expected is C++23).

#include <string>
#include <utility>
#include <variant>

namespace kelmora {

struct Error {
  std::string kind;
  std::string message;

  Error() = default;
  Error(std::string k, std::string m) : kind(std::move(k)), message(std::move(m)) {}

  // `Kind("message")`, with the message quoted and escaped.
  std::string debug() const;
};

template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
  Expected(Error error) : m_data(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return m_data.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(m_data); }
  const T& value() const { return std::get<0>(m_data); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(m_data); }
  Error& error() { return std::get<1>(m_data); }

 private:
  std::variant<T, Error> m_data;
};

template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Error error) : m_error(std::move(error)), m_ok(false) {}
  bool ok() const { return m_ok; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return m_error; }

 private:
  Error m_error;
  bool m_ok = true;
};

}  // namespace kelmora
