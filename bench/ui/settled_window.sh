#!/bin/bash
# Opens a sample in the real program (run under xvfb-run) and prints, on one line, the seconds
# from the start until its window settles (the window shows and its threads stop using the
# CPU for a whole second), the peak resident memory in kB, and the idle window's CPU in
# hundredths of a percent of a core over 5 s from 8 s after it settled.
# The sample is made here: <channels> × <frames> of 8-bit PCM, and with <markers> > 0 a
# sidecar holding that many named markers and regions spread over it.
# A program past 4 GB or not settled after 120 s is stopped: the line then reads "unsettled".
# Usage: settled_window.sh <dezoruv> <channels> <frames> <markers>
set -u
program=$1 channels=$2 frames=$3 markers=$4
. "$(dirname "$0")/../../tests/support/program_session.sh"

python3 - "$work/Wide.wav" "$channels" "$frames" "$markers" <<'PY'
import array, math, struct, sys
path, channels, frames, markers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data = array.array("B", [128]) * (channels * frames)
for f in range(frames):
    v = 128 + int(100 * math.sin(2 * math.pi * f / 25))
    for c in range(0, channels, 97):
        data[f * channels + c] = v
fmt = struct.pack("<HHIIHHHHIH14s", 0xFFFE, channels, 44100, 44100 * channels, channels, 8, 22, 8, 0, 1,
                  b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71")
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data.tobytes()
with open(path, "wb") as w:
    w.write(b"RIFF" + struct.pack("<I", len(body)) + body)
if markers:
    with open(path[:-3] + "plx", "w") as f:
        f.write('{"format":"dezoruv-sample","version":1,"len":%d,"rate":44100,"bpm":120.0,"beats_per_bar":4,'
                '"meta":{"title":"","comments":"","filename":"","rate":44100,"depth":"Int16","tempo":120.0,'
                '"beats":0.0,"tempo_synced":false,"downbeat":null,"loops":[],"frozen":false,"markers":[' % frames)
        rest = '"info":"","purpose":"Basic","trigger_note":null,"bpm":null,"beats_per_bar":null,"ramp":false}'
        for i in range(markers):
            pos = i * frames // markers
            end = str(pos + 10) if i % 2 else "null"
            f.write('%s{"pos":%d,"end":%s,"name":"Mark %d",%s' % ("," if i else "", pos, end, i, rest))
        f.write("]}}")
PY

start=$(date +%s%N)
"$program" "$work/Wide.wav" 2>"$work/stderr" &
pid=$!
hz=$(getconf CLK_TCK)
# CPU ticks of the program's threads but SDL's audio pacing threads (they wake a thousand
# times a second whatever the window does).
ticks() {
    local total=0 task name t
    for task in /proc/"$pid"/task/*; do
        name=$(cat "$task/comm" 2>/dev/null) || continue
        t=$(awk '{print $14 + $15}' "$task/stat" 2>/dev/null) || continue
        case "$name" in SDLAudio*) ;; *) total=$((total + t)) ;; esac
    done
    echo "$total"
}
peak() { awk '/VmHWM/ {print $2}' /proc/"$pid"/status 2>/dev/null || echo 0; }

last=-1 quiet=0 settled=
while kill -0 "$pid" 2>/dev/null; do
    sleep 0.25
    now=$(date +%s%N)
    t=$(ticks)
    if [ "$(peak)" -gt 4000000 ] || [ $(( (now - start) / 1000000 )) -gt 120000 ]; then
        echo "unsettled $(peak)"
        exit 0
    fi
    if [ "$last" -ge 0 ] && [ $((t - last)) -le 1 ]; then quiet=$((quiet + 1)); else quiet=0; fi
    last=$t
    if [ "$quiet" -ge 4 ] && xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; then
        settled=$(( (now - start) / 1000000 - 1000 ))
        break
    fi
done
[ -n "$settled" ] || fail "the program ended before its window settled"
sleep 8
t0=$(ticks)
sleep 5
t1=$(ticks)
printf '%d.%03d %d %d\n' $((settled / 1000)) $((settled % 1000)) "$(peak)" $(( (t1 - t0) * 10000 / (5 * hz) ))
