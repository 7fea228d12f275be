# Embeds every file under web/ into kelmora_content: kelmora-embed compresses
# each one with Brotli at build time and writes a C++ source that defines
# embedded_assets(). The program reads none of these files at run time.

add_executable(kelmora-embed ${PROJECT_SOURCE_DIR}/tools/embed/embed.cpp)
target_link_libraries(kelmora-embed PRIVATE PkgConfig::BROTLI)

file(GLOB_RECURSE kelmora_web_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${PROJECT_SOURCE_DIR}/web/*)
list(SORT kelmora_web_files)
set(kelmora_embedded_source ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${kelmora_embedded_source}
  COMMAND kelmora-embed ${kelmora_embedded_source} ${PROJECT_SOURCE_DIR}/web ${kelmora_web_files}
  DEPENDS kelmora-embed ${kelmora_web_files}
  COMMENT "Embedding web/ assets"
  VERBATIM)
target_sources(kelmora_content PRIVATE ${kelmora_embedded_source})
