# Sourced by the shell checks of the real program on a virtual display: a private work folder
# removed at exit together with the program (`pid`, once started), `fail` printing the
# program's standard error (`$work/stderr`), and HOME, XDG_CONFIG_HOME and the dummy audio
# driver kept away from the user's own; and the waits of wait_until.sh.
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
# Prints the id of the program's (`pid`) visible window once it shows (within 30 s); fails when
# the program ends first or no window shows. Use: window=$(wait_for_window) || exit 1
wait_for_window() {
    local w=
    shown() {
        w=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
        [ -n "$w" ] || ended "$pid"
    }
    wait_until shown || fail "no window appeared" >&2
    [ -n "$w" ] || fail "the program ended before its window showed" >&2
    echo "$w"
}
