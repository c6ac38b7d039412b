#!/bin/bash
# The real program on a virtual display (run under xvfb-run): it refuses an unusable video
# driver with "Error: " and status 1; it opens its window with the expected title, window
# class, size and minimum size; it exits with status 0 when the window is asked to close.
# Usage: window_test.sh <dezoruv> <x11_close_request>
set -u
program=$1
closer=$2
. "$(dirname "$0")/../support/program_session.sh"

# 1. No usable video driver: status 1 and one "Error: " line.
SDL_VIDEODRIVER=nonexistent "$program" >"$work/stdout" 2>"$work/stderr"
status=$?
[ "$status" -eq 1 ] || fail "status $status with an unusable video driver, expected 1"
head -n 1 "$work/stderr" | grep -q '^Error: .' || fail "no \"Error: \" line with an unusable video driver"
# No display at all: SDL would fall back to its offscreen driver; that is no window either.
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$program" >"$work/stdout" 2>"$work/stderr"
status=$?
[ "$status" -eq 1 ] || fail "status $status without a display, expected 1"
grep -q '^Error: .' "$work/stderr" || fail "no \"Error: \" line without a display"

# 2. The window.
: >"$work/stderr"
"$program" 2>"$work/stderr" &
pid=$!
window=$(wait_for_window) || exit 1

title=$(xdotool getwindowname "$window")
echo "title: $title"
[[ "$title" =~ ^Dezoruv(\ –\ .+)?$ ]] || fail "unexpected title \"$title\""
xprop -id "$window" WM_CLASS | grep -q '"Dezoruv"' || fail "window class is not Dezoruv: $(xprop -id "$window" WM_CLASS)"
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
echo "$hints" | grep -q 'minimum size: 1167 by 345' || fail "minimum size is not 1167 × 345: $hints"
geometry=$(xwininfo -id "$window")
echo "$geometry" | grep -q 'Width: 1167' || fail "width is not 1167"
echo "$geometry" | grep -q 'Height: 476' || fail "height is not 476"
xprop -id "$window" -notype 32c _NET_WM_ICON | grep -q '^_NET_WM_ICON = 256, 256,' || fail "no 256 × 256 icon"

# 3. A close request ends the program with status 0.
"$closer" "$window" || fail "could not send the close request"
wait_until ended "$pid" || fail "still running 30 s after the close request"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "status $status after the close request, expected 0"
echo "PASS"
