# Sourced by the shell checks of real windows on a virtual display: waiting for a condition with
# a deadline, never for a fixed time (on a loaded machine a frame may take much longer). The
# waits on a window's picture need `$settled` (the x11_wait_settled program) and `fail`.
# Runs its arguments every 0.1 s until they succeed; status 1 once DZ_PATIENCE seconds (30) pass.
wait_until() {
    local deadline=$((SECONDS + ${DZ_PATIENCE:-30}))
    until "$@"; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}
# Whether window `$1`'s title holds `$2`.
title_has() { xdotool getwindowname "$1" 2>/dev/null | grep -qF -- "$2"; }
# Whether process `$1` has ended.
ended() { ! kill -0 "$1" 2>/dev/null; }
# Waits until the program's window `$1` shows the file it was started on (its title holds `$2`)
# and its picture has settled.
wait_for_file_shown() {
    wait_until title_has "$1" "$2" || fail "the window's title never named \"$2\": \"$(xdotool getwindowname "$1")\""
    "$settled" "$1" || fail "the window's picture never settled"
}
# Runs `$2...` (an input to window `$1`) and waits until the window's picture has changed and
# settled again; status 1 when it does not within DZ_PATIENCE seconds (30).
changes_window() {
    local window=$1 ready
    shift
    coproc CHANGE { "$settled" --changed "$window" "${DZ_PATIENCE:-30}"; }
    read -r ready <&"${CHANGE[0]}"
    "$@"
    wait "$CHANGE_PID"
}
