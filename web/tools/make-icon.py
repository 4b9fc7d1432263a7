#!/usr/bin/python3
"""Draws the page's home-screen icon: a corner of the wooden board with a square of stones.

    make-icon.py SIZE OUT.png
"""
import struct
import sys
import zlib

WOOD = (222, 184, 135)
GRID = (150, 110, 70)
BLACK = (30, 30, 30)
WHITE = (245, 245, 240)


def pixel(x, y, size):
    u, v = x / size, y / size
    cell = 1 / 6
    # Stones at the corners of a square of side 2 cells, soft-edged discs.
    for cx, cy, colour in ((2, 2, BLACK), (4, 2, WHITE), (2, 4, WHITE), (4, 4, BLACK)):
        d = ((u - cx * cell) ** 2 + (v - cy * cell) ** 2) ** 0.5 / cell
        if d < 0.42:
            return colour
        if d < 0.46:
            t = (d - 0.42) / 0.04
            return tuple(int(c * (1 - t) + w * t) for c, w in zip(colour, WOOD))
    gx, gy = u / cell, v / cell
    line = 0.03
    if 0.5 < gx < 5.5 and 0.5 < gy < 5.5 and (abs(gx - round(gx)) < line or abs(gy - round(gy)) < line):
        return GRID
    return WOOD


def main():
    size, out = int(sys.argv[1]), sys.argv[2]
    rows = b"".join(
        b"\x00" + bytes(c for x in range(size) for c in pixel(x + 0.5, y + 0.5, size))
        for y in range(size)
    )

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
