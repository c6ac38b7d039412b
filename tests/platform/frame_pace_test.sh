#!/bin/bash
# The real program's frame pacing on a virtual display (run under xvfb-run), with SDL's dummy
# audio driver: while a loaded sample plays, frames keep coming without input, no more than the
# display's refresh (the virtual display has no vertical sync: 60 a second) and, on a machine
# with a core to spare, at least 20 a second; 10 s after the last input with nothing running,
# the window presents no frame over 5 s and, with a core to spare, its threads use under 2 % of
# a core.
# Usage: frame_pace_test.sh <dezoruv> <frame_counter_preload.so> <x11_wait_settled>
#
# CPU is counted per thread from /proc. SDL's dummy driver paces each audio stream in a thread
# of its own ("SDLAudioP…", "SDLAudioC…") that sleeps one buffer between blocks; at the engine's
# 128-frame buffer those threads wake about a thousand times a second whatever the window does,
# so they are reported but not counted against the window.
set -u
program=$1
counter=$2
settled=$3
. "$(dirname "$0")/../support/program_session.sh"
export DZ_FRAME_COUNT_FILE="$work/frames"

# Thirty seconds of a stereo 16-bit sine, longer than the test plays it.
sample="$work/Tone.wav"
python3 - "$sample" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    frame = [int(12000 * math.sin(2 * math.pi * 440 * i / 44100)) for i in range(44100)]
    second = b"".join(struct.pack("<hh", v, v) for v in frame)
    for _ in range(30):
        w.writeframes(second)
PY

# CPU ticks of the program's threads: "window" (all but SDL's audio pacing threads) and "audio".
ticks() {
    local window=0 audio=0 task name t
    for task in /proc/"$pid"/task/*; do
        name=$(cat "$task/comm" 2>/dev/null) || continue
        t=$(awk '{print $14 + $15}' "$task/stat" 2>/dev/null) || continue
        case "$name" in SDLAudio*) audio=$((audio + t)) ;; *) window=$((window + t)) ;; esac
    done
    echo "$window $audio"
}

LD_PRELOAD="$counter" "$program" "$sample" 2>"$work/stderr" &
pid=$!
window=$(wait_for_window) || exit 1
wait_for_file_shown "$window" Tone
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
hz=$(getconf CLK_TCK)

# 1. Playing: frames keep coming without any input, at most at the refresh pace. Counted once
#    they flow (twenty frames after Space).
xdotool key --clearmodifiers space
started=$(frames)
flowing() { [ "$(frames)" -ge $((started + 20)) ]; }
wait_until flowing || fail "no frames came while playing"
before=$(frames)
sleep 4
after=$(frames)
fps=$(( (after - before) / 4 ))
echo "while playing: $fps frames a second (load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores)"
if spare_core; then
    [ "$fps" -ge 20 ] || fail "only $fps frames a second while playing (at least 20 expected)"
fi
# A frame or two of slack over 60 for a count read between two swaps.
[ "$fps" -le 61 ] || fail "$fps frames a second while playing (at most 60 expected)"

# 2. Stopped and left alone: the window sleeps.
xdotool key --clearmodifiers space
sleep 10
read -r window0 audio0 < <(ticks)
before=$(frames)
sleep 5
read -r window1 audio1 < <(ticks)
after=$(frames)
window_percent=$(( (window1 - window0) * 100 * 100 / (5 * hz) ))  # hundredths of a percent
audio_percent=$(( (audio1 - audio0) * 100 * 100 / (5 * hz) ))
printf 'idle: %d frames in 5 s; window threads %d.%02d %% of a core; SDL audio pacing threads %d.%02d %% (load %s)\n' \
    $((after - before)) $((window_percent / 100)) $((window_percent % 100)) $((audio_percent / 100)) $((audio_percent % 100)) \
    "$(cut -d' ' -f1 /proc/loadavg)"
[ "$after" -eq "$before" ] || fail "the idle window presented $((after - before)) frames"
if spare_core; then
    [ "$window_percent" -lt 200 ] || fail "the idle window used $((window_percent / 100)).$((window_percent % 100)) % of a core"
fi
fail_if_ended
echo "ok"
