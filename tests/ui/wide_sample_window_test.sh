#!/bin/bash
# The real program on a virtual display (run under xvfb-run) with SDL's dummy audio driver
# opens a WAV of 65,535 channels × 100 frames made here: its window shows, the program stays
# alive, and 10 s after the last input the window presents no frame over 5 s and, on a machine
# with a core to spare, its threads use under 2 % of a core. A small library loaded in front of
# SDL counts the presented frames.
# Usage: wide_sample_window_test.sh <dezoruv> <x11_wait_settled> <frame_counter_preload.so>
set -u
program=$1
settled=$2
counter=$3
. "$(dirname "$0")/../support/program_session.sh"
export DZ_FRAME_COUNT_FILE="$work/frames"

sample="$work/Wide.wav"
python3 "$(dirname "$0")/../support/wide_sample.py" "$sample" 65535 100

LD_PRELOAD="$counter" "$program" "$sample" 2>"$work/stderr" &
pid=$!
window=$(wait_for_window) || exit 1
DZ_PATIENCE=90 wait_for_file_shown "$window" Wide
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
# The pointer over the lanes once, then left alone.
xdotool mousemove --window "$window" 400 300
sleep 10
fail_if_ended
hz=$(getconf CLK_TCK)
t0=$(window_ticks)
f0=$(frames)
sleep 5
t1=$(window_ticks)
f1=$(frames)
percent=$(( (t1 - t0) * 100 * 100 / (5 * hz) ))  # hundredths of a percent
printf 'idle with 65,535 channels: %d frames in 5 s; window threads %d.%02d %% of a core (load %s); peak memory %s kB\n' \
    $((f1 - f0)) $((percent / 100)) $((percent % 100)) "$(cut -d' ' -f1 /proc/loadavg)" \
    "$(awk '/VmHWM/ {print $2}' /proc/"$pid"/status)"
[ "$f1" -eq "$f0" ] || fail "the idle window presented $((f1 - f0)) frames"
if spare_core; then
    [ "$percent" -lt 200 ] || fail "the idle window used $((percent / 100)).$((percent % 100)) % of a core"
fi
fail_if_ended
echo "ok"
