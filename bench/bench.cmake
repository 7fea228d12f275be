# Benchmarks: the hot paths, the floor program for the whole-program
# benchmark and the helpers of the benchmark drivers. Off by default; the
# benchmark scripts configure a build of their own with it:
#   cmake -S . -B build-bench -DKELMORA_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
#     -DKELMORA_BUILD_TESTS=OFF -DKELMORA_START_URL=http://127.0.0.1:47813/
# That build is made as the program ships (the Release build of the package),
# with the same flags and the same layout as build-release/, so that the
# compiler cache hands it every object but the start address's. Never part
# of the test pass/fail.
option(KELMORA_BENCH "Build the benchmarks under bench/" OFF)
if(NOT KELMORA_BENCH)
  return()
endif()

find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BENCH_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
add_executable(bench_hot_paths ${CMAKE_CURRENT_LIST_DIR}/hot_paths.cpp)
target_link_libraries(bench_hot_paths PRIVATE kelmora_bridge kelmora_content kelmora_shell PkgConfig::BENCH_BROTLI_ENC PkgConfig::BENCH_GLIB
                                              benchmark::benchmark_main)

# The floor program for the whole-program benchmark (bench/whole_program.py).
pkg_check_modules(BENCH_ENGINE REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
add_executable(bench_floor ${CMAKE_CURRENT_LIST_DIR}/floor/floor.cpp)
target_link_libraries(bench_floor PRIVATE PkgConfig::BENCH_ENGINE)

# The floor with the bridge's page half (KELMORA's page scripts and a fixed
# refusal on the "ipc" scheme): splits an invoke's cost into the page's and
# the engine's part and the shell's own.
add_executable(bench_floor_page_half ${CMAKE_CURRENT_LIST_DIR}/floor/floor.cpp)
target_compile_definitions(bench_floor_page_half PRIVATE KELMORA_FLOOR_PAGE_HALF)
target_link_libraries(bench_floor_page_half PRIVATE PkgConfig::BENCH_ENGINE kelmora_bridge)

# A desktop portal that answers the colour-scheme lookup, at once or late,
# on the driver's private session bus (bench/whole_program.py --portal).
pkg_check_modules(BENCH_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(bench_fake_portal ${CMAKE_CURRENT_LIST_DIR}/fake_portal.cpp)
target_link_libraries(bench_fake_portal PRIVATE PkgConfig::BENCH_GIO)

# A desktop notification service on the driver's private session bus, for the
# notification flood benchmark (bench/notification_flood.py).
add_executable(bench_fake_notifications ${CMAKE_CURRENT_LIST_DIR}/fake_notifications.cpp)
target_link_libraries(bench_fake_notifications PRIVATE PkgConfig::BENCH_GIO)

# Time from the last key in the find bar to its count, on a page of 5,000
# paragraphs (bench/find_typing.cpp; scripts/bench-find.sh).
add_executable(bench_find_typing ${CMAKE_CURRENT_LIST_DIR}/find_typing.cpp)
target_link_libraries(bench_find_typing PRIVATE kelmora_platform_gtk kelmora_shell PkgConfig::BENCH_ENGINE)
# The tests' idle web view listener (tests/common/).
target_include_directories(bench_find_typing PRIVATE ${PROJECT_SOURCE_DIR}/tests)
