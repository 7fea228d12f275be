#include "shell/edit_history.hpp"

#include <algorithm>
#include <utility>

namespace kelmora::shell {
namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How `before` became `after`: the bytes they share at the start and at the
// end, each ending on a character boundary.
struct Difference {
  std::size_t prefix = 0;
  std::size_t suffix = 0;
};

Difference difference(const std::string& before, const std::string& after) {
  Difference d;
  const std::size_t shorter = std::min(before.size(), after.size());
  while (d.prefix < shorter && before[d.prefix] == after[d.prefix]) ++d.prefix;
  // Not in the middle of a character of either text.
  while (d.prefix > 0 && ((d.prefix < before.size() && continuation(before[d.prefix])) ||
                          (d.prefix < after.size() && continuation(after[d.prefix]))))
    --d.prefix;
  const std::size_t room = shorter - d.prefix;
  while (d.suffix < room && before[before.size() - 1 - d.suffix] == after[after.size() - 1 - d.suffix]) ++d.suffix;
  while (d.suffix > 0 && continuation(before[before.size() - d.suffix])) --d.suffix;
  return d;
}

// Whether `text` is exactly one character.
bool one_character(const std::string& text) {
  if (text.empty() || continuation(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(), continuation);
}

// Characters in the first `bytes` bytes of `text`.
std::size_t characters(const std::string& text, std::size_t bytes) {
  bytes = std::min(bytes, text.size());
  return static_cast<std::size_t>(std::count_if(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bytes),
                                                [](char c) { return !continuation(c); }));
}

// `to`, with the cursor where it differs from `from` ends.
platform::FieldHistory::State state_after(const std::string& from, const std::string& to) {
  const Difference d = difference(from, to);
  return {to, characters(to, to.size() - d.suffix)};
}

}  // namespace

EditHistory::EditHistory(Limits limits, std::string text) : m_limits(limits) {
  m_bytes = text.size();
  m_texts.push_back(std::move(text));
}

void EditHistory::changed(const std::string& text) {
  const std::string& now = m_texts[m_at];
  if (text == now) return;
  const Difference d = difference(now, text);
  const std::string removed = now.substr(d.prefix, now.size() - d.suffix - d.prefix);
  const std::string inserted = text.substr(d.prefix, text.size() - d.suffix - d.prefix);
  const bool typed = removed.empty() && one_character(inserted);
  const bool space = typed && (inserted == " " || inserted == "\t");
  const bool deleted = inserted.empty() && one_character(removed);
  // A run grows only as the step on top, and only where it left off
  // (Backspace deletes towards the run's start, Delete at it).
  const bool grows =
      m_at > 0 && m_at + 1 == m_texts.size() &&
      ((m_run == Run::Typing && typed && !space && d.prefix == m_run_at) ||
       (m_run == Run::Deleting && deleted && (d.prefix + removed.size() == m_run_at || d.prefix == m_run_at)));
  if (grows) {
    m_bytes = m_bytes - m_texts[m_at].size() + text.size();
    m_texts[m_at] = text;
  } else {
    // A new step: what was undone before it cannot be redone any more.
    while (m_texts.size() > m_at + 1) {
      m_bytes -= m_texts.back().size();
      m_texts.pop_back();
    }
    m_texts.push_back(text);
    m_bytes += text.size();
    ++m_at;
  }
  if (typed) {
    m_run = Run::Typing;
    m_run_at = d.prefix + inserted.size();
  } else if (deleted) {
    m_run = Run::Deleting;
    m_run_at = d.prefix;
  } else {
    m_run = Run::None;
  }
  keep_within_limits();
}

std::optional<platform::FieldHistory::State> EditHistory::undo() {
  if (m_at == 0) return std::nullopt;
  m_run = Run::None;
  --m_at;
  return state_after(m_texts[m_at + 1], m_texts[m_at]);
}

std::optional<platform::FieldHistory::State> EditHistory::redo() {
  if (m_at + 1 >= m_texts.size()) return std::nullopt;
  m_run = Run::None;
  ++m_at;
  return state_after(m_texts[m_at - 1], m_texts[m_at]);
}

void EditHistory::keep_within_limits() {
  // Called after a change, when nothing is left to redo. The text of now
  // always stays, whatever its size.
  while (m_at > 0 && (m_texts.size() > m_limits.steps + 1 || m_bytes > m_limits.bytes)) {
    m_bytes -= m_texts.front().size();
    m_texts.pop_front();
    --m_at;
  }
}

}  // namespace kelmora::shell
