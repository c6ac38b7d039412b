#!/usr/bin/env bash
# Writes seed inputs of flac_pool_fuzz into the folder $1: short FLAC streams made by ffmpeg in
# small frames (so a batch holds few of them), as FLAC, Ogg and Matroska files, and FLAC files
# whose frames change the channel count (mono between stereo, stereo then mono, 1 -> 6 -> 2)
# and the rate part way: the frames of several encodes joined behind the first one's header.
# Each seed starts with the byte that names the file and shapes the pool (see the target).
# Does nothing without ffmpeg.
set -euo pipefail
out="$1"
command -v ffmpeg >/dev/null || exit 0
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# part name channels rate [muxer]: 0.1 s of two tones in frames of 576; "frames" writes no header.
part() {
  local name="$1" channels="$2" rate="$3" muxer="${4:-flac}" header=()
  [ "$muxer" = frames ] && { muxer=flac; header=(-write_header 0); }
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:duration=0.1:sample_rate=$rate" \
    -f lavfi -i "sine=frequency=660:duration=0.1:sample_rate=$rate" -filter_complex amerge=inputs=2 \
    -ac "$channels" -sample_fmt s16 -c:a flac -frame_size 576 "${header[@]}" -f "$muxer" "$work/$name"
}
seed() {  # choice-byte name files...
  local choice="$1" name="$2"
  shift 2
  { printf "\\x$(printf %02x "$choice")"; cat "$@"; } > "$out/$name.seed"
}
part stereo.flac 2 44100
part stereo.mka 2 44100 matroska
part stereo.ogg 2 44100 ogg
part mono.frames 1 44100 frames
part stereo.frames 2 44100 frames
part six.frames 6 44100 frames
part mono.flac 1 44100
part rate.frames 2 48000 frames
# The byte: name | threads << 2 | packets << 4, for name 0 flac, 1 mka, 2 ogg; threads 2 + t;
# packets a batch 1 + p.
seed 0x10 flac "$work/stereo.flac"
seed 0x35 mka "$work/stereo.mka"
seed 0x7a ogg "$work/stereo.ogg"
seed 0x00 mono-between-stereo "$work/stereo.flac" "$work/mono.frames" "$work/stereo.frames"
seed 0x14 stereo-then-mono "$work/stereo.flac" "$work/mono.frames"
seed 0x28 one-six-two "$work/mono.flac" "$work/six.frames" "$work/stereo.frames"
seed 0x10 rate-change "$work/stereo.flac" "$work/rate.frames" "$work/stereo.frames"
