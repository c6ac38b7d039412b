#!/usr/bin/env bash
# Writes seed inputs of decoder_fuzz into the folder $1: short files of each format the decoder
# road reads, made by ffmpeg, each behind the byte that names its extension (the index into the
# target's list of names). Does nothing without ffmpeg.
set -euo pipefail
out="$1"
command -v ffmpeg >/dev/null || exit 0
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
make() {  # index extension ffmpeg-output-arguments...
  local index="$1" ext="$2"
  shift 2
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:duration=0.3:sample_rate=22050" -ac 2 "$@" "$work/seed.$ext"
  { printf "\\x$(printf %02x "$index")"; cat "$work/seed.$ext"; } > "$out/$ext-$index.seed"
}
make 1 mp3 -c:a libmp3lame -b:a 32k
make 2 flac -c:a flac
make 3 ogg -c:a libvorbis
make 4 opus -ar 48000 -c:a libopus -b:a 16k
make 5 mka -c:a pcm_s16le
make 6 webm -ar 48000 -c:a libopus -b:a 16k
make 0 wav -c:a adpcm_ms
make 8 wav -c:a adpcm_ima_wav
