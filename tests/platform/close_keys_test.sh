#!/bin/bash
# Ctrl+W and the window's close button in the real program on a virtual display (run under
# xvfb-run): with unsaved audio the program keeps running (the close confirmation waits for an
# answer); without unsaved audio Ctrl+W closes it and it exits with status 0.
# Usage: close_keys_test.sh <dezoruv> <x11_wait_settled> [<x11_close_request>]
set -u
program=$1
settled=$2
closer=${3:-}
. "$(dirname "$0")/../support/program_session.sh"

# One second of 16-bit mono silence at 8000 Hz: audio, but nothing unsaved until edited.
sample="$work/Tone.wav"
{
    printf 'RIFF\xa4\x3e\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00'
    printf '\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00data\x80\x3e\x00\x00'
    head -c 16000 /dev/zero
} >"$sample"

# Starts the program on the sample and waits until its window shows it; sets $pid and $window.
start() {
    : >"$work/stderr"
    "$program" "$sample" 2>"$work/stderr" &
    pid=$!
    window=$(wait_for_window) || exit 1
    wait_for_file_shown "$window" Tone
    # No window manager here: give the window the keyboard focus directly.
    xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
}
# Whether the program is still running after `$1` tenths of a second.
running_after() {
    for _ in $(seq 1 "$1"); do
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null
}

# 1. Unsaved audio: M adds a marker (an edit), then Ctrl+W only asks.
start
changes_window "$window" xdotool key --clearmodifiers m || fail "M showed no marker"
xdotool key --clearmodifiers ctrl+w
running_after 30 || fail "Ctrl+W with unsaved audio closed the program"
# The close button is cancelled the same way.
if [ -n "$closer" ]; then
    "$closer" "$window" || fail "could not send the close request"
    running_after 30 || fail "the close button with unsaved audio closed the program"
fi
kill -9 "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=

# 2. Nothing unsaved: Ctrl+W closes and the program exits with status 0.
start
xdotool key --clearmodifiers ctrl+w
wait_until ended "$pid" || fail "still running 30 s after Ctrl+W without unsaved audio"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "status $status after Ctrl+W, expected 0"
echo "PASS"
