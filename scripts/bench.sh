#!/usr/bin/env bash
# Builds and runs every benchmark (bench/); not part of CI. Arguments go to every benchmark
# program (for instance --benchmark_filter=... or --benchmark_min_time=...). A program that
# fails does not stop the others; the failures are listed at the end and the exit status is 1.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${DZ_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
failed=()
for b in "$build"/bench/*/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  status=0
  "$b" "$@" || status=$?
  [ "$status" -eq 0 ] || failed+=("$(basename "$b") (exit $status)")
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
