"""The peer of bench_reduce: Pillow's fast octree quantizer and its Floyd-Steinberg dither
onto a given palette, timed on the same image, with the PSNR of each result. With
--dither-only, only the dither."""
import math
import sys

from peer_timing import best_of
from PIL import Image, ImageChops, ImageStat


def psnr(src, out):
    diff = ImageChops.difference(src, out.convert("RGB"))
    sq = sum(ImageStat.Stat(diff).sum2)
    mse = sq / (3 * src.size[0] * src.size[1])
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def main():
    ppm, pal_path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    src = Image.open(ppm)
    src.load()
    if "--dither-only" not in sys.argv:
        quantize = lambda: src.quantize(256, method=Image.Quantize.FASTOCTREE)
        ms = best_of(runs, quantize)
        print(f"quantize {ms:.2f} {psnr(src, quantize()):.2f}")
    with open(pal_path, "rb") as f:
        pal = f.read()
    pal_img = Image.new("P", (1, 1))
    pal_img.putpalette(pal)
    dither = lambda: src.quantize(palette=pal_img, dither=Image.Dither.FLOYDSTEINBERG)
    ms = best_of(runs, dither)
    print(f"dither {ms:.2f} {psnr(src, dither()):.2f}")


main()
