#!/bin/sh
# Runs a command on its own virtual display. `xvfb-run -a` picks a free display by looking at
# lock files, which races when several tests start at once, so the tests that need a display
# take turns through one lock.
# The real program checks for updates at its first start: keep that check on this machine.
export DEZORUV_UPDATE_BASE=${DEZORUV_UPDATE_BASE:-https://127.0.0.1:9}
# -o: the lock stays with flock itself, so an Xvfb left behind by a killed xvfb-run cannot keep it.
exec flock -o "${TMPDIR:-/tmp}/dezoruv-xvfb.lock" xvfb-run -a "$@"
