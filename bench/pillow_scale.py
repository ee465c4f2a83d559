"""The peer of bench_ops: Pillow's resize to half size with the Lanczos filter, and its
reduce(2) (a 2 x 2 box average), of the same 24-bit image, best of a number of runs, in
milliseconds."""
import sys

from peer_timing import best_of
from PIL import Image


def main():
    ppm, runs = sys.argv[1], int(sys.argv[2])
    src = Image.open(ppm)
    src.load()
    size = (src.width // 2, src.height // 2)
    print(f"lanczos {best_of(runs, lambda: src.resize(size, Image.Resampling.LANCZOS)):.3f}")
    print(f"reduce {best_of(runs, lambda: src.reduce(2)):.3f}")


main()
