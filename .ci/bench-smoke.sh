#!/usr/bin/env bash
# One short run of every benchmark command, to show they still build and run
# on a fresh machine: the whole program against the floor, the page
# experiments, a notification flood and the hot paths. The figures are not
# looked at; only a command that fails (a program that does not load, a page
# task that errs) fails this.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bench-program.sh --runs 1 --idle-seconds 1 --invokes 50 --fetches 50
# Start-up and frames with a dark desktop portal that answers late.
scripts/bench-program.sh --runs 1 --memory-only --frames 0.5 --portal-delay 300 --portal-dark
xvfb-run -a -s "-screen 0 1440x900x24" python3 bench/page_split.py --rounds 1 --n 20 \
  build-bench/bench_floor_page_half "http://127.0.0.1:${KELMORA_BENCH_PORT:-47813}/"
# A flood of notifications at a notification service of the benchmark's own.
xvfb-run -a -s "-screen 0 1440x900x24 -noreset" python3 bench/notification_flood.py --runs 1 --count 1000 \
  --port "${KELMORA_BENCH_PORT:-47813}" build-bench/kelmora build-bench/bench_fake_notifications
# The find bar: last key to count on a page of 5,000 paragraphs.
scripts/bench-find.sh --runs 1 --bar-only
# Start-up pieces, timed with the kernel's probes.
scripts/bench-startup-pieces.sh --runs 1 --settings portal-500
scripts/bench.sh BM_ParseOrigin --benchmark_repetitions=1 --benchmark_min_time=0.01
