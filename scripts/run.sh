#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it; an argument is a file to open.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build=${DZ_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target dezoruv

# Let the desktop open audio files with this build: a launcher entry and the icon for this user.
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
icons="${XDG_DATA_HOME:-$HOME/.local/share}/icons/hicolor/256x256/apps"
mkdir -p "$apps" "$icons"
bash "$root/scripts/desktop_entry.sh" "$build/src/main/dezoruv" "$root/assets/dezoruv.desktop" > "$apps/dezoruv.desktop"
cp "$root/assets/icon.png" "$icons/dezoruv.png"
command -v update-desktop-database >/dev/null && update-desktop-database -q "$apps" || true

exec "$build/src/main/dezoruv" "$@"
