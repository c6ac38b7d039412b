#!/usr/bin/env bash
# The generated assets source and read_blobs.cpp are compiled with -flto=auto and linked twice:
# with the compiler's own partitioning, as distributions build packages, and with one partition
# per symbol, which always puts the asm holding the files apart from the table naming its labels
# (a small program would otherwise stay in one partition). Each link must succeed and its program
# find every blob equal to the file it came from.
# Usage: lto_link_test.sh <c++ compiler> <assets folder> <generated source> <reader source> <name> <file>...
set -euo pipefail
cxx=$1 include=$2 generated=$3 reader=$4
shift 4
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

flags=(-std=c++20 -O2 -flto=auto)
"$cxx" "${flags[@]}" -I"$include" -c "$generated" -o "$work/assets.o"
"$cxx" "${flags[@]}" -I"$include" -c "$reader" -o "$work/reader.o"

status=0
for partition in default max; do
  link=("${flags[@]}")
  [ "$partition" = default ] || link+=("-flto-partition=$partition")
  if ! "$cxx" "${link[@]}" "$work/assets.o" "$work/reader.o" -o "$work/reader" > "$work/link.log" 2>&1; then
    echo "FAILED: the link with $partition partitioning:"
    cat "$work/link.log"
    status=1
  elif ! "$work/reader" "$@"; then
    echo "FAILED: the program linked with $partition partitioning reads wrong blobs"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "every blob read back after links with default and per-symbol partitioning"
exit "$status"
