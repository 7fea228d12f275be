# Turns every page script (*.js in this folder) into a compiled-in constant.
# The build writes one header declaring `kelmora::bridge::scripts::<name>` as
# a std::string_view per file and one source defining them as raw string
# literals; both are regenerated whenever a script changes.

file(GLOB kelmora_page_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.js)
list(SORT kelmora_page_scripts)

set(kelmora_page_scripts_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(kelmora_page_scripts_hpp ${kelmora_page_scripts_dir}/page_script_sources.hpp)
set(kelmora_page_scripts_cpp ${kelmora_page_scripts_dir}/page_script_sources.cpp)

# Paths are passed joined by "|" since a ";" list does not survive the
# command line intact.
string(REPLACE ";" "|" kelmora_page_scripts_arg "${kelmora_page_scripts}")

add_custom_command(
  OUTPUT ${kelmora_page_scripts_hpp} ${kelmora_page_scripts_cpp}
  COMMAND ${CMAKE_COMMAND}
          "-DSCRIPTS=${kelmora_page_scripts_arg}"
          -DOUTPUT_HPP=${kelmora_page_scripts_hpp}
          -DOUTPUT_CPP=${kelmora_page_scripts_cpp}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_scripts.cmake
  DEPENDS ${kelmora_page_scripts} ${CMAKE_CURRENT_LIST_DIR}/embed_scripts.cmake
  COMMENT "Embedding page scripts"
  VERBATIM)

target_sources(kelmora_bridge PRIVATE ${kelmora_page_scripts_hpp} ${kelmora_page_scripts_cpp})
target_include_directories(kelmora_bridge PRIVATE ${kelmora_page_scripts_dir})
