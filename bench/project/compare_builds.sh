#!/usr/bin/env bash
# Compares two builds of one benchmark program (an old and a new one): runs them in turn, old
# then new, one process at a time, each benchmark alone, pair after pair, so that whatever else
# the machine does at a moment touches both alike; then prints for every benchmark the median real
# time of each build, the new/old ratio of each pair's runs (median, quartiles, least, greatest),
# the same for the counters that are times ("median_ms": the median step of a run, which a step
# slowed down by another process hardly moves) and the other counters each build reports
# (median over its runs, with their span when they differ: rchar, syscr, wchar, syscw, …).
#
#   bash bench/project/compare_builds.sh OLD_PROGRAM NEW_PROGRAM [FILTER]
#
#   bash bench/project/compare_builds.sh ../before/build/bench/project/bench_project \
#       build/bench/project/bench_project 'BM_SaveOverEarlierSave|BM_OpenProjectFiles'
#
# FILTER is a --benchmark_filter expression (default: every benchmark of project_cost_bench.cpp);
# only benchmarks both programs list are run, each alone (its exact name as filter), its JSON
# kept in a folder of its own while the script runs.
#
# DZ_COMPARE_ROUNDS   pairs of runs per benchmark (default 10; fewer only to try the script; 20
#                     and more to tell a few percent apart on a machine others use)
# DZ_COMPARE_CPUS     a CPU list for taskset (for instance "2-3"): both programs pinned there
# DZ_COMPARE_KEEP     a folder to copy the JSON of every run into
# DZ_COMPARE_PAUSE    seconds to wait before each run, after a `sync` (default 2): the writes
#                     and removals of the run before (500 MiB and more) are done by then
# DZ_COMPARE_ORDER    "fixed" (default): old then new in every round; "swap": new first in every
#                     second round, so that an advantage of the second run of a pair cancels
# DZ_COMPARE_QUIET    a share of the CPUs in percent: before each pair, wait until the machine's
#                     other work keeps them busier than that no more (measured over one second),
#                     for at most DZ_COMPARE_QUIET_WAIT seconds (default 600)
# The share of the CPUs busy in the second before each pair is printed with the results: pairs
# run while others build are the noisy ones.
# Each program's folders for its projects are made here (one under /tmp, one under /dev/shm,
# handed over as DZ_BENCH_DISK_DIR and DZ_BENCH_TMPFS_DIR) and removed at the end, so nothing
# stays behind even when a run is cut off.
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 OLD_PROGRAM NEW_PROGRAM [FILTER]" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
filter=${3:-'^BM_(SaveOverEarlierSave|SaveOverOpenedProject|OpenProjectFiles|FirstSaveOfManyTakes|SaveOverItselfManyTakes)/'}
rounds=${DZ_COMPARE_ROUNDS:-10}
for program in "$old" "$new"; do
  [ -x "$program" ] || { echo "compare_builds: $program is not a program" >&2; exit 2; }
done
if ! [[ "$rounds" =~ ^[1-9][0-9]*$ ]]; then
  echo "compare_builds: DZ_COMPARE_ROUNDS must be a positive number" >&2
  exit 2
fi
if [ "$rounds" -lt 10 ]; then
  echo "compare_builds: fewer than 10 pairs tell little of the noise; a check of the script only" >&2
fi
pin=()
if [ -n "${DZ_COMPARE_CPUS:-}" ]; then
  pin=(taskset -c "$DZ_COMPARE_CPUS")
fi
pause=${DZ_COMPARE_PAUSE:-2}
order=${DZ_COMPARE_ORDER:-fixed}
if [ "$order" != fixed ] && [ "$order" != swap ]; then
  echo "compare_builds: DZ_COMPARE_ORDER is fixed or swap" >&2
  exit 2
fi
quiet=${DZ_COMPARE_QUIET:-}
quiet_wait=${DZ_COMPARE_QUIET_WAIT:-600}

