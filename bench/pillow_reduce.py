"""The peer of bench_reduce: Pillow's fast octree quantizer and its Floyd-Steinberg dither
onto a given palette, timed on the same image, with the PSNR of each result."""
import math
import sys
import time

from PIL import Image, ImageChops, ImageStat


def psnr(src, out):
    diff = ImageChops.difference(src, out.convert("RGB"))
    sq = sum(ImageStat.Stat(diff).sum2)
    mse = sq / (3 * src.size[0] * src.size[1])
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def best_of(runs, fn):
    best, out = None, None
    for _ in range(runs):
        t = time.perf_counter()
        out = fn()
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    return best * 1000.0, out


def main():
    ppm, pal_path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    src = Image.open(ppm)
    src.load()
    ms, q = best_of(runs, lambda: src.quantize(256, method=Image.Quantize.FASTOCTREE))
    print(f"quantize {ms:.2f} {psnr(src, q):.2f}")
    with open(pal_path, "rb") as f:
        pal = f.read()
    pal_img = Image.new("P", (1, 1))
    pal_img.putpalette(pal)
    ms, d = best_of(runs, lambda: src.quantize(palette=pal_img, dither=Image.Dither.FLOYDSTEINBERG))
    print(f"dither {ms:.2f} {psnr(src, d):.2f}")


main()
