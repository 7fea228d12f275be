#!/usr/bin/env bash
# Runs one engine test on an X display of its own. Tests that send input
# through X (keys, drags, window-manager messages) must not meet another
# test's windows, and ctest runs tests side by side. Xvfb picks a free display
# itself (-displayfd), so parallel starts cannot race for a number. It must
# not reset when its last client leaves (-noreset): a test that runs the
# program several times in a row would otherwise meet the server in the middle
# of its reset and fail to open the display.
set -u
dir=$(mktemp -d)
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -noreset 3>"$dir/display" 2>/dev/null &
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
"$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$home"
exit "$status"
