#!/usr/bin/env bash
# Start-up pieces: times each piece of KELMORA's start-up on the way to the
# page request with the kernel's user-space probes (perf probe; needs root),
# without and with a session bus, its desktop portal answering at once and
# after 500 ms. Builds like scripts/bench-program.sh. Figures only.
#
#   scripts/bench-startup-pieces.sh               5 runs of each setting
#   scripts/bench-startup-pieces.sh --runs 9
#   scripts/bench-startup-pieces.sh --kelmora OTHER_BUILD/kelmora
#                                                 another build (made for the
#                                                 same start address)
# Further options: bench/startup_pieces.py --help.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KELMORA_BENCH_BUILD:-$root/build-bench}
port=${KELMORA_BENCH_PORT:-47813}

scripts/install-deps.sh python3 binutils linux-perf
scripts/bench-build.sh
kelmora=("--kelmora" "$build/kelmora")
for arg in "$@"; do [ "$arg" = "--kelmora" ] && kelmora=(); done
exec xvfb-run -a -s "-screen 0 1440x900x24 -noreset" python3 "$root/bench/startup_pieces.py" \
  --portal "$build/bench_fake_portal" "${kelmora[@]}" "$@"
