#!/usr/bin/env python3
"""Makes the bundled sample images of vyrimg's demo and tests.

Only the standard library is used (PNG is written with zlib by hand), so the samples can be
made again on any machine:  python3 data/samples/make_samples.py [DIR]

  colour.png      128 x 96 RGB picture: gradients, discs and bars (quantize, dither, ...)
  colour-b.png    the same picture with one square patch changed (compare)
  colour.ppm      colour.png as a binary PPM (P6)
  grey.pgm        64 x 48 grey ramp as a binary PGM (P5)
  barcode39.png   a Code 39 symbol of "VYRIMGU-42", 8-bit grey
  blank.png       64 x 32 white picture without any barcode
"""
import math
import os
import struct
import sys
import zlib


def png_bytes(width, height, rows, colour_type):
    """rows: list of bytes objects, one per row (without the filter byte)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def colour_picture(width=128, height=96, patch=False):
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            r = int(255 * x / (width - 1))
            g = int(255 * y / (height - 1))
            b = int(128 + 127 * math.sin(x / 9.0) * math.cos(y / 7.0))
            # Two discs and a bar in solid colours.
            if (x - 40) ** 2 + (y - 40) ** 2 < 18 ** 2:
                r, g, b = 230, 40, 40
            elif (x - 92) ** 2 + (y - 56) ** 2 < 22 ** 2:
                r, g, b = 30, 60, 200
            elif 70 <= y < 78:
                r, g, b = 250, 220, 30
            if patch and 10 <= x < 26 and 70 <= y < 86:
                r, g, b = 0, 0, 0
            row += bytes((r, g, max(0, min(255, b))))
        rows.append(bytes(row))
    return rows


# Code 39: nine elements per character (bar, space, ... bar), n narrow, w wide.
CODE39 = {
    "0": "nnnwwnwnn", "1": "wnnwnnnnw", "2": "nnwwnnnnw", "3": "wnwwnnnnn", "4": "nnnwwnnnw",
    "5": "wnnwwnnnn", "6": "nnwwwnnnn", "7": "nnnwnnwnw", "8": "wnnwnnwnn", "9": "nnwwnnwnn",
    "A": "wnnnnwnnw", "B": "nnwnnwnnw", "C": "wnwnnwnnn", "D": "nnnnwwnnw", "E": "wnnnwwnnn",
    "F": "nnwnwwnnn", "G": "nnnnnwwnw", "H": "wnnnnwwnn", "I": "nnwnnwwnn", "J": "nnnnwwwnn",
    "K": "wnnnnnnww", "L": "nnwnnnnww", "M": "wnwnnnnwn", "N": "nnnnwnnww", "O": "wnnnwnnwn",
    "P": "nnwnwnnwn", "Q": "nnnnnnwww", "R": "wnnnnnwwn", "S": "nnwnnnwwn", "T": "nnnnwnwwn",
    "U": "wwnnnnnnw", "V": "nwwnnnnnw", "W": "wwwnnnnnn", "X": "nwnnwnnnw", "Y": "wwnnwnnnn",
    "Z": "nwwnwnnnn", "-": "nwnnnnwnw", ".": "wwnnnnwnn", " ": "nwwnnnwnn", "*": "nwnnwnwnn",
    "$": "nwnwnwnnn", "/": "nwnwnnnwn", "+": "nwnnnwnwn", "%": "nnnwnwnwn",
}
assert len(CODE39) == 44 and all(p.count("w") == 3 and len(p) == 9 for p in CODE39.values())


def code39_picture(text, narrow=2, wide=5, bar_height=40, quiet=24):
    modules = []  # (is_bar, width)
    for ch in "*" + text + "*":
        for i, e in enumerate(CODE39[ch]):
            modules.append((i % 2 == 0, wide if e == "w" else narrow))
        modules.append((False, narrow))  # inter-character gap
    modules.pop()
    line = bytearray([255] * quiet)
    for is_bar, w in modules:
        line += bytes([0 if is_bar else 255] * w)
    line += bytes([255] * quiet)
    margin = 12
    white = bytes([255] * len(line))
    rows = [white] * margin + [bytes(line)] * bar_height + [white] * margin
    return len(line), len(rows), rows


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)

    def put(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    rows = colour_picture()
    put("colour.png", png_bytes(128, 96, rows, 2))
    put("colour-b.png", png_bytes(128, 96, colour_picture(patch=True), 2))
    put("colour.ppm", b"P6\n128 96\n255\n" + b"".join(rows))
    grey = [bytes((x * 4 + y) & 0xFF for x in range(64)) for y in range(48)]
    put("grey.pgm", b"P5\n64 48\n255\n" + b"".join(grey))
    w, h, bars = code39_picture("VYRIMGU-42")
    put("barcode39.png", png_bytes(w, h, bars, 0))
    put("blank.png", png_bytes(64, 32, [bytes([255] * 64)] * 32, 0))


if __name__ == "__main__":
    main()
