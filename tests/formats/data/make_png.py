#!/usr/bin/env python3
# Writes the PNG fixtures of the format tests: one small file per colour type and bit
# depth, with and without transparency, and one interlaced. Run from this folder.
import struct
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def pack_row(samples, bits):
    if bits == 8:
        return bytes(samples)
    if bits == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, n = bytearray(), 0, 0
    for s in samples:
        acc = (acc << bits) | s
        n += bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(name, w, h, ct, bits, pixel, plte=None, trns=None, phys=None, interlace=False):
    ch = CHANNELS[ct]
    raw = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        for y in range(y0, h, dy):
            xs = list(range(x0, w, dx))
            if not xs:
                continue
            samples = []
            for x in xs:
                v = pixel(x, y)
                samples.extend(v if isinstance(v, tuple) else (v,))
            assert len(samples) == len(xs) * ch
            raw += b"\0" + pack_row(samples, bits)
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, bits, ct, 0, 0, 1 if interlace else 0))
    if phys:
        data += chunk(b"pHYs", struct.pack(">IIB", phys[0], phys[1], 1))
    if plte:
        data += chunk(b"PLTE", b"".join(bytes(c) for c in plte))
    if trns is not None:
        data += chunk(b"tRNS", trns)
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    with open(name, "wb") as f:
        f.write(data)


def grey(levels):
    return lambda x, y: (x * 3 + y * 5) % levels


PAL5 = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (10, 20, 30), (250, 240, 230)]
png("g1.png", 10, 3, 0, 1, grey(2))
png("g2.png", 5, 2, 0, 2, grey(4))
png("g4t.png", 6, 3, 0, 4, grey(16), trns=struct.pack(">H", 3))
png("g8.png", 7, 3, 0, 8, lambda x, y: (x * 37 + y * 91) % 256, phys=(2835, 5906))
png("g16.png", 4, 3, 0, 16, lambda x, y: (x * 9000 + y * 13001) % 65536)
png("g16t.png", 4, 3, 0, 16, lambda x, y: (x * 9000 + y * 13001) % 65536,
    trns=struct.pack(">H", 13001))
png("ga8.png", 5, 2, 4, 8, lambda x, y: ((x * 50) % 256, (y * 100 + x * 7) % 256))
png("p1.png", 9, 2, 3, 1, grey(2), plte=[(0, 0, 80), (250, 250, 0)])
png("p8t.png", 6, 4, 3, 8, grey(5), plte=PAL5, trns=bytes([255, 255, 0]))
png("p4a.png", 6, 4, 3, 4, grey(5), plte=PAL5, trns=bytes([255, 128, 0, 255]))
png("rgb8.png", 5, 4, 2, 8, lambda x, y: (x * 50, y * 60, (x * y * 17) % 256))
png("rgb16.png", 3, 2, 2, 16, lambda x, y: (x * 20000, y * 30000 + 7, 65535 - x * 999))
png("rgbt.png", 4, 2, 2, 8, lambda x, y: (x * 60, y * 100, 9), trns=struct.pack(">HHH", 60, 100, 9))
png("rgba8.png", 4, 3, 6, 8, lambda x, y: (x * 60, y * 80, 200, (x * 70 + y * 20) % 256))
png("rgba16.png", 3, 2, 6, 16, lambda x, y: (x * 30000, 4000 + y, 65535, x * y * 20000))
png("rgb8i.png", 11, 9, 2, 8, lambda x, y: (x * 23, y * 28, (x + y) * 12), interlace=True)
