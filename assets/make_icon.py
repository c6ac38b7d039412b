#!/usr/bin/env python3
"""Draws the program's window icon, assets/icon.png: a 256x256 RGBA PNG of a waveform glyph
(orange bars on a dark rounded square). Standard library only; run it to redraw the file."""
import math
import os
import struct
import zlib

SIZE = 256
SUPER = 4  # samples per pixel side, for smooth edges
BACKGROUND = (27, 31, 39)
BORDER = (46, 52, 65)
ACCENT = (255, 138, 76)


def rounded_square_coverage(x, y, inset, radius):
    lo, hi = inset, SIZE - inset
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


# Bar heights of the waveform: a decaying burst, symmetric about the middle line.
BARS = 13
BAR_WIDTH = 9.0
GAP = 5.0
LEFT = (SIZE - (BARS * BAR_WIDTH + (BARS - 1) * GAP)) / 2
HEIGHTS = [0.18, 0.34, 0.62, 0.92, 0.78, 0.55, 0.70, 0.48, 0.36, 0.42, 0.26, 0.17, 0.10]


def in_bar(x, y):
    offset = x - LEFT
    if offset < 0:
        return False
    index = int(offset // (BAR_WIDTH + GAP))
    if index >= BARS or offset - index * (BAR_WIDTH + GAP) > BAR_WIDTH:
        return False
    half = HEIGHTS[index] * 84
    middle = SIZE / 2
    radius = BAR_WIDTH / 2
    centre_x = LEFT + index * (BAR_WIDTH + GAP) + radius
    top, bottom = middle - half + radius, middle + half - radius
    nearest_y = min(max(y, top), bottom)
    return (x - centre_x) ** 2 + (y - nearest_y) ** 2 <= radius ** 2


def pixel(px, py):
    sums = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SUPER):
        for sx in range(SUPER):
            x = px + (sx + 0.5) / SUPER
            y = py + (sy + 0.5) / SUPER
            if not rounded_square_coverage(x, y, 8, 48):
                continue
            if in_bar(x, y):
                colour = ACCENT
            elif not rounded_square_coverage(x, y, 12, 44):
                colour = BORDER
            else:
                colour = BACKGROUND
            sums[0] += colour[0]
            sums[1] += colour[1]
            sums[2] += colour[2]
            sums[3] += 255
    n = SUPER * SUPER
    alpha = sums[3] / n
    if alpha == 0:
        return (0, 0, 0, 0)
    # Straight (not premultiplied) alpha, as PNG stores it.
    return tuple(int(round(c / (sums[3] / 255))) for c in sums[:3]) + (int(round(alpha)),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            row.extend(pixel(px, py))
        rows.append(row)
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icon.png")
    with open(target, "wb") as out:
        out.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
