#!/usr/bin/env bash
# Format and lint checks, as CI runs them:
#   - every C++ file in the repository is laid out as .clang-format says
#     (clang-format-14); apply the layout with `scripts/lint.sh --fix-format`;
#   - clang-tidy-14 with the checks of .clang-tidy finds nothing in the
#     program's own sources (src/, tools/). It reads the compile commands of
#     a build: $LINT_BUILD (default build-lint/; an existing build that made
#     the program is reused and only asked for its compile commands, a
#     missing one is configured with clang 14 and the program built, since
#     the embedded assets and page scripts are generated at build time).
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
build=${LINT_BUILD:-$root/build-lint}
if [[ -f $build/CMakeCache.txt ]]; then
  # A build made elsewhere (CI: the sanitizer build) has the program and its
  # generated sources already; only its compile commands are asked for.
  cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
else
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
  CC=${CC:-clang-14} CXX=${CXX:-clang++-14} cmake -S "$root" -B "$build" "${launcher[@]}" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKELMORA_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  # The program brings the generated sources (embedded assets, page scripts)
  # that the checked files include.
  cmake --build "$build" --target kelmora -j"$(nproc)" >/dev/null
fi
mapfile -t units < <(git ls-files 'src/*.cpp' 'tools/*.cpp')
# One clang-tidy per core; any finding is an error (.clang-tidy).
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy-14 -p "$build" --quiet 2>/dev/null
echo "lint: format and clang-tidy clean"
