#!/bin/sh
# scripts/demo without a display and without --screenshot: one line on
# standard error that says so and names --screenshot, nothing on standard
# output, exit status 1, and no working folder made.
set -u
fail() { echo "demo_script_test: $*" >&2; exit 1; }

work=$PWD/demo-work
rm -rf "$work"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TRELVANE_DEMO_WORK="$work" \
  bash "$SOURCE_DIR/scripts/demo" >out.txt 2>err.txt
status=$?
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
[ -s out.txt ] && fail "standard output: $(cat out.txt)"
expected="demo: no display (DISPLAY and WAYLAND_DISPLAY are unset), so the window cannot open; run scripts/demo --screenshot FILE to see it on a virtual X server"
[ "$(cat err.txt)" = "$expected" ] || fail "standard error: $(cat err.txt)"
[ -e "$work" ] && fail "the demo made $work"
exit 0
