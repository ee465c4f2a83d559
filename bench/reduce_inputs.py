"""The inputs of bench_reduce's photograph rows, as PPM files in the given directory: three
photographs of plasma-workspace-wallpapers (those that are installed) and the smooth synthetic
picture of table.py (three crossing gradients, no grain). Prints the name of each file made."""
import os
import sys

import numpy as np
from PIL import Image

WALL = "/usr/share/wallpapers"
PHOTOS = ["Path", "Autumn", "Kite"]


def main():
    d = sys.argv[1]
    for p in PHOTOS:
        src = f"{WALL}/{p}/contents/images/2560x1600.jpg"
        if not os.path.exists(src):
            continue
        Image.open(src).convert("RGB").save(os.path.join(d, f"{p}.ppm"))
        print(p)
    y, x = np.mgrid[0:1600, 0:2560].astype(np.float64)
    smooth = np.stack([x / 2559 * 255, y / 1599 * 255,
                       127.5 + 127.5 * np.sin((x + y) / 700.0)], axis=2)
    Image.fromarray(np.round(smooth).astype(np.uint8)).save(os.path.join(d, "smooth.ppm"))
    print("smooth")


main()
