# Pillow's resize of raw pixels, written as raw bytes:
#   IN WIDTH HEIGHT MODE OUT NEW_WIDTH NEW_HEIGHT FILTER
import sys
from PIL import Image

src, w, h, mode, dst, nw, nh, name = sys.argv[1:9]
with open(src, "rb") as f:
    img = Image.frombytes(mode, (int(w), int(h)), f.read())
out = img.resize((int(nw), int(nh)), getattr(Image.Resampling, name))
with open(dst, "wb") as f:
    f.write(out.tobytes())