# The share of the CPUs (percent) that were busy during one second.
busy_percent() {
  local a b
  read -r -a a < /proc/stat
  sleep 1
  read -r -a b < /proc/stat
  awk -v a="${a[*]:1}" -v b="${b[*]:1}" 'BEGIN {
    n = split(a, x, " "); split(b, y, " ")
    for (i = 1; i <= n; i++) { total += y[i] - x[i]; if (i == 4 || i == 5) idle += y[i] - x[i] }
    printf("%d\n", (total > 0) ? 100 * (total - idle) / total : 0) }'
}
# Waits, when asked, until the machine is quiet enough for a pair; prints the busy share found.
wait_for_quiet() {
  local busy start=$SECONDS
  busy=$(busy_percent)
  while [ -n "$quiet" ] && [ "$busy" -gt "$quiet" ] && [ $((SECONDS - start)) -lt "$quiet_wait" ]; do
    sleep 4
    busy=$(busy_percent)
  done
  echo "$busy"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/dz-compare-XXXXXX")
disk=$(mktemp -d /tmp/dz-compare-disk-XXXXXX)
shm=$(mktemp -d /dev/shm/dz-compare-tmpfs-XXXXXX)
cleanup() { rm -rf "$work" "$disk" "$shm"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
export DZ_BENCH_DISK_DIR="$disk" DZ_BENCH_TMPFS_DIR="$shm"

# The benchmarks the filter selects in both programs, in the old program's order.
"$old" --benchmark_list_tests --benchmark_filter="$filter" > "$work/old.list"
"$new" --benchmark_list_tests --benchmark_filter="$filter" > "$work/new.list"
mapfile -t names < <(grep -Fxf "$work/new.list" "$work/old.list" || true)
for name in $(grep -Fvxf "$work/new.list" "$work/old.list" || true); do
  echo "compare_builds: only the old program has $name; left out" >&2
done
for name in $(grep -Fvxf "$work/old.list" "$work/new.list" || true); do
  echo "compare_builds: only the new program has $name; left out" >&2
done
if [ "${#names[@]}" -eq 0 ]; then
  echo "compare_builds: no benchmark of both programs matches $filter" >&2
  exit 1
fi

# A benchmark's name as an anchored expression that matches it alone.
exact() { printf '^%s$' "$(printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g')"; }

echo "old: $old"
echo "new: $new"
echo "rounds: $rounds, order $order, pause ${pause}s${DZ_COMPARE_CPUS:+, pinned to CPUs $DZ_COMPARE_CPUS};" \
  "started $(date '+%F %T'), load $(cut -d' ' -f1-3 /proc/loadavg)"
# Runs benchmark $1 of `names` once with program $2, its JSON into $3.
run_once() {
  sync
  sleep "$pause"
  if ! "${pin[@]}" "$2" --benchmark_filter="$(exact "${names[$1]}")" \
      --benchmark_out="$3" --benchmark_out_format=json > "$work/last.log" 2>&1; then
    echo "compare_builds: $2 failed in ${names[$1]}:" >&2
    cat "$work/last.log" >&2
    exit 1
  fi
}

# One benchmark after the other, all its pairs in a row: every run follows a run of the same
# benchmark (the first one a run not counted), so that no run of a pair inherits another state of
# the machine than its partner (the memory and files a run of another benchmark leaves freed make
# the next run a few percent slower or faster, a bias of the first run of every pair otherwise).
for i in "${!names[@]}"; do
  run_once "$i" "$old" "$work/$i.warm-up.json"
  for round in $(seq "$rounds"); do
    sides=(old new)
    if [ "$order" = swap ] && [ $((round % 2)) -eq 0 ]; then
      sides=(new old)
    fi
    wait_for_quiet > "$work/$i.$round.busy"
    for side in "${sides[@]}"; do
      program=$old
      [ "$side" = new ] && program=$new
      run_once "$i" "$program" "$work/$i.$round.$side.json"
    done
  done
  echo "${names[$i]}: $rounds pairs done $(date '+%T'), load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
done
if [ -n "${DZ_COMPARE_KEEP:-}" ]; then
  mkdir -p "$DZ_COMPARE_KEEP"
  cp "$work"/*.json "$DZ_COMPARE_KEEP"/
fi

python3 - "$work" "$rounds" "$order" "${names[@]}" <<'EOF'
import json
import statistics
import sys

work, rounds, order, names = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
to_ms = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
plain = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
         "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
         "bytes_per_second", "items_per_second", "label", "error_occurred", "error_message",
         "aggregate_name", "aggregate_unit"}


def run_of(index, round_, side):
    with open(f"{work}/{index}.{round_}.{side}.json") as f:
        entries = [b for b in json.load(f)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    if len(entries) != 1:
        sys.exit(f"compare_builds: {len(entries)} results in run {round_} ({side}) of {names[index]}")
    entry = entries[0]
    if entry.get("error_occurred"):
        sys.exit(f"compare_builds: {names[index]} ({side}, run {round_}): {entry.get('error_message')}")
    return entry


def number(value):
    return f"{value:,.0f}" if abs(value) >= 100 or value == int(value) else f"{value:,.3f}"


def compare(label, old, new):
    """Prints the medians of two builds' figures and the new/old ratios of their pairs."""
    ratios = sorted(n / o for o, n in zip(old, new))
    old_median, new_median = statistics.median(old), statistics.median(new)
    quartiles = statistics.quantiles(ratios, n=4, method="inclusive") if len(ratios) > 1 else ratios * 3
    print(f"  {label:<22} median  old {old_median:9.1f} ms   new {new_median:9.1f} ms   "
          f"new/old of medians {new_median / old_median:.4f}")
    print(f"  {'':<22} new/old per pair: median {statistics.median(ratios):.4f}   min {ratios[0]:.4f}   "
          f"max {ratios[-1]:.4f}   quartiles {quartiles[0]:.4f} {quartiles[2]:.4f}")
    if order == "swap":
        firsts = {"old": [], "new": []}
        for r, (o, n) in enumerate(zip(old, new), start=1):
            firsts["new" if r % 2 == 0 else "old"].append(n / o)
        print(f"  {'':<22} by the first run of a pair: " + "   ".join(
            f"{side} first {statistics.median(v):.4f} ({len(v)})" for side, v in firsts.items() if v))


for index, name in enumerate(names):
    runs = {side: [run_of(index, r, side) for r in range(1, rounds + 1)] for side in ("old", "new")}
    times = {side: [e["real_time"] * to_ms[e["time_unit"]] for e in runs[side]] for side in runs}
    print(f"\n{name}   ({rounds} pairs, {runs['old'][0]['iterations']} iterations a run)")
    compare("real time", times["old"], times["new"])
    counters = [k for k in runs["old"][0] if k not in plain and isinstance(runs["old"][0][k], (int, float))]
    counters += [k for k in runs["new"][0] if k not in plain and k not in counters
                 and isinstance(runs["new"][0][k], (int, float))]
    timed = [k for k in counters if k.endswith("_ms") and all(k in e for side in runs for e in runs[side])]
    for key in timed:
        compare(key, [e[key] for e in runs["old"]], [e[key] for e in runs["new"]])
    print(f"  old runs (ms)          {' '.join(f'{t:.1f}' for t in times['old'])}")
    print(f"  new runs (ms)          {' '.join(f'{t:.1f}' for t in times['new'])}")
    busy = [open(f"{work}/{index}.{r}.busy").read().strip() for r in range(1, rounds + 1)]
    print(f"  CPUs busy before       {' '.join(f'{b}%' for b in busy)}")
    for key in counters:
        if key in timed:
            continue
        values = {side: [e[key] for e in runs[side] if key in e] for side in runs}
        shown = []
        for side in ("old", "new"):
            if not values[side]:
                shown.append(f"{side} -")
                continue
            text = f"{side} {number(statistics.median(values[side]))}"
            if min(values[side]) != max(values[side]):
                text += f" ({number(min(values[side]))}..{number(max(values[side]))})"
            shown.append(text)
        print(f"  {key:<22} {'   '.join(shown)}")
EOF
