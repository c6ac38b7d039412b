# Sourced by the shell checks of the real program on a virtual display: a private work folder
# removed at exit together with the program (`pid`, once started), `fail` printing the
# program's standard error (`$work/stderr`), and HOME, XDG_CONFIG_HOME and the dummy audio
# driver kept away from the user's own.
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
