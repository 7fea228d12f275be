# Run as a script (cmake -P): writes OUTPUT_HPP and OUTPUT_CPP with one
# std::string_view constant per file in PAGES ("|"-separated paths), named
# after the file without its extension, in kelmora::shell::pages.

string(REPLACE "|" ";" page_files "${PAGES}")
set(delimiter "kelmora_page")

set(hpp "// Generated from src/shell/pages/*.html and *.js by embed_pages.cmake. Do not edit.\n")
string(APPEND hpp "#pragma once\n\n#include <string_view>\n\nnamespace kelmora::shell::pages {\n\n// Named after their files.\n// NOLINTBEGIN(readability-identifier-naming)\n")
set(cpp "// Generated from src/shell/pages/*.html and *.js by embed_pages.cmake. Do not edit.\n")
string(APPEND cpp "#include \"shell_page_sources.hpp\"\n\nnamespace kelmora::shell::pages {\n\n")

foreach(file IN LISTS page_files)
  get_filename_component(name "${file}" NAME_WE)
  if(NOT name MATCHES "^[a-z_][a-z0-9_]*$")
    message(FATAL_ERROR "shell page ${file}: the file name must be a C++ identifier in snake_case")
  endif()
  file(READ "${file}" text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "shell page ${file} contains the raw string delimiter )${delimiter}\"")
  endif()
  string(APPEND hpp "extern const std::string_view ${name};\n")
  string(APPEND cpp "const std::string_view ${name} = R\"${delimiter}(${text})${delimiter}\";\n\n")
endforeach()

string(APPEND hpp "// NOLINTEND(readability-identifier-naming)\n\n}  // namespace kelmora::shell::pages\n")
string(APPEND cpp "}  // namespace kelmora::shell::pages\n")
file(WRITE "${OUTPUT_HPP}" "${hpp}")
file(WRITE "${OUTPUT_CPP}" "${cpp}")
