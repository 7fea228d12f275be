# Installation and the Debian package: the tree `cmake --install` makes, the
# package `cpack -G DEB` makes, and the window class the running program
# gives its windows. Label `packaging`; like the engine tests, each test runs
# on a display of its own (the window test needs one). The tests run the
# build's own install rules and CPack configuration, so they need a complete
# build (ctest after `cmake --build`).
find_package(ZLIB REQUIRED)
file(GLOB packaging_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/*.cpp)
add_executable(packaging_tests ${packaging_test_sources})
target_link_libraries(packaging_tests PRIVATE kelmora_config kelmora_engine_support ZLIB::ZLIB GTest::gtest
                                              GTest::gtest_main)
target_compile_definitions(packaging_tests PRIVATE
  KELMORA_CMAKE_COMMAND="${CMAKE_COMMAND}" KELMORA_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}")
# The installed files come from these; the targets are defined by packaging/packaging.cmake.
add_dependencies(packaging_tests kelmora kelmora-testhost kelmora_icons)
set_target_properties(packaging_tests PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/engine/own-display.sh)
# The package test runs CPack (strip, dpkg-shlibdeps, compression): allow it time.
gtest_discover_tests(packaging_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS packaging TIMEOUT 300)
