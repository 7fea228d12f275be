# Run as a script (cmake -P): writes OUTPUT_HPP and OUTPUT_CPP with one
# std::string_view constant per file in SCRIPTS ("|"-separated paths), named
# after the file without its extension.

string(REPLACE "|" ";" script_files "${SCRIPTS}")
set(delimiter "kelmora_js")

set(hpp "// Generated from src/bridge/scripts/*.js by embed_scripts.cmake. Do not edit.\n")
string(APPEND hpp "#pragma once\n\n#include <string_view>\n\nnamespace kelmora::bridge::scripts {\n\n// Named after their files.\n// NOLINTBEGIN(readability-identifier-naming)\n")
set(cpp "// Generated from src/bridge/scripts/*.js by embed_scripts.cmake. Do not edit.\n")
string(APPEND cpp "#include \"page_script_sources.hpp\"\n\nnamespace kelmora::bridge::scripts {\n\n")

foreach(file IN LISTS script_files)
  get_filename_component(name "${file}" NAME_WE)
  if(NOT name MATCHES "^[a-z_][a-z0-9_]*$")
    message(FATAL_ERROR "page script ${file}: the file name must be a C++ identifier in snake_case")
  endif()
  file(READ "${file}" text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "page script ${file} contains the raw string delimiter )${delimiter}\"")
  endif()
  string(APPEND hpp "extern const std::string_view ${name};\n")
  string(APPEND cpp "const std::string_view ${name} = R\"${delimiter}(${text})${delimiter}\";\n\n")
endforeach()

string(APPEND hpp "// NOLINTEND(readability-identifier-naming)\n\n}  // namespace kelmora::bridge::scripts\n")
string(APPEND cpp "}  // namespace kelmora::bridge::scripts\n")
file(WRITE "${OUTPUT_HPP}" "${hpp}")
file(WRITE "${OUTPUT_CPP}" "${cpp}")
