#!/usr/bin/env python3
"""Writes the standalone application's icon, drawn on a 16 by 16 grid like the editor's low-resolution screen,
as an SVG and as PNGs of the given sizes (whole multiples of 16, so every pixel stays square and sharp).

usage: make-icons.py OUTDIR SIZE...   writes OUTDIR/vortaki.svg and OUTDIR/vortaki-SIZE.png
"""

import pathlib
import struct
import sys
import zlib

# A saucer's beam over a kick drum. ' ' is transparent, the other keys are colours below.
GRID = [
    " .............. ",
    "................",
    "......gggg......",
    ".....gggggg.....",
    "...cccccccccc...",
    "..cyccyccyccyc..",
    "...cccccccccc...",
    "......b..b......",
    ".....b....b.....",
    "...wwwwwwwwww...",
    "...wrrrrrrrrw...",
    "...wrwrrrrwrw...",
    "...wrrrrrrrrw...",
    "...wwwwwwwwww...",
    "................",
    " .............. ",
]
COLOURS = {
    ".": "14192b",
    "g": "7cfc9a",
    "c": "9aa4b8",
    "y": "ffd84a",
    "b": "5ee6ff",
    "w": "e8e8e8",
    "r": "d6453d",
}


def svg():
    rects = []
    for y, row in enumerate(GRID):
        x = 0
        while x < len(row):
            key, run = row[x], 1
            while x + run < len(row) and row[x + run] == key:
                run += 1
            if key != " ":
                rects.append(f'<rect x="{x}" y="{y}" width="{run}" height="1" fill="#{COLOURS[key]}"/>')
            x += run
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 16 16" '
            'shape-rendering="crispEdges">\n' + "\n".join(rects) + "\n</svg>\n")


def png(size):
    scale = size // len(GRID)
    rows = []
    for row in GRID:
        pixels = b"".join((bytes.fromhex(COLOURS[k]) + b"\xff") if k != " " else b"\0\0\0\0" for k in row)
        line = b"\0" + b"".join(pixels[i:i + 4] * scale for i in range(0, len(pixels), 4))
        rows += [line] * scale

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    assert all(len(row) == len(GRID) for row in GRID)
    (out / "vortaki.svg").write_text(svg(), encoding="utf-8")
    for size in map(int, sys.argv[2:]):
        if size % len(GRID):
            sys.exit(f"make-icons.py: {size} is not a multiple of {len(GRID)}")
        (out / f"vortaki-{size}.png").write_bytes(png(size))


if __name__ == "__main__":
    main()
