#pragma once
// Content types of local assets: a file-signature detector for the common
// binary formats and for HTML, and the table of types by path suffix.
// Pure functions, safe on any thread.

#include <optional>
#include <string_view>

namespace kelmora::content {

// The type that the leading bytes of `bytes` identify, or nullopt.
//
// Only formats with an unambiguous signature are recognised, plus HTML by its
// opening tag. "text/plain" is reported only for text that opens with a
// byte-order mark and is not HTML. There is deliberately no heuristic text
// classifier: stylesheets, scripts and JSON are plain text to such a guesser,
// and labelling them "text/plain" would make the engine refuse to apply them;
// for text the path's suffix is the better witness.
std::optional<std::string_view> detect_content_type(std::string_view bytes);

// The type named by the last "."-separated part of `path`; "text/html" when
// the suffix is unknown or absent.
std::string_view content_type_for_suffix(std::string_view path);

// The type to send for `bytes` served under `path`: the detected type when
// there is one other than "text/plain", else the suffix type. SVG paths skip
// detection, since an SVG document looks like generic XML to the detector.
std::string_view choose_content_type(std::string_view bytes, std::string_view path);

}  // namespace kelmora::content
