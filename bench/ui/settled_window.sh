#!/bin/bash
# Opens a sample in the real program (run under xvfb-run) and prints, on one line, the seconds
# from the start until its window settles (the window shows and its threads stop using the
# CPU for a whole second), the peak resident memory in kB, and the idle window's CPU in
# hundredths of a percent of a core over 5 s from 8 s after it settled.
# The sample is made here by tests/support/wide_sample.py (with <markers> > 0, its sidecar too).
# A program past 4 GB or not settled after 120 s is stopped: the line then reads "unsettled".
# Usage: settled_window.sh <dezoruv> <channels> <frames> <markers>
set -u
program=$1 channels=$2 frames=$3 markers=$4
. "$(dirname "$0")/../../tests/support/program_session.sh"

python3 "$(dirname "$0")/../../tests/support/wide_sample.py" "$work/Wide.wav" "$channels" "$frames" "$markers"

start=$(date +%s%N)
"$program" "$work/Wide.wav" 2>"$work/stderr" &
pid=$!
hz=$(getconf CLK_TCK)
peak() { awk '/VmHWM/ {print $2}' /proc/"$pid"/status 2>/dev/null || echo 0; }

last=-1 quiet=0 settled=
while kill -0 "$pid" 2>/dev/null; do
    sleep 0.25
    now=$(date +%s%N)
    t=$(window_ticks)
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
t0=$(window_ticks)
sleep 5
t1=$(window_ticks)
printf '%d.%03d %d %d\n' $((settled / 1000)) $((settled % 1000)) "$(peak)" $(( (t1 - t0) * 10000 / (5 * hz) ))
kill "$pid" && wait "$pid" 2>/dev/null
pid=
