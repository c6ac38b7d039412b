#!/bin/bash
# The real program on a virtual display (run under xvfb-run) with SDL's dummy audio driver
# opens a WAV of 65,535 channels × 100 frames made here: its window shows, the program stays
# alive, and 10 s after the last input the window's threads use under 2 % of a core over 5 s.
# Usage: wide_sample_window_test.sh <dezoruv>
#
# CPU is counted per thread from /proc; SDL's dummy audio pacing threads ("SDLAudio…") wake a
# thousand times a second whatever the window does and are not counted against it.
set -u
program=$1
. "$(dirname "$0")/../support/program_session.sh"

# 8-bit PCM in the extensible format (more than two channels), a sine on every 97th channel.
sample="$work/Wide.wav"
python3 - "$sample" <<'PY'
import array, math, struct, sys
channels, frames = 65535, 100
data = array.array("B", [128]) * (channels * frames)
for f in range(frames):
    v = 128 + int(100 * math.sin(2 * math.pi * f / 25))
    for c in range(0, channels, 97):
        data[f * channels + c] = v
fmt = struct.pack("<HHIIHHHHIH14s", 0xFFFE, channels, 44100, 44100 * channels, channels, 8, 22, 8, 0, 1,
                  b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71")
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data.tobytes()
with open(sys.argv[1], "wb") as w:
    w.write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY

window_ticks() {
    local total=0 task name t
    for task in /proc/"$pid"/task/*; do
        name=$(cat "$task/comm" 2>/dev/null) || continue
        t=$(awk '{print $14 + $15}' "$task/stat" 2>/dev/null) || continue
        case "$name" in SDLAudio*) ;; *) total=$((total + t)) ;; esac
    done
    echo "$total"
}

"$program" "$sample" 2>"$work/stderr" &
pid=$!
window=
for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its window showed"
    sleep 0.1
done
[ -n "$window" ] || fail "no window appeared"
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
# The pointer over the lanes once, then left alone.
xdotool mousemove --window "$window" 400 300
sleep 10
kill -0 "$pid" 2>/dev/null || fail "the program ended"
hz=$(getconf CLK_TCK)
t0=$(window_ticks)
sleep 5
t1=$(window_ticks)
percent=$(( (t1 - t0) * 100 * 100 / (5 * hz) ))  # hundredths of a percent
printf 'idle with 65,535 channels: window threads %d.%02d %% of a core; peak memory %s kB\n' \
    $((percent / 100)) $((percent % 100)) "$(awk '/VmHWM/ {print $2}' /proc/"$pid"/status)"
[ "$percent" -lt 200 ] || fail "the idle window used $((percent / 100)).$((percent % 100)) % of a core"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "ok"
