#!/bin/bash
# The window shell with real X events (run under xvfb-run): key presses arrive with logical
# and physical keys and modifiers, typed text arrives, a delayed repaint request brings a
# frame while idle, the frame's title reaches the window, a cancelled close request keeps the
# window open and the frame's own Close ends the program with status 0.
# Usage: shell_probe_test.sh <shell_probe> <x11_close_request>
set -u
probe=$1
closer=$2
. "$(dirname "$0")/../support/wait_until.sh"
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- probe output:"; cat "$work/out"
    echo "--- probe errors:"; cat "$work/err"
    exit 1
}
wait_for_line() {  # pattern
    wait_until grep -qx -- "$1" "$work/out" || fail "no line \"$1\""
}
export HOME="$work" SDL_AUDIODRIVER=dummy
"$probe" >"$work/out" 2>"$work/err" &
pid=$!
window=
shown() { window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1); [ -n "$window" ]; }
DZ_PATIENCE=90 wait_until shown || fail "no window appeared"
wait_for_line "started"
wait_for_line "timer"
title=$(xdotool getwindowname "$window")
[ "$title" = "Dezoruv – Probe" ] || fail "title \"$title\""

xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key shift+semicolon
wait_for_line "key Semicolon Semicolon shift"
wait_for_line "text :"
xdotool key ctrl+Delete
wait_for_line "key Delete Delete ctrl"
xdotool key F2
wait_for_line "key F2 F2"

"$closer" "$window" || fail "could not send the close request"
wait_for_line "close cancelled"
sleep 0.3
kill -0 "$pid" 2>/dev/null || fail "the window closed although the frame cancelled"

xdotool key q
wait_until ended "$pid" || fail "still running after Close"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "status $status after Close"
echo "PASS"
