#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it; an argument is a file to open.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build=${DZ_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target dezoruv
exec "$build/src/main/dezoruv" "$@"
