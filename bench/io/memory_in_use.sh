#!/usr/bin/env bash
# Runs a command (a benchmark) on a machine whose memory is in use, as a user's desktop often
# is: the page cache filled by reading a file set larger than the free memory, and another
# process allocating and touching memory in a loop, so that the system has to reclaim the cache
# and to compact memory for huge pages while the command runs. Everything is undone at the end:
# the churning process is stopped and the files (and with them their cache) are removed.
#
#   bash bench/io/memory_in_use.sh build/bench/io/bench_io --benchmark_filter=Load
#
# DZ_CHURN_GIB: what the other process allocates each round (default 2). The file set is the
# free memory plus 2 GiB, in DZ_FILL_DIR (default /var/tmp). Refuses to start when the churn
# would leave less than 6 GiB available.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }
churn_gib=${DZ_CHURN_GIB:-2}
kib() { awk -v key="$1:" '$1 == key { print $2 }' /proc/meminfo; }
if [ $(( $(kib MemAvailable) / 1048576 - churn_gib )) -lt 6 ]; then
  echo "memory_in_use: not enough memory available for a churn of $churn_gib GiB" >&2
  exit 1
fi

work=$(mktemp -d "${DZ_FILL_DIR:-/var/tmp}/dz-memory-in-use-XXXXXX")
churn=""
cleanup() {
  [ -z "$churn" ] || { kill "$churn" 2>/dev/null || true; wait "$churn" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

fill_gib=$(( $(kib MemFree) / 1048576 + 2 ))
echo "memory_in_use: filling the page cache with $fill_gib GiB of files" >&2
for i in $(seq "$fill_gib"); do
  head -c 1G /dev/zero > "$work/fill-$i"
done
sync
cat "$work"/fill-* > /dev/null

echo "memory_in_use: another process allocates and touches $churn_gib GiB in a loop" >&2
python3 - "$churn_gib" <<'EOF' &
import sys
size = int(float(sys.argv[1]) * (1 << 30))
while True:
    block = bytearray(size)                    # allocated and zeroed: every page touched
    block[::4096] = b"\1" * (size // 4096)     # and written once more
    del block
EOF
churn=$!
sleep 2
grep -E "^(MemFree|MemAvailable|Cached):" /proc/meminfo >&2
"$@"
