#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need, when missing.
# Safe to run again: packages already present are left alone. Works as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git patch
  libimgui-dev libstb-dev libsdl2-dev libgl-dev libgl1-mesa-dri libglx-mesa0 mesa-utils
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libfftw3-dev libpng-dev zlib1g-dev libssl-dev libarchive-dev libicu-dev libfmt-dev libxxhash-dev
  libreaderwriterqueue-dev libgtk-3-dev
  fonts-inter fonts-dejavu-core
  curl openssl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xdotool x11-utils ffmpeg sox python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "Error: installing ${missing[*]} needs root or sudo" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
