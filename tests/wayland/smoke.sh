#!/usr/bin/env bash
# Wayland smoke run: the program under weston's headless backend, on a page
# served from the loopback address. Passes when the window appears with the
# application identifier as its app id, the page loads, and SIGTERM ends the
# program with status 0.
#
#   tests/wayland/smoke.sh PROGRAM [APP_ID]
#
# PROGRAM takes the start address as its first argument (the test host).
set -u
program=$1
app_id=${2:-com.drevanta.kelmora}
command -v weston >/dev/null || { echo "weston is not installed (scripts/install-deps.sh)"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; tail -n 20 "$f"; done; exit 1; }

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_for() {
  local limit=$(( $1 * 10 )); shift
  for (( i = 0; i < limit; i++ )); do "$@" && return 0; sleep 0.1; done
  return 1
}

# A private runtime folder, website data and no session bus.
export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
unset DISPLAY

socket="kelmora-smoke-$$"
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 >"$work/weston.log" 2>&1 &
pids+=($!)
wait_for 15 test -S "$XDG_RUNTIME_DIR/$socket" || fail "weston did not start"

# The page asks for /loaded once it runs; the server's log shows it.
mkdir "$work/site"
printf '<!doctype html><title>smoke</title><script>fetch("/loaded")</script>\n' >"$work/site/index.html"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/server.log" 2>&1 &
pids+=($!)
wait_for 10 grep -q "port" "$work/server.log" || fail "the page server did not start"
port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/server.log" | head -n 1)

WAYLAND_DISPLAY="$socket" GDK_BACKEND=wayland WAYLAND_DEBUG=client \
  "$program" "http://127.0.0.1:$port/" >"$work/program.out" 2>"$work/program.log" &
program_pid=$!
pids+=("$program_pid")

wait_for 30 grep -q "xdg_toplevel@[0-9]*\.set_app_id(\"$app_id\")" "$work/program.log" ||
  fail "no toplevel with the app id $app_id"
wait_for 30 grep -q "GET /loaded" "$work/server.log" || fail "the page did not load"

kill -TERM "$program_pid"
# Ended: gone, or a zombie waiting for this shell to collect its status.
ended() { [ ! -e "/proc/$program_pid" ] || [ "$(sed 's/.*) //' "/proc/$program_pid/stat" | cut -d' ' -f1)" = Z ]; }
wait_for 20 ended || fail "the program did not end after SIGTERM"
wait "$program_pid"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status after SIGTERM"
[ ! -s "$work/program.out" ] || fail "the program wrote to standard output"
echo "wayland smoke run passed"
