#!/bin/sh
# Runs a command on its own virtual display. `xvfb-run -a` picks a free display by looking at
# lock files, which races when several tests start at once, so the tests that need a display
# take turns through one lock.
exec flock "${TMPDIR:-/tmp}/dezoruv-xvfb.lock" xvfb-run -a "$@"
