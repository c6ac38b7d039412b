#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${DZ_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
# Tests that need a real window run under their own xvfb-run; everything else is headless.
SDL_AUDIODRIVER=dummy ctest --output-on-failure -j "$(nproc)" --timeout 300
