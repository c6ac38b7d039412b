#!/bin/sh
# Runs a command on its own virtual display. `xvfb-run -a` picks a free display by looking at
# lock files, which races when several tests start at once, so the tests that need a display
# take turns through one lock.
# The real program checks for updates at its first start: keep that check on this machine.
export DEZORUV_UPDATE_BASE=${DEZORUV_UPDATE_BASE:-https://127.0.0.1:9}
# In a sanitizer build, for everything run here (added to a test's own options): no leak reports,
# since the display libraries keep blocks to the end of the process (tests/platform/CMakeLists.txt
# says which); and the undefined-behaviour sanitizer stops the program at its first report with
# status 1, as the address sanitizer does, so a check that reads the program's exit sees either.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"
# Each run gets a private runtime folder, so the program's link folder holds no peer file of
# another window on this machine (a window opens beside the last one it finds there, and a
# crowded folder pushes it off the virtual screen). A test may still set its own.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/dezoruv-test-runtime.XXXXXX") || exit 1
export XDG_RUNTIME_DIR="$runtime"
# The server's arguments (a leading -s ARGS, else xvfb-run's own screen) with -noreset: the
# server otherwise starts over whenever its last client leaves, and a client connecting in that
# moment (the program's first connection, or the check's beside it) finds no display.
server="-screen 0 1280x1024x24"
if [ "$1" = "-s" ]; then
    server=$2
    shift 2
fi
# -o: the lock stays with flock itself, so an Xvfb left behind by a killed xvfb-run cannot keep it.
flock -o "${TMPDIR:-/tmp}/dezoruv-xvfb.lock" xvfb-run -a -s "$server -noreset" "$@"
status=$?
rm -rf "$runtime"
exit $status
