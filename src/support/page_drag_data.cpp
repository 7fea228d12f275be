#include "support/page_drag_data.hpp"

#include <algorithm>

#include "support/strings.hpp"
#include "support/url.hpp"

namespace kelmora {
namespace {

// The text a URL parser starts from: without tabs and line breaks anywhere,
// and without the C0 controls and spaces around it.
std::string as_parser_reads(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  for (char c : address)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  auto outside = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t begin = 0, end = out.size();
  while (begin < end && outside(out[begin])) ++begin;
  while (end > begin && outside(out[end - 1])) --end;
  return out.substr(begin, end - begin);
}

}  // namespace

bool names_local_file(std::string_view address) {
  const std::string text = as_parser_reads(address);
  if (auto parsed = url::parse(text); parsed && parsed->scheme == "file") return true;
  // Whatever another parser makes of the rest, a scheme it reads as "file"
  // starts the text.
  constexpr std::string_view kFile = "file:";
  return text.size() >= kFile.size() && strings::iequals(std::string_view(text).substr(0, kFile.size()), kFile);
}

std::optional<std::string> uri_list_without_local_files(std::string_view list) {
  // Readers split the list at line feeds, at carriage returns or at both,
  // and a URL parser drops both from inside an address: a line goes when it
  // names a local file read either way.
  auto goes = [](std::string_view line) {
    if (names_local_file(line)) return !as_parser_reads(line).starts_with('#');
    for (std::size_t start = 0; start <= line.size();) {
      const std::size_t end = std::min(line.find('\r', start), line.size());
      const std::string_view piece = line.substr(start, end - start);
      if (names_local_file(piece) && !as_parser_reads(piece).starts_with('#')) return true;
      start = end + 1;
    }
    return false;
  };
  std::string out;
  out.reserve(list.size());
  bool dropped = false;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    const std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    if (goes(line)) {
      dropped = true;
      continue;
    }
    out.append(line);
    if (end != std::string_view::npos) out += '\n';
  }
  if (!dropped) return std::nullopt;
  return out;
}

std::optional<std::string> link_without_local_file(std::string_view link) {
  const std::string_view address = link.substr(0, link.find('\n'));
  if (!uri_list_without_local_files(address)) return std::nullopt;
  return std::string();
}

bool is_file_flavour(std::string_view flavour) {
  return strings::iequals(flavour, "text/uri-list") || strings::iequals(flavour, "x-special/gnome-copied-files") ||
         strings::iequals(flavour, "_NETSCAPE_URL");
}

std::optional<std::string> page_data_without_local_files(std::string_view flavour, std::string_view data) {
  if (!is_file_flavour(flavour)) return std::nullopt;
  if (strings::iequals(flavour, "_NETSCAPE_URL")) return link_without_local_file(data);
  return uri_list_without_local_files(data);
}

}  // namespace kelmora
