"""The peers of bench_filter: the same 3x3 kernel through Pillow's ImageFilter.Kernel and
through libvips' integer convolution on one thread (the vips command, timed as the
convolution's run less a plain copy of the same image, both from vips' own file format so
that loading costs almost nothing), best of a number of runs, in milliseconds."""
import os
import shutil
import subprocess
import sys
import tempfile

from peer_timing import best_of
from PIL import Image, ImageFilter

KERNELS = {"sharpen": ([0, -1, 0, -1, 5, -1, 0, -1, 0], 1), "box": ([1] * 9, 9)}


def vips_ms(ppm, runs, kernel, scale):
    if not shutil.which("vips"):
        return None
    env = dict(os.environ, VIPS_CONCURRENCY="1")
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "in.v")
        mask = os.path.join(d, "k.mat")
        with open(mask, "w") as f:
            f.write(f"3 3 {scale} 0\n")
            for r in range(3):
                f.write(" ".join(str(c) for c in kernel[3 * r:3 * r + 3]) + "\n")
        subprocess.run(["vips", "copy", ppm, src], check=True, env=env)
        out = os.path.join(d, "out.v")
        conv = ["vips", "conv", src, out, mask, "--precision", "integer"]
        copy = ["vips", "copy", src, out]
        run = lambda cmd: subprocess.run(cmd, check=True, env=env)
        return best_of(runs, lambda: run(conv)) - best_of(runs, lambda: run(copy))


def main():
    ppm, runs = sys.argv[1], int(sys.argv[2])
    src = Image.open(ppm)
    src.load()
    for name, (kernel, scale) in KERNELS.items():
        k = ImageFilter.Kernel((3, 3), kernel, scale=scale, offset=0)
        p = best_of(runs, lambda: src.filter(k))
        v = vips_ms(ppm, runs, kernel, scale)
        print(f"{name} {p:.3f} {v if v is not None else 0:.3f}")


main()
