#pragma once
// What a drag that a page started, or what a page wrote to the clipboard,
// may carry. A page fills its drag data
// itself (dataTransfer.setData), and an address list is what a drop target
// takes for files: a page that puts file: addresses there would hand itself,
// or anything it is dropped on, the person's local files. Files reach a page
// only by the person's own choice (the file picker, or a drag from outside),
// so the address lists of a page's own drag or copy lose every local-file
// address before they leave the page; everything else stays as the page wrote it.
// Pure functions, safe on any thread.

#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// Whether `address` names a local file as a URL parser reads it: the scheme
// "file" in any case, with any tabs, line breaks, leading or trailing
// spaces and control characters the parser ignores.
bool names_local_file(std::string_view address);

// An address list (text/uri-list: one address a line, "#" comments) without
// the lines that name local files; nullopt when nothing had to go.
std::optional<std::string> uri_list_without_local_files(std::string_view list);

// A link (the address on the first line, its title on the next): nullopt
// when it may go as it is, an empty string when it names a local file.
std::optional<std::string> link_without_local_file(std::string_view link);

// Whether data of the flavour (drag or clipboard target) `flavour` can name
// files for whoever takes it (see page_data_without_local_files).
bool is_file_flavour(std::string_view flavour);

// What data of the flavour (drag or clipboard target) `flavour` that a
// page wrote may keep: nullopt when it may go as it is, else the data
// without its local-file addresses. The flavours that carry files are the
// address list (text/uri-list), a file manager's copied files
// (x-special/gnome-copied-files: the action, then an address list) and a
// link (_NETSCAPE_URL); the case of their names does not matter.
std::optional<std::string> page_data_without_local_files(std::string_view flavour, std::string_view data);

}  // namespace kelmora
