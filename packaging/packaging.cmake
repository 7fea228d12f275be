# Installation into a desktop and the Debian package.
#
# `cmake --install` puts in place the program, its desktop entry, its
# AppStream metadata and its icon at 32, 128 and 256 pixels in the hicolor
# theme. Every file that names the application carries the identifier, read
# from the one place the program itself takes it from. `cpack -G DEB` in the
# build folder turns the same tree into a package. Nothing else (test
# programs, build tools) has an install rule.

include(GNUInstallDirs)
# Installing and packaging take what the build made; they do not build
# everything (test programs included) first. Build, then install or package.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
find_package(ZLIB REQUIRED)

# The identifier: the desktop entry's file name, its Icon and StartupWMClass,
# the icon files and the AppStream id all have to equal the window class the
# program sets from config::kIdentifier.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/config/app_config.hpp kelmora_identifier_line
     REGEX "kIdentifier = \"[^\"]+\"")
string(REGEX REPLACE ".*kIdentifier = \"([^\"]+)\".*" "\\1" KELMORA_APP_ID "${kelmora_identifier_line}")
if(NOT KELMORA_APP_ID MATCHES "^[A-Za-z][A-Za-z0-9_-]*(\\.[A-Za-z][A-Za-z0-9_-]*)+$")
  message(FATAL_ERROR "cannot read the application identifier from src/config/app_config.hpp")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/src/config/app_config.hpp)

set(KELMORA_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/kelmora.desktop.in
               ${KELMORA_PACKAGING_DIR}/${KELMORA_APP_ID}.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/kelmora.metainfo.xml.in
               ${KELMORA_PACKAGING_DIR}/${KELMORA_APP_ID}.metainfo.xml @ONLY)

# The icon files, rendered at build time from the mark the window icon is
# made of (src/config/icon_mark.hpp).
add_executable(kelmora-render-icon ${PROJECT_SOURCE_DIR}/tools/icons/render_icon.cpp)
target_include_directories(kelmora-render-icon PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelmora-render-icon PRIVATE ZLIB::ZLIB)

set(KELMORA_ICON_SIZES 32 128 256)
set(kelmora_icon_files)
foreach(size ${KELMORA_ICON_SIZES})
  set(icon ${KELMORA_PACKAGING_DIR}/icons/${size}x${size}/${KELMORA_APP_ID}.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KELMORA_PACKAGING_DIR}/icons/${size}x${size}
    COMMAND kelmora-render-icon ${size} ${icon}
    DEPENDS kelmora-render-icon ${PROJECT_SOURCE_DIR}/src/config/icon_mark.hpp
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND kelmora_icon_files ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(kelmora_icons ALL DEPENDS ${kelmora_icon_files})

install(TARGETS kelmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KELMORA_PACKAGING_DIR}/${KELMORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KELMORA_PACKAGING_DIR}/${KELMORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package. dpkg-shlibdeps derives Depends from the libraries the
# program links (WebKitGTK, GTK, GLib, Brotli, the C++ runtime). The desktop
# and icon caches are refreshed by the triggers of desktop-file-utils and the
# icon theme, so the package needs no maintainer scripts.
set(KELMORA_PACKAGE_MAINTAINER "Drevanta <kelmora@drevanta.com>" CACHE STRING
    "Maintainer field of the Debian package (name <address>)")
set(CPACK_PACKAGE_NAME kelmora)
set(CPACK_PACKAGE_VENDOR Drevanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KELMORA desktop shell for Drevanta")
# The long description, wrapped for the package managers' displays.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "KELMORA shows the Drevanta web application in a window of its own, with"
       "its own icon and entry among the applications on the desktop. Everything"
       "you work with is served by Drevanta. KELMORA keeps no data of its own"
       "beyond the web view's cookies, storage and caches.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kelmora)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Spell-checking in editable fields needs a dictionary; any hunspell one will do.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-en-us | hunspell-dictionary")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
