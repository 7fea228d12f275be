#!/usr/bin/env bash
# Format and lint checks, as CI runs them:
#   - every C++ file in the repository is laid out as .clang-format says
#     (clang-format-14); apply the layout with `scripts/lint.sh --fix-format`;
#   - clang-tidy-14 with the checks of .clang-tidy finds nothing in the
#     program's own sources (src/, tools/). It reads the compile commands of
#     the test build (build-test/, or $LINT_BUILD), which scripts/test.sh
#     leaves; without one, scripts/test-build.sh makes it and builds the
#     program there, since the embedded assets and page scripts are
#     generated at build time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh clang-14 clang-format-14 clang-tidy-14

mapfile -t cxx_files < <(git ls-files '*.cpp' '*.hpp')
if [[ ${1:-} == --fix-format ]]; then
  clang-format-14 -i "${cxx_files[@]}"
  exit 0
fi

echo "== format"
clang-format-14 --dry-run --Werror "${cxx_files[@]}"

echo "== clang-tidy"
build=${LINT_BUILD:-${KELMORA_TEST_BUILD:-$root/build-test}}
if [[ -f $build/compile_commands.json ]]; then
  # The test build has the program, its generated sources and the compile
  # commands already (and may be running its tests: it is only read).
  :
elif [[ -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
else
  # The program brings the generated sources (embedded assets, page scripts)
  # that the checked files include.
  KELMORA_TEST_BUILD=$build scripts/test-build.sh kelmora
fi
mapfile -t units < <(git ls-files 'src/*.cpp' 'tools/*.cpp')
# One clang-tidy per core; any finding is an error (.clang-tidy).
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy-14 -p "$build" --quiet 2>/dev/null
echo "lint: format and clang-tidy clean"
