#!/usr/bin/env bash
# Builds the fast tests and the real-engine tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs them under a virtual
# display. Any sanitizer report fails the test that produced it.
#
# The build uses clang 14 (CC/CXX choose another compiler): the normal build
# is GCC's, so with this one every change is compiled by both of Debian's
# compilers, and one compiler's false positive or accepted extension cannot
# slip through. It also leaves build-asan/compile_commands.json for
# scripts/lint.sh.
#
#   scripts/sanitize.sh            configure, build, run every test
#   scripts/sanitize.sh -R REGEX   run only the tests whose names match (any
#                                  ctest options select the tests to run)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KELMORA_ASAN_BUILD:-$root/build-asan}
start=$(date +%s)

scripts/install-deps.sh clang-14 libclang-rt-14-dev
export CC=${CC:-clang-14} CXX=${CXX:-clang++-14}
# Unoptimised with line tables only: quicker to build than an optimised build
# with full debug information, reports still name file and line, and the
# engine the tests spend their time in is not built here anyway.
cmake -S "$root" -B "$build" -DKELMORA_SANITIZE=ON -DKELMORA_WERROR=ON -DCMAKE_BUILD_TYPE=None -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_CXX_FLAGS="-O0 -g1" -DCMAKE_C_FLAGS="-O0 -g1" >/dev/null
# The default run needs only the fast tests and the engine tests (which bring
# the program and the test host with them); a run that selects its own tests
# gets everything.
targets=()
if (($# == 0)); then
  for module in tests/unit/*/; do targets+=(--target "unit_$(basename "$module")"); done
  targets+=(--target engine_tests)
fi
cmake --build "$build" -j"$(nproc)" "${targets[@]}" >/dev/null

# The web engine and the libraries under it are not built with the
# sanitizers. JavaScriptCore, GLib, fontconfig and D-Bus keep caches, type
# registrations and connection data until exit without freeing them, which the
# leak checker reports on every engine test. Leaks whose stack passes through
# one of these four (the ones this suite meets) are set aside; a leak made
# only by our own code is still reported.
cat >"$build/lsan.supp" <<'SUPP'
leak:libjavascriptcoregtk-4.1.so
leak:libglib-2.0.so
leak:libfontconfig.so
leak:libdbus-1.so
SUPP

# JavaScriptCore (built without the sanitizers) releases std::shared_ptr
# control blocks of its own through the copy of the shared_ptr code that our
# instrumented objects also define; the dynamic type check then sees a control
# block whose type information it cannot read and reports "invalid vptr" when
# a page's script context goes away during a test. Only that check, only in
# the shared_ptr header, is set aside.
cat >"$build/ubsan.supp" <<'SUPP'
vptr:shared_ptr_base.h
SUPP

# A test program stops at the first report of either sanitizer
# (-fno-sanitize-recover=all); print_stacktrace gives UBSan reports a stack.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:suppressions=$build/ubsan.supp}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$build/lsan.supp:print_suppressions=0}

cd "$build"
status=0
if (($#)); then
  xvfb-run -a -s "-screen 0 1440x900x24" ctest --output-on-failure -j2 --timeout 180 "$@" || status=$?
else
  # Each fast-test program runs whole, in one process: ctest would start one
  # process per test, and the sanitizer start-up and the test data set-up
  # would then be paid some 700 times. The engine tests keep a process (and a
  # display) each. The packaging tests check installed files and the package,
  # which the sanitizers have nothing to add to.
  for program in tests/unit_*; do
    [[ -x $program && -f $program ]] || continue
    echo "== ${program#tests/}"
    "$program" --gtest_brief=1 || status=1
  done
  xvfb-run -a -s "-screen 0 1440x900x24" ctest --output-on-failure -j2 --timeout 180 -L engine || status=1
fi
echo "sanitize.sh: $(($(date +%s) - start)) s wall time"
exit "$status"
