#!/usr/bin/env bash
# Installs what is missing, builds every test and runs them: the fast tests,
# the tests in the real engine (each on a virtual display of its own), the
# packaging tests and the Wayland smoke run.
#
# The tests are built by clang 14 with AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-test/ (or $KELMORA_TEST_BUILD); any
# sanitizer report fails the test that produced it. The program itself is
# also built by GCC 12 (scripts/run.sh, the package), so every change meets
# both of Debian's compilers. The same build carries the fuzz targets
# (scripts/fuzz.sh) and the compile commands scripts/lint.sh reads.
#
#   scripts/test.sh              build, run every test
#   scripts/test.sh -R REGEX     build, run only the tests whose names match
#                                (any ctest options select the tests)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KELMORA_TEST_BUILD:-$root/build-test}
start=$(date +%s)

scripts/install-deps.sh
scripts/test-build.sh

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

# The engine tests spend most of their time waiting for the engine and the
# display (a fifth of a core each, the load tests aside, which count double),
# so twice as many run side by side as there are cores.
jobs=${KELMORA_TEST_JOBS:-$(($(nproc) * 2))}
cd "$build"
status=0
if (($#)); then
  xvfb-run -a -s "-screen 0 1440x900x24" ctest --output-on-failure -j"$jobs" --timeout 180 "$@" || status=$?
else
  # Each fast-test program runs whole, in one process: ctest would start one
  # process per test, and the sanitizer start-up and the test data set-up
  # would then be paid some 900 times.
  for program in tests/unit_*; do
    [[ -x $program && -f $program ]] || continue
    echo "== ${program#tests/}"
    "$program" --gtest_brief=1 || status=1
  done
  ctest --output-on-failure -L unit -R '^bridge_script_syntax[.]' || status=1
  ctest --output-on-failure -j"$jobs" --timeout 180 -LE unit || status=1
fi
echo "test.sh: $(($(date +%s) - start)) s wall time"
exit "$status"
