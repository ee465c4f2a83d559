"""The peer of bench_box: Pillow's reduce(N) (the N x N block average) of the same grey, RGB
and RGBA pixels, best of a number of runs, in milliseconds; one line per mode and factor.

    pillow_box.py DIR WIDTH HEIGHT RUNS FACTOR...   (DIR holds L.raw, RGB.raw, RGBA.raw)
"""
import os
import sys

from peer_timing import best_of
from PIL import Image


def main():
    d, w, h, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    factors = [int(f) for f in sys.argv[5:]]
    for mode in ("L", "RGB", "RGBA"):
        with open(os.path.join(d, mode + ".raw"), "rb") as f:
            src = Image.frombytes(mode, (w, h), f.read())
        for n in factors:
            # The top-left part that the factor divides, so that no block is partial.
            box = (0, 0, w - w % n, h - h % n)
            ms = best_of(runs, lambda: src.reduce(n, box=box))
            print(f"{mode} {n} {ms:.3f}", flush=True)


main()
