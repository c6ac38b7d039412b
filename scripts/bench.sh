#!/usr/bin/env bash
# Builds and runs every benchmark (bench/); not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${DZ_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bench/*/bench_*; do
  [ -x "$b" ] && "$b" "$@"
done
