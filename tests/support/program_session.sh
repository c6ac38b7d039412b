# Sourced by the shell checks of the real program on a virtual display: a private work folder
# removed at exit together with the program (`pid`, once started), `fail` printing the
# program's standard error (`$work/stderr`) and `fail_if_ended` saying how the program ended, and
# HOME, XDG_CONFIG_HOME and the dummy audio driver kept away from the user's own; and the waits of
# wait_until.sh.
. "$(dirname "${BASH_SOURCE[0]}")/wait_until.sh"
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -s "$work/stderr" ] && { echo "--- program's standard error:"; cat "$work/stderr"; }
    exit 1
}
# Fails when the program (`pid`) no longer runs, saying how it ended: the signal that ended it (a
# crash, an abort), or its status (1 for a sanitizer's report).
fail_if_ended() {
    kill -0 "$pid" 2>/dev/null && return 0
    local status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" -gt 128 ] && fail "the program ended by itself with signal $((status - 128))"
    fail "the program ended by itself with status $status"
}
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" SDL_AUDIODRIVER=dummy
mkdir -p "$HOME"
# CPU ticks of the program's threads but SDL's dummy audio pacing threads ("SDLAudio…"), which
# wake a thousand times a second whatever the window does.
window_ticks() {
    local total=0 task name t
    for task in /proc/"$pid"/task/*; do
        name=$(cat "$task/comm" 2>/dev/null) || continue
        t=$(awk '{print $14 + $15}' "$task/stat" 2>/dev/null) || continue
        case "$name" in SDLAudio*) ;; *) total=$((total + t)) ;; esac
    done
    echo "$total"
}
# Prints the id of the program's (`pid`) visible window once it shows (within 90 s: it bakes its
# fonts and compiles its shaders first); fails when the program ends first or no window shows.
# Use: window=$(wait_for_window) || exit 1
wait_for_window() {
    local w=
    shown() {
        w=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
        [ -n "$w" ] || ended "$pid"
    }
    DZ_PATIENCE=90 wait_until shown || fail "no window appeared" >&2
    [ -n "$w" ] || fail "the program ended before its window showed" >&2
    echo "$w"
}
# Whether the machine has a core to spare: its load average over the last minute is below its
# number of cores. A frame rate or a share of a core measured while every core is busy tells the
# machine's load (each wake-up waits for a core and finds its caches cold) more than the
# program's own work: such limits are held only then; the figures are printed either way.
spare_core() { awk -v cores="$(nproc)" '{ exit !($1 < cores) }' /proc/loadavg; }
# Presented frames counted by the frame counter loaded in front of SDL (DZ_FRAME_COUNT_FILE).
frames() { [ -s "$DZ_FRAME_COUNT_FILE" ] && echo $((10#$(cat "$DZ_FRAME_COUNT_FILE"))) || echo 0; }

