# Fuzz targets (libFuzzer) for everything that reads input a page or a
# document controls. Off by default; needs clang. The test build
# (scripts/test-build.sh) turns it on beside the sanitizers, so one clang
# build serves the tests, the fuzz targets and the lint; scripts/fuzz.sh
# builds and runs them.
option(KELMORA_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)
if(NOT KELMORA_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KELMORA_FUZZ needs clang (configure with CC=clang-14 CXX=clang++-14)")
endif()

set(kelmora_fuzz_sanitizers address,undefined)
# The libraries under test get coverage feedback and the sanitizers; only the
# targets themselves link the fuzzer's main().
foreach(library kelmora_support kelmora_config kelmora_content kelmora_bridge)
  target_compile_options(${library} PRIVATE
    -fsanitize=fuzzer-no-link,${kelmora_fuzz_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
endforeach()

set(kelmora_fuzz_targets ipc_scheme ipc_message callback_script local_content url window_description z85 media_type)
foreach(name ${kelmora_fuzz_targets})
  add_executable(fuzz_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(fuzz_${name} PRIVATE kelmora_bridge kelmora_content)
  target_compile_options(fuzz_${name} PRIVATE
    -fsanitize=fuzzer,${kelmora_fuzz_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,${kelmora_fuzz_sanitizers})
endforeach()
add_custom_target(fuzz_targets)
list(TRANSFORM kelmora_fuzz_targets PREPEND fuzz_ OUTPUT_VARIABLE kelmora_fuzz_executables)
add_dependencies(fuzz_targets ${kelmora_fuzz_executables})
