#!/bin/bash
# Two windows linked under one virtual display (run under xvfb-run), each with SDL's `disk`
# audio writing its own output file: the real program plays a sample; the recording window
# (the program's core without a window, tests/link/probe) links to it as the top bar's Linked
# playback button does, records an impulse from its disk input and stops. The player's output
# must hold its sample from its start position, the take's impulse must sit where the line-up
# puts it, and the status texts must be the program's.
# Usage: linked_recording_test.sh <dezoruv> <linked_recorder> <x11_close_request>
set -u
program=$1
recorder=$2
closer=$3
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -s "$work/player_err" ] && { echo "--- player's standard error:"; cat "$work/player_err"; }
    exit 1
}
# Both windows share one private runtime folder (so one link folder) and no user settings.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" SDL_AUDIODRIVER=disk
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
"$recorder" prepare "$work" || fail "could not prepare the files"
: >"$work/player_in.raw"

SDL_DISKAUDIOFILE="$work/player_out.raw" SDL_DISKAUDIOFILEIN="$work/player_in.raw" \
    "$program" "$work/Backing 96 bpm.wav" 2>"$work/player_err" &
pid=$!
window=
for _ in $(seq 1 100); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
    [ -n "$window" ] && [ -f "$XDG_RUNTIME_DIR/dezoruv-link/$pid" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the player ended before its window showed"
    sleep 0.1
done
[ -n "$window" ] || fail "no player window"
[ -f "$XDG_RUNTIME_DIR/dezoruv-link/$pid" ] || fail "the player wrote no peer file"
echo "player peer file: $(tr '\n' '|' <"$XDG_RUNTIME_DIR/dezoruv-link/$pid")"
sleep 1  # the player's first frames (fonts, the sample's summary) are behind it

SDL_DISKAUDIOFILE="$work/rec_out.raw" SDL_DISKAUDIOFILEIN="$work/rec_in.raw" \
    "$recorder" record "$work" "$pid" || fail "the recording window"
sleep 0.5  # the player's stop ramp, then silence

if [ -x "$closer" ]; then "$closer" "$window"; else kill -TERM "$pid"; fi
for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the player still runs 10 s after the close request"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "the player's status $status"
left=$(ls -A "$XDG_RUNTIME_DIR/dezoruv-link")
[ -z "$left" ] || fail "files left in the link folder: $left"

"$recorder" check-player "$work" || fail "the player's output"
echo "PASS"
