#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in the test build (build-test/, made by
# scripts/test-build.sh; scripts/test.sh leaves them built) and runs each one.
#
#   scripts/fuzz.sh smoke          a few seconds per target (for CI)
#   scripts/fuzz.sh long SECONDS   SECONDS per target
#   scripts/fuzz.sh run TARGET [libFuzzer options...]   one target, as given
#
# Each target starts from its seed corpus in fuzz/corpus/<target>/; inputs it
# finds go to build-test/fuzz-work/corpus/<target>/ (not committed). A crash
# stops the script with the failing input under
# build-test/fuzz-work/crashes/<target>/; turn it
# into a regression test under tests/unit/<module>/fuzz_regressions_test.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KELMORA_TEST_BUILD:-$root/build-test}
work=$build/fuzz-work
mode=${1:-smoke}

targets=(ipc_scheme ipc_message callback_script local_content url window_description z85 media_type)

configure_and_build() {
  scripts/test-build.sh fuzz_targets
}

# Runs one target for $2 seconds. -close_fd_mask=2 silences the target's own
# standard error (the one line per refused wrong-key request); libFuzzer and
# the sanitizers still report on a duplicate of it.
run_target() {
  local name=$1 seconds=$2
  shift 2
  local corpus=$work/corpus/$name crashes=$work/crashes/$name log=$work/logs/$name.log
  mkdir -p "$corpus" "$crashes" "$work/logs"
  echo "== fuzz_$name (${seconds}s)"
  local status=0
  "$build/fuzz_$name" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$crashes/" \
    "$@" "$corpus" "$root/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|SUMMARY|invariant|  detail)' "$log" || true
  if ((status != 0)); then
    echo "fuzz_$name failed (status $status); report in $log, input in $crashes" >&2
    return 1
  fi
}

case $mode in
  smoke | long)
    if [[ $mode == smoke ]]; then seconds=${KELMORA_FUZZ_SMOKE_SECONDS:-5}; else seconds=${2:?usage: scripts/fuzz.sh long SECONDS}; fi
    configure_and_build
    # Every target runs even when an earlier one failed; the status says
    # whether any did.
    failed=()
    for name in "${targets[@]}"; do run_target "$name" "$seconds" || failed+=("$name"); done
    if ((${#failed[@]})); then
      echo "failed: ${failed[*]}" >&2
      exit 1
    fi
    ;;
  run)
    name=${2:?usage: scripts/fuzz.sh run TARGET [options]}
    shift 2
    configure_and_build
    run_target "$name" "${KELMORA_FUZZ_SECONDS:-60}" "$@"
    ;;
  *)
    echo "usage: scripts/fuzz.sh smoke | long SECONDS | run TARGET [libFuzzer options]" >&2
    exit 2
    ;;
esac
