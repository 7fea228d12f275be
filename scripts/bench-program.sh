#!/usr/bin/env bash
# Whole-program benchmark: builds KELMORA for a loopback start page and the
# floor program in build-bench/ (scripts/bench-build.sh), then runs bench/whole_program.py under a
# virtual display. Figures only: nothing here passes or fails a test run.
#
#   scripts/bench-program.sh                  KELMORA against the floor
#   scripts/bench-program.sh --runs 9         more runs
#   scripts/bench-program.sh --variant viewer=--cache-model=viewer
#                                             also the floor with an engine
#                                             setting, as a program of its own
# Further options: bench/whole_program.py --help.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KELMORA_BENCH_BUILD:-$root/build-bench}
port=${KELMORA_BENCH_PORT:-47813}

scripts/install-deps.sh python3 binutils
scripts/bench-build.sh
# A program linked moments ago has its pages still dirty in the page cache,
# which the kernel counts as the process's private dirty memory until they are
# written out: write them out first.
sync
# -noreset: the programs run one after another, and the display must not be
# resetting when the next one opens it.
exec xvfb-run -a -s "-screen 0 1440x900x24 -noreset" python3 "$root/bench/whole_program.py" \
  --kelmora "$build/kelmora" --floor "$build/bench_floor" --page-half "$build/bench_floor_page_half" \
  --portal "$build/bench_fake_portal" --port "$port" "$@"
