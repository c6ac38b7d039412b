#!/bin/bash
# Two windows linked under one virtual display (run under xvfb-run), each with SDL's `disk`
# audio writing its own output file. The real program plays a sample, linked from two recording
# windows in turn: first the program's core without a window (tests/link/probe), which links as
# the top bar's Linked playback button does, records an impulse from its disk input and stops,
# and checks that the take's impulse sits where the line-up puts it and that the status texts
# are the program's; then a second real program beside it, linked through its top bar and
# recording with the R key. The player's output must hold its sample from its start position
# once for each take.
# Usage: linked_recording_test.sh <dezoruv> <linked_recorder> <x11_close_request> <x11_wait_settled>
set -u
program=$1
recorder=$2
closer=$3
settled=$4
. "$(dirname "$0")/../support/wait_until.sh"
work=$(mktemp -d)
pid=
rpid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    [ -n "$rpid" ] && kill -9 "$rpid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -s "$work/player_err" ] && { echo "--- player's standard error:"; cat "$work/player_err"; }
    [ -s "$work/rec2_err" ] && { echo "--- second program's standard error:"; cat "$work/rec2_err"; }
    exit 1
}
# The window of program `$1` (named `$2` in failures) once it shows and its peer file exists.
shown_window() {
    local w=
    shown() {
        w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1)
        { [ -n "$w" ] && [ -f "$XDG_RUNTIME_DIR/dezoruv-link/$1" ]; } || ended "$1"
    }
    DZ_PATIENCE=90 wait_until shown "$1" || fail "$2 showed no window with a peer file" >&2
    [ -n "$w" ] && [ -f "$XDG_RUNTIME_DIR/dezoruv-link/$1" ] || fail "$2 ended before its window showed" >&2
    echo "$w"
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
window=$(shown_window "$pid" "the player") || exit 1
echo "player peer file: $(tr '\n' '|' <"$XDG_RUNTIME_DIR/dezoruv-link/$pid")"
wait_for_file_shown "$window" "Backing 96 bpm"  # the player's first frames are behind it

# 1. The recording window as the program's core: the line-up, the take and the status texts.
SDL_DISKAUDIOFILE="$work/rec_out.raw" SDL_DISKAUDIOFILEIN="$work/rec_in.raw" \
    "$recorder" record "$work" "$pid" || fail "the recording window"
sleep 0.5  # the player's stop ramp, then silence

# 2. The recording window as a second real program: it opens 30 pixels right of and below the
#    player, links with the top bar's Linked playback button, and R starts and stops a
#    recording, which starts and stops the player.
SDL_DISKAUDIOFILE="$work/rec2_out.raw" SDL_DISKAUDIOFILEIN="$work/rec_in.raw" \
    "$program" 2>"$work/rec2_err" &
rpid=$!
rwindow=$(shown_window "$rpid" "the second program") || exit 1
eval "$(xdotool getwindowgeometry --shell "$window" | sed 's/^/P_/')"
eval "$(xdotool getwindowgeometry --shell "$rwindow" | sed 's/^/R_/')"
echo "player at $P_X,$P_Y; second window at $R_X,$R_Y, ${R_WIDTH}x$R_HEIGHT"
[ "$R_X" -eq $((P_X + 30)) ] && [ "$R_Y" -eq $((P_Y + 30)) ] || fail "the second window is not beside the player"
# Its first frames list the player, and the Linked playback button shows.
"$settled" "$rwindow" || fail "the second window's picture never settled"
# The button's centre: 203 points left of the right edge, 20 down (0.791 pixels a point). The
# pointer rests on it first (its hover look shows, if it has one), so the change waited for is
# the click's: R must come after the link is on.
DZ_PATIENCE=10 changes_window "$rwindow" xdotool mousemove --window "$rwindow" $((R_WIDTH - 203 * 791 / 1000)) 16
changes_window "$rwindow" xdotool click 1 || fail "the Linked playback button did not change"
xdotool windowfocus --sync "$rwindow" 2>/dev/null || xdotool windowfocus "$rwindow"
xdotool key --clearmodifiers r
sleep 3
xdotool key --clearmodifiers r
sleep 1  # the player's stop ramp, then silence
# The second window holds an unsaved take, so closing it would ask: end it. The player's next
# scan (at its first frame 1.5 s after the last scan; pointer moves bring frames) finds the port
# closed and deletes the file.
kill -9 "$rpid"
wait "$rpid" 2>/dev/null
ended=$rpid
rpid=
peer_gone() {
    [ -e "$XDG_RUNTIME_DIR/dezoruv-link/$ended" ] || return 0
    xdotool mousemove --window "$window" $((400 + RANDOM % 10)) 300
    return 1
}
wait_until peer_gone || fail "the ended program's peer file is still there after the player's scans"

if [ -x "$closer" ]; then "$closer" "$window"; else kill -TERM "$pid"; fi
wait_until ended "$pid" || fail "the player still runs 30 s after the close request"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "the player's status $status"
left=$(ls -A "$XDG_RUNTIME_DIR/dezoruv-link")
[ -z "$left" ] || fail "files left in the link folder: $left"

"$recorder" check-player "$work" 2 || fail "the player's output"
echo "PASS"
