#!/usr/bin/env python3
"""Draws the product icon (a fax machine on a round blue badge) as PNGs in icons/.

Standard library only; run it again after changing the drawing and commit the images."""
import struct
import sys
import zlib
from pathlib import Path

BLUE = (31, 111, 178)
BLUE_DARK = (20, 78, 130)
WHITE = (255, 255, 255)
PAPER = (236, 244, 250)


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(u, v):
    """RGBA of the point (u, v) in the unit square."""
    d2 = (u - 0.5) ** 2 + (v - 0.5) ** 2
    if d2 > 0.5 ** 2:
        return (0, 0, 0, 0)
    colour = BLUE if d2 < 0.46 ** 2 else BLUE_DARK
    # paper coming out of the top of the machine
    if inside_round_rect(u, v, 0.36, 0.20, 0.64, 0.46, 0.02):
        colour = PAPER
        if any(abs(v - line) < 0.012 for line in (0.27, 0.32, 0.37)) and 0.40 < u < 0.60:
            colour = BLUE
    # the machine body
    if inside_round_rect(u, v, 0.22, 0.44, 0.78, 0.76, 0.05):
        colour = WHITE
        # paper slot
        if 0.34 < u < 0.66 and 0.47 < v < 0.50:
            colour = BLUE_DARK
        # keypad: 3 x 2 keys on the right
        for kx in (0.56, 0.63, 0.70):
            for ky in (0.58, 0.66):
                if abs(u - kx) < 0.022 and abs(v - ky) < 0.022:
                    colour = BLUE
        # handset on the left
        if inside_round_rect(u, v, 0.27, 0.54, 0.47, 0.70, 0.03):
            colour = BLUE_DARK
    return colour + (255,)


def render(size, samples=4):
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    u = (x + (sx + 0.5) / samples) / size
                    v = (y + (sy + 0.5) / samples) / size
                    r, g, b, a = colour_at(u, v)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if acc[3]:
                px = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                px = [0, 0, 0]
            row += bytes(px + [round(alpha)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(render(size), 9)) + chunk(b"IEND", b""))


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "icons")
    out.mkdir(parents=True, exist_ok=True)
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        (out / name).write_bytes(png(size))


if __name__ == "__main__":
    main()
