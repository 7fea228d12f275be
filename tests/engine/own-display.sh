#!/usr/bin/env bash
# Runs one engine test on an X display of its own. Tests that send input
# through X (keys, drags, window-manager messages) must not meet another
# test's windows, and ctest runs tests side by side. Xvfb picks a free display
# itself (-displayfd), so parallel starts cannot race for a number. It must
# not reset when its last client leaves (-noreset): a test that runs the
# program several times in a row would otherwise meet the server in the middle
# of its reset and fail to open the display.
#
# KELMORA_TEST_DISPLAY picks another display: "WIDTHxHEIGHT" for the screen
# (default 1440x900), optionally followed by a space and the window manager
# to run on it (default none); the test then starts once the window manager
# has taken the screen.
set -u
read -r screen wm_name <<< "${KELMORA_TEST_DISPLAY:-1440x900}"
case "$screen" in
  *x*x*) ;;
  [0-9]*x[0-9]*) screen="${screen}x24" ;;
  *) echo "own-display.sh: KELMORA_TEST_DISPLAY must start with WIDTHxHEIGHT, not \"$screen\"" >&2; exit 2 ;;
esac
dir=$(mktemp -d)
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>/dev/null &
xvfb=$!
read -r number < "$dir/display"
rm -rf "$dir"
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
# Website data of its own, and no session bus: the program runs once per
# data folder and once per bus, and tests run side by side. A test that wants
# a bus starts its own.
home=$(mktemp -d)
export XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus"

wm=
if [ -n "${wm_name:-}" ]; then
  "$wm_name" >/dev/null 2>&1 &
  wm=$!
  # A window manager announces itself on the root window once it runs.
  for _ in $(seq 1 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then break; fi
    sleep 0.1
  done
  if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
    echo "own-display.sh: the window manager $wm_name did not start" >&2
    kill "$wm" "$xvfb" 2>/dev/null
    rm -rf "$home"
    exit 2
  fi
fi

"$@"
status=$?
if [ -n "$wm" ]; then
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
fi
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$home"
exit "$status"
