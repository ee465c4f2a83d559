"""The peer of bench_pixel: Pillow's transpose (a quarter turn and a left-right mirror) of the
same 24-bit image, best of a number of runs, in milliseconds."""
import sys

from peer_timing import best_of
from PIL import Image


def main():
    ppm, runs = sys.argv[1], int(sys.argv[2])
    src = Image.open(ppm)
    src.load()
    print(f"rotate {best_of(runs, lambda: src.transpose(Image.Transpose.ROTATE_270)):.3f}")
    print(f"mirror {best_of(runs, lambda: src.transpose(Image.Transpose.FLIP_LEFT_RIGHT)):.3f}")


main()
