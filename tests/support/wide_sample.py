# Writes a WAV of <channels> × <frames> 8-bit PCM in the extensible format (any channel count up
# to 65,535), a sine on every 97th channel and silence elsewhere; with <markers> > 0 also its
# sidecar, holding that many named markers (even indices) and regions (odd ones) spread over it.
# Usage: python3 wide_sample.py <path.wav> <channels> <frames> [<markers>]
import array, math, struct, sys

path, channels, frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
markers = int(sys.argv[4]) if len(sys.argv) > 4 else 0
data = array.array("B", [128]) * (channels * frames)
for f in range(frames):
    v = 128 + int(100 * math.sin(2 * math.pi * f / 25))
    for c in range(0, channels, 97):
        data[f * channels + c] = v
fmt = struct.pack("<HHIIHHHHIH14s", 0xFFFE, channels, 44100, 44100 * channels, channels, 8, 22, 8, 0, 1,
                  b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71")
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data.tobytes()
with open(path, "wb") as w:
    w.write(b"RIFF" + struct.pack("<I", len(body)) + body)
if markers:
    with open(path[:-3] + "plx", "w") as f:
        f.write('{"format":"dezoruv-sample","version":1,"len":%d,"rate":44100,"bpm":120.0,"beats_per_bar":4,'
                '"meta":{"title":"","comments":"","filename":"","rate":44100,"depth":"Int16","tempo":120.0,'
                '"beats":0.0,"tempo_synced":false,"downbeat":null,"loops":[],"frozen":false,"markers":[' % frames)
        rest = '"info":"","purpose":"Basic","trigger_note":null,"bpm":null,"beats_per_bar":null,"ramp":false}'
        for i in range(markers):
            pos = i * frames // markers
            end = str(pos + 10) if i % 2 else "null"
            f.write('%s{"pos":%d,"end":%s,"name":"Mark %d",%s' % ("," if i else "", pos, end, i, rest))
        f.write("]}}")
