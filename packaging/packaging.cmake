# Installation into a desktop and the Debian package.
#
# `cmake --install` puts in place the program, its manual page, its desktop
# entry, its AppStream metadata, its icon at every size of the hicolor theme
# and as a scalable picture, and its copyright file and changelog. Every file
# that names the application carries the identifier, read from the one place
# the program itself takes it from. `cpack -G DEB` in the build folder turns
# the same tree into a package. Nothing else (test programs, build tools) has
# an install rule.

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

# The icon files, each drawn at build time for its size from the shapes the
# window icon is drawn from (src/config/icon_mark.hpp): the sizes desktops
# look for in the hicolor icon theme's application folders, and the scalable
# picture.
add_executable(kelmora-render-icon ${PROJECT_SOURCE_DIR}/tools/icons/render_icon.cpp)
target_include_directories(kelmora-render-icon PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kelmora-render-icon PRIVATE ZLIB::ZLIB)

set(KELMORA_ICON_SIZES 16 24 32 48 64 128 256)
set(kelmora_icon_files)
foreach(size ${KELMORA_ICON_SIZES} scalable)
  if(size STREQUAL "scalable")
    set(folder scalable)
    set(icon ${KELMORA_PACKAGING_DIR}/icons/${folder}/${KELMORA_APP_ID}.svg)
  else()
    set(folder ${size}x${size})
    set(icon ${KELMORA_PACKAGING_DIR}/icons/${folder}/${KELMORA_APP_ID}.png)
  endif()
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KELMORA_PACKAGING_DIR}/icons/${folder}
    COMMAND kelmora-render-icon ${size} ${icon}
    DEPENDS kelmora-render-icon ${PROJECT_SOURCE_DIR}/src/config/icon_mark.hpp
    COMMENT "Rendering the ${folder} icon"
    VERBATIM)
  list(APPEND kelmora_icon_files ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${folder}/apps)
endforeach()
add_custom_target(kelmora_icons ALL DEPENDS ${kelmora_icon_files})

# The maintainer: the package's Maintainer field and the changelog's signer.
set(KELMORA_PACKAGE_MAINTAINER "Drevanta <kelmora@drevanta.com>" CACHE STRING
    "Maintainer field of the Debian package (name <address>)")

# The manual page and the changelog, compressed as Debian wants them (gzip at
# its best, with no name or time stamp in the header), and the machine-
# readable copyright file. The version has no Debian revision, so the
# package is native and its changelog is changelog.gz.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${KELMORA_PACKAGING_DIR}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/kelmora.1 ${KELMORA_PACKAGING_DIR}/kelmora.1 COPYONLY)
foreach(document changelog kelmora.1)
  execute_process(COMMAND gzip -9 -n -c ${KELMORA_PACKAGING_DIR}/${document}
                  OUTPUT_FILE ${KELMORA_PACKAGING_DIR}/${document}.gz
                  RESULT_VARIABLE kelmora_gzip_status)
  if(NOT kelmora_gzip_status EQUAL 0)
    message(FATAL_ERROR "cannot compress ${document} with gzip")
  endif()
endforeach()
install(FILES ${KELMORA_PACKAGING_DIR}/kelmora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KELMORA_PACKAGING_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(TARGETS kelmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped program carries no build notes either: the compiler's
# identification (.comment) is one more section nothing reads at run time.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelmora\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"cannot remove the build notes from the installed program\")
    endif()
  endif()")
install(FILES ${KELMORA_PACKAGING_DIR}/${KELMORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KELMORA_PACKAGING_DIR}/${KELMORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package. dpkg-shlibdeps derives Depends from the libraries the
# program links (WebKitGTK, GTK, GLib, Brotli, the C++ runtime). The desktop
# and icon caches are refreshed by the triggers of desktop-file-utils and the
# icon theme, so the package needs no maintainer scripts.
set(CPACK_PACKAGE_NAME kelmora)
set(CPACK_PACKAGE_VENDOR Drevanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The synopsis reads after the package's name ("kelmora - desktop shell ...").
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop shell for the Drevanta web application")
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
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://drevanta.com/kelmora/")
# The control files' modes as Debian's tools set them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Spell-checking in editable fields needs a dictionary; any hunspell one will do.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-en-us | hunspell-dictionary")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
