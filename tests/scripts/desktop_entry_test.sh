#!/usr/bin/env bash
# The launcher entry that scripts/run.sh installs starts the program from a checkout whose path
# holds spaces and other reserved characters, and hands it the file: a stand-in executable in
# such a folder is launched through the entry by GLib's launcher and records its arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
command -v gio >/dev/null || { echo "gio is not installed"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

status=0
for folder in "my checkout" 'price $5 "best" `x`' 'back\slash and spaces'; do
  bin="$work/$folder/build"
  mkdir -p "$bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/args.txt"\n' "$work" > "$bin/dezoruv"
  chmod +x "$bin/dezoruv"
  bash "$root/scripts/desktop_entry.sh" "$bin/dezoruv" "$root/assets/dezoruv.desktop" > "$work/dezoruv.desktop"
  rm -f "$work/args.txt"
  gio launch "$work/dezoruv.desktop" "$work/a take.wav" || true
  for _ in $(seq 50); do [ -s "$work/args.txt" ] && break; sleep 0.1; done
  if [ "$(cat "$work/args.txt" 2>/dev/null)" != "$work/a take.wav" ]; then
    echo "FAILED: a checkout in \"$folder\" gives the launcher line: $(grep '^Exec=' "$work/dezoruv.desktop")"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "desktop entry: every checkout path launched"
exit "$status"
