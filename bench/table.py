#!/usr/bin/python3
"""One table for every benchmark: whole commands of vyrimg beside ImageMagick, libvips (one
thread and all), Pillow, pngquant and zbarimg on the same inputs in the same run, plus the rows
that the in-process bench programs print (lines beginning with ROW).

    table.py BUILD_DIR [--quick] [--no-programs] [--only JOB[,JOB...]]

--quick leaves out 10240 wide; --no-programs the bench programs; --only keeps the whole
commands whose job begins with one of the texts given (--only "PPM->PPM,rotate,flip").

Inputs: photographs of the Debian package plasma-workspace-wallpapers (taken at run time,
never copied into the repository), a smooth synthetic picture made here, and sizes 640, 2560
and 10240 wide made from one photograph. Times are medians of alternating runs (wall clock),
with the best of those runs beside them; peak memory is the largest resident set that
/usr/bin/time -v reports over the runs, and CPU time (user and system, median) shows where
a peer's "one thread" still works on more than one core (libvips writes behind its reader).
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

WALL = "/usr/share/wallpapers"
PHOTOS = ["Path", "Autumn", "Kite"]
IM = "/usr/bin/convert"  # ImageMagick itself, whatever stands first on PATH
SHARPEN = "3 0 -1 0 -1 5 -1 0 -1 0 1 0"

# (job, input, peer, ours_ms, peer_ms, ours_mb, peer_mb, ours_psnr, peer_psnr, ours_best,
#  peer_best, image_mb): image_mb, where given, is the decoded image's size, for the
#  ratio of our peak to it.
rows = []
only = []  # job prefixes of --only; empty: every job
BASE_MB = None  # our peak for a picture of one pixel


def run_once(cmd, env_extra):
    """Wall ms, peak MB and CPU ms (user and system) of one whole command, or
    (None, None, None) when it failed."""
    env = dict(os.environ, **env_extra)
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf:
        t = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-v", "-o", tf.name] + cmd, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ms = (time.perf_counter() - t) * 1000
        text = tf.read()
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
        cpu = sum(float(x) for x in re.findall(r"(?:User|System) time \(seconds\): ([\d.]+)", text))
    if r.returncode != 0:
        return None, None, None
    return ms, (int(m.group(1)) / 1024 if m else None), cpu * 1000


def measure(cmds, runs):
    """Runs the commands in turn, runs times; per command the median ms, the peak MB, the
    best ms and the median CPU ms."""
    times = [[] for _ in cmds]
    cpus = [[] for _ in cmds]
    peaks = [0.0 for _ in cmds]
    failed = [False for _ in cmds]
    for _ in range(runs):
        for i, (cmd, env) in enumerate(cmds):
            if failed[i]:
                continue
            ms, mb, cpu = run_once(cmd, env)
            if ms is None:
                failed[i] = True
                continue
            times[i].append(ms)
            cpus[i].append(cpu)
            peaks[i] = max(peaks[i], mb or 0)
    return [(None, None, None, None) if failed[i] or not times[i] else
            (statistics.median(times[i]), peaks[i], min(times[i]), statistics.median(cpus[i]))
            for i in range(len(cmds))]


def psnr(a_path, b_path):
    a = np.asarray(Image.open(a_path).convert("RGB"), dtype=np.int32)
    b = np.asarray(Image.open(b_path).convert("RGB"), dtype=np.int32)
    if a.shape != b.shape:
        return None
    mse = float(np.mean((a - b) ** 2))
    return 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)


def wanted(job):
    return not only or any(job.startswith(j) for j in only)


def compare(job, inp, ours, peers, runs=3, quality=None, image_mb=None):
    """ours and peers: (name, argv, env, output file or None); one row per peer."""
    if not wanted(job):
        return
    allc = [ours] + peers
    res = measure([(c[1], c[2]) for c in allc], runs)
    q = [psnr(quality, c[3]) if quality and c[3] and res[i][0] else None
         for i, c in enumerate(allc)]
    for i, p in enumerate(peers, 1):
        rows.append((job, inp, p[0], res[0][0], res[i][0], res[0][1], res[i][1], q[0], q[i],
                     res[0][2], res[i][2], image_mb, res[0][3], res[i][3]))


def vips(name, argv, out=None, one=True):
    return (name, argv, {"VIPS_CONCURRENCY": "1"} if one else {}, out)


def prepare(d, quick):
    """The inputs: name -> path."""
    f = {}
    for p in PHOTOS:
        src = f"{WALL}/{p}/contents/images/2560x1600.jpg"
        im = Image.open(src).convert("RGB")
        f[p] = os.path.join(d, f"{p}.ppm")
        im.save(f[p])
        f[p + ".jpg"] = src
        f[p + ".png"] = os.path.join(d, f"{p}.png")
        im.save(f[p + ".png"], compress_level=1)
    # A smooth synthetic picture: three crossing gradients, no grain.
    y, x = np.mgrid[0:1600, 0:2560].astype(np.float64)
    smooth = np.stack([x / 2559 * 255, y / 1599 * 255,
                       127.5 + 127.5 * np.sin((x + y) / 700.0)], axis=2)
    f["smooth"] = os.path.join(d, "smooth.ppm")
    Image.fromarray(np.round(smooth).astype(np.uint8)).save(f["smooth"])
    base = Image.open(f["Path"])
    for w, h in [(640, 400)] + ([] if quick else [(10240, 6400)]):
        f[f"Path{w}"] = os.path.join(d, f"Path{w}.ppm")
        base.resize((w, h), Image.LANCZOS).save(f[f"Path{w}"])
        f[f"Path{w}.png"] = os.path.join(d, f"Path{w}.png")
        Image.open(f[f"Path{w}"]).save(f[f"Path{w}.png"], compress_level=1)
    f["Path2560"], f["Path2560.png"] = f["Path"], f["Path.png"]
    # The conversion inputs of every format, 2560 and 10240 wide: the photograph's own JPEG
    # and one made of the large picture, uncompressed TIFF, and GIF of 256 colours (the large
    # one the small one's palette picture enlarged, as quantizing 65 million pixels is slow).
    f["Path2560.jpg"] = f["Path.jpg"]
    pal = base.quantize(256)
    for w in [2560] + ([] if quick else [10240]):
        src = Image.open(f[f"Path{w}"])
        if w != 2560:
            f[f"Path{w}.jpg"] = os.path.join(d, f"Path{w}.jpg")
            src.save(f[f"Path{w}.jpg"], quality=90)
        f[f"Path{w}.tif"] = os.path.join(d, f"Path{w}.tif")
        src.save(f[f"Path{w}.tif"], compression=None)
        f[f"Path{w}.gif"] = os.path.join(d, f"Path{w}.gif")
        (pal if w == 2560 else pal.resize((w, w * 5 // 8), Image.NEAREST)).save(f[f"Path{w}.gif"])
    # The 216 colours of a 6x6x6 cube, for ImageMagick's -remap.
    cube = np.array([[r * 51, g * 51, b * 51] for r in range(6) for g in range(6)
                     for b in range(6)], dtype=np.uint8).reshape(1, 216, 3)
    f["cube"] = os.path.join(d, "cube.ppm")
    Image.fromarray(cube).save(f["cube"])
    with open(os.path.join(d, "sharpen.mat"), "w") as m:
        m.write("3 3\n0 -1 0\n-1 5 -1\n0 -1 0\n")
    f["sharpen.mat"] = os.path.join(d, "sharpen.mat")
    # A 2000x1000 page with one Code 128 symbol on it.
    sym = os.path.join(d, "sym.png")
    if shutil.which("zint") and subprocess.run(
            ["zint", "-b", "20", "--scale=2", "-d", "VYR-BENCH-0042", "-o", sym],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
        page = Image.new("RGB", (2000, 1000), "white")
        page.paste(Image.open(sym).convert("RGB"), (600, 400))
        f["page"] = os.path.join(d, "page.png")
        page.save(f["page"])
    return f


def whole_commands(vyr, f, d, quick):
    o = lambda n: os.path.join(d, n)
    big = [] if quick else [10240]
    # Conversions, no step.
    for name in ["Path", "smooth"] + [f"Path{w}" for w in big]:
        compare("PPM->PPM", name, ("ours", [vyr, f[name], o("a.ppm")], {}, None),
                [("ImageMagick", [IM, f[name], o("b.ppm")], {}, None),
                 vips("vips 1t", ["vips", "copy", f[name], o("c.ppm")]),
                 vips("vips all", ["vips", "copy", f[name], o("c.ppm")], one=False)], runs=5)
    for name in ["Path", "Autumn"]:
        compare("JPEG->PPM", name, ("ours", [vyr, f[name + ".jpg"], o("a.ppm")], {}, None),
                [("ImageMagick", [IM, f[name + ".jpg"], o("b.ppm")], {}, None),
                 vips("vips 1t", ["vips", "copy", f[name + ".jpg"], o("c.ppm")])])
    for name in ["Path", "Autumn", "smooth"]:
        compare("PPM->PNG", name, ("ours", [vyr, f[name], o("a.png")], {}, None),
                [("ImageMagick", [IM, f[name], o("b.png")], {}, None),
                 vips("vips 1t", ["vips", "copy", f[name], o("c.png")])])
        if not wanted("PPM->PNG"):
            continue
        sizes = [os.path.getsize(o(x)) // 1024 if os.path.exists(o(x)) else 0
                 for x in ("a.png", "b.png", "c.png")]
        rows.append(("  PNG size KB", name, "IM / vips", sizes[0], sizes[1], None, sizes[2],
                     None, None, None, None, None))
    # Conversions of every format, to itself and to PPM: peak memory beside the decoded
    # image's size (3 bytes a pixel, 1 for GIF's palette pixels), and above what the
    # command takes for a picture of one pixel (the process itself: code and libraries).
    one = o("one.png")
    Image.new("RGB", (1, 1)).save(one)
    global BASE_MB
    BASE_MB = measure([([vyr, one, o("one.ppm")], {})], 3)[0][1]
    for w in [2560] + big:
        n, h = f"Path{w}", w * 5 // 8
        for ext, fmt_name in [("png", "PNG"), ("jpg", "JPEG"), ("tif", "TIFF"), ("gif", "GIF")]:
            src = f[f"{n}.{ext}"]
            image_mb = w * h * (1 if ext == "gif" else 3) / 2**20
            # (job, output, our options, ImageMagick's, vips's): TIFF to TIFF both with
            # LZW (our default) and uncompressed (the peers' default), each side alike.
            jobs = [(f"{fmt_name}->{fmt_name}", ext, [], [], "")]
            if ext == "jpg":
                # Quality 90 on every side: ours by default, ImageMagick keeps the input's,
                # vips would write 75 (less to code, a smaller and poorer file).
                jobs = [("JPEG->JPEG", ext, [], [], "[Q=90]")]
            if ext == "png":
                # zlib's fast setting beside the peers' defaults: the trade of time for size.
                jobs.append(("PNG->PNG FAST", ext, ["--write-opts", "COMPRESS=FAST"], [], ""))
            if ext == "tif":
                jobs = [("TIFF->TIFF LZW", ext, ["--write-opts", "COMPRESS=LZW"],
                         ["-compress", "lzw", "-define", "tiff:predictor=2"],
                         "[compression=lzw,predictor=horizontal]"),
                        ("TIFF->TIFF none", ext, ["--write-opts", "COMPRESS=NONE"],
                         ["-compress", "none"], "[compression=none]")]
            for job, out_ext, ours_opts, im_opts, vips_opts in jobs + [
                    (f"{fmt_name}->PPM", "ppm", [], [], "")]:
                a, b, c = (o(f"{x}.{out_ext}") for x in "abc")
                compare(job, f"{w}x{h}",
                        ("ours", [vyr, src] + ours_opts + [a], {}, None),
                        [("ImageMagick", [IM, src] + im_opts + [b], {}, None),
                         vips("vips 1t", ["vips", "copy", src, c + vips_opts])],
                        runs=1 if w > 2560 and job.startswith("PNG->PNG") else 3, image_mb=image_mb)
                if out_ext == "png" and wanted(job):
                    sizes = [os.path.getsize(x) // 1024 if os.path.exists(x) else 0
                             for x in (a, b, c)]
                    rows.append(("  PNG size KB", f"{job} {w}x{h}", "IM / vips", sizes[0],
                                 sizes[1], None, sizes[2], None, None, None, None, None))
    # Rotation and mirror, whole commands.
    for w in [640, 2560] + big:
        n = f"Path{w}"
        compare("rotate 90", n, ("ours", [vyr, f[n], "--rotate", "90", o("a.ppm")], {}, None),
                [("ImageMagick", [IM, f[n], "-rotate", "90", o("b.ppm")], {}, None),
                 vips("vips 1t", ["vips", "rot", f[n], o("c.ppm"), "d90"]),
                 vips("vips all", ["vips", "rot", f[n], o("c.ppm"), "d90"], one=False)],
                runs=5)
    for w in [2560] + big:
        n = f"Path{w}"
        for way, im_flag, vips_way in [("h", "-flop", "horizontal"), ("v", "-flip", "vertical")]:
            compare(f"flip {way}", n,
                    ("ours", [vyr, f[n], "--flip", way, o("a.ppm")], {}, None),
                    [("ImageMagick", [IM, f[n], im_flag, o("b.ppm")], {}, None),
                     vips("vips 1t", ["vips", "flip", f[n], o("c.ppm"), vips_way]),
                     vips("vips all", ["vips", "flip", f[n], o("c.ppm"), vips_way], one=False)],
                    runs=5)
    # 3x3 convolution.
    for w in [640, 2560] + big:
        n = f"Path{w}"
        compare("filter 3x3 sharpen", n,
                ("ours", [vyr, f[n], "--filter", SHARPEN, o("a.ppm")], {}, None),
                [("ImageMagick", [IM, f[n], "-morphology", "Convolve",
                                  "3x3: 0,-1,0 -1,5,-1 0,-1,0", o("b.ppm")], {}, None),
                 vips("vips 1t", ["vips", "conv", f[n], o("c.ppm"), f["sharpen.mat"],
                                  "--precision", "integer"]),
                 vips("vips all", ["vips", "conv", f[n], o("c.ppm"), f["sharpen.mat"],
                                   "--precision", "integer"], one=False)])
    # Quantizing to 256 colours (PNG in, PNG out, as pngquant works).
    for w in [640, 2560] + big:
        n = f"Path{w}"
        src = f[n + ".png"]
        compare("quantize 256 +dither", n,
                ("ours", [vyr, src, "--colors", "256", o("a.png")], {}, o("a.png")),
                [("ImageMagick", [IM, src, "-dither", "FloydSteinberg", "-colors", "256",
                                  o("b.png")], {}, o("b.png")),
                 ("pngquant", ["pngquant", "--force", "--output", o("c.png"), "256", src], {},
                  o("c.png"))],
                runs=1 if w > 2560 else 3, quality=src)
    # Floyd-Steinberg onto a 6x6x6 colour cube.
    for w in [640, 2560] + big:
        n = f"Path{w}"
        compare("dither cube 6x6x6", n,
                ("ours", [vyr, f[n], "--dither", "cube:6,6,6", o("a.png")], {}, o("a.png")),
                [("ImageMagick", [IM, f[n], "-dither", "FloydSteinberg", "-remap", f["cube"],
                                  o("b.png")], {}, o("b.png"))],
                runs=1 if w > 2560 else 3, quality=f[n])
    # Colour counting.
    for name in PHOTOS:
        compare("count colours (info --colours)", name,
                ("ours", [vyr, "info", "--colours", f[name]], {}, None),
                [("Pillow", ["/usr/bin/python3", "-c",
                             "import sys; from PIL import Image; "
                             "print(len(Image.open(sys.argv[1]).getcolors(2**24)))",
                             f[name]], {}, None)])
    if "page" in f and shutil.which("zbarimg"):
        compare("barcode code128", "2000x1000 page",
                ("ours", [vyr, "barcode", f["page"], "--type", "code128"], {}, None),
                [("zbarimg", ["zbarimg", "-q", f["page"]], {}, None)])


# --- box reduction by whole factors (libvyrops' block-mean path) ---------------------------
# `--scale 50%` and `25%` with the box kernel, whole commands, beside Pillow's reduce(N) (a
# Python command: open, reduce, save) and libvips' shrink (its box average), one thread and
# all; 24-bit photographs and the grey (PGM) version of one.
PILLOW_REDUCE = ("import sys; from PIL import Image; "
                 "Image.open(sys.argv[1]).reduce(int(sys.argv[2])).save(sys.argv[3])")


def box_reduce_rows(vyr, f, d):
    o = lambda n: os.path.join(d, n)
    grey = o("Path_grey.pgm")
    Image.open(f["Path"]).convert("L").save(grey)
    inputs = [(p, f[p], "ppm") for p in PHOTOS] + [("Path grey", grey, "pgm")]
    for n, pct in [(2, "50%"), (4, "25%")]:
        for name, src, ext in inputs:
            a, b, c = o("a." + ext), o("b." + ext), o("c." + ext)
            compare(f"box scale 1/{n} (--scale {pct} --filter-kernel box)", name,
                    ("ours", [vyr, src, "--scale", pct, "--filter-kernel", "box", a], {}, None),
                    [("Pillow reduce", ["/usr/bin/python3", "-c", PILLOW_REDUCE, src, str(n), b],
                      {}, None),
                     vips("vips shrink 1t", ["vips", "shrink", src, c, str(n), str(n)]),
                     vips("vips shrink all", ["vips", "shrink", src, c, str(n), str(n)],
                          one=False)],
                    runs=5)


def in_process(build):
    """The rows of the bench programs (their own text goes to build/bench-detail.txt)."""
    detail = open(os.path.join(build, "bench-detail.txt"), "w")
    bdir = os.path.join(build, "bench")
    for b in sorted(os.listdir(bdir)):
        path = os.path.join(bdir, b)
        if not b.startswith("bench_") or not os.access(path, os.X_OK) or os.path.isdir(path):
            continue
        r = subprocess.run([path], capture_output=True, text=True)
        detail.write(r.stdout + r.stderr)
        for line in r.stdout.splitlines():
            p = line.split("\t")
            if p[0] != "ROW" or len(p) != 8:
                continue
            num = [float(x) for x in p[4:]]
            rows.append((p[1], p[2], p[3], num[0], num[1] if num[1] > 0 else None, None, None,
                         num[2] or None, num[3] or None, None, None, None))
    detail.close()


def fmt(v, layout):
    return "-" if v is None else format(v, layout)


def print_table():
    print("| job | input | peer | ours ms | peer ms | ratio | ours best | peer best | best ratio "
          "| ours MB | peer MB | ours MB / image MB | PSNR ours/peer | CPU ms ours / peer |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|")
    for r in rows:
        job, inp, peer, o, p, om, pm, oq, pq, ob, pb, img = r[:12]
        oc, pc = r[12:14] if len(r) >= 14 else (None, None)
        if job.startswith("  PNG size"):
            print(f"| PNG file size KB | {inp} | IM / vips | {o} | {p} / {pm} | "
                  f"{fmt(o / p if p else None, '.2f')} | | | | | | | | |")
            continue
        ratio = o / p if o and p else None
        best = ob / pb if ob and pb else None
        q = "" if oq is None and pq is None else f"{fmt(oq, '.2f')} / {fmt(pq, '.2f')}"
        per_image = "" if img is None or not om else f"{om:.0f} / {img:.0f} = {om / img:.2f}"
        if per_image and BASE_MB:
            per_image += f" ({(om - BASE_MB) / img:.2f} above {BASE_MB:.0f})"
        print(f"| {job} | {inp} | {peer} | {fmt(o, '.1f')} | {fmt(p, '.1f')} | "
              f"{fmt(ratio, '.2f')} | {fmt(ob, '.1f')} | {fmt(pb, '.1f')} | {fmt(best, '.2f')} | "
              f"{fmt(om, '.0f')} | {fmt(pm, '.0f')} | {per_image} | {q} | "
              f"{'' if oc is None else fmt(oc, '.0f') + ' / ' + fmt(pc, '.0f')} |")


def main():
    build = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv
    if "--only" in sys.argv:
        only.extend(sys.argv[sys.argv.index("--only") + 1].split(","))
    vyr = os.path.join(build, "cli", "vyrimg")
    with tempfile.TemporaryDirectory(prefix="vyr_table_") as d:
        f = prepare(d, quick)
        whole_commands(vyr, f, d, quick)
        box_reduce_rows(vyr, f, d)
    if "--no-programs" not in sys.argv:
        in_process(build)
    print_table()


if __name__ == "__main__":
    main()
