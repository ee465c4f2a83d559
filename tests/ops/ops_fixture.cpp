/*
 * Turns packed byte buffers into image records and back, draws the test pictures, and gets
 * reference results by running outside programs on the same bytes. record_of makes the input for
 * the library, and rgba_of flattens what comes out to four channels whatever its storage. For a
 * peer, write_raw puts the buffer in a headerless file, a shell command produces another, and
 * read_raw loads it with a shape the caller supplies. A failed peer run gives an empty buffer, so
 * check for that before compare_pixels, which finds two empty buffers equal.
 */
#include "ops_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "support/test_image.h"

img_record* record_of(check_alloc& a, const pixels& p) {
  const int depth = p.ch == 1 ? 8 : p.ch * 8;
  img_record* r = make_image(a, p.w, p.h, p.ch == 1 ? IMG_CMAP : IMG_RGBA, depth, 0,
                             p.ch == 1 ? 256 : 0);
  // Times 257 spreads a byte over 16 bits (255 gives 65535), so the shift by 8 in rgba_of returns
  // exactly i.
  if (p.ch == 1)
    for (int i = 0; i < 256; ++i) r->cmap[i].red = r->cmap[i].green = r->cmap[i].blue = i * 257;
  if (p.ch > 1) r->r_depth = r->g_depth = r->b_depth = 8, r->a_depth = p.ch == 4 ? 8 : 0;
  // Copied row by row because a record's rows are bytes_line apart, while the buffer's are packed.
  for (int y = 0; y < p.h; ++y)
    memcpy(r->data + y * r->bytes_line, p.px.data() + size_t(y) * p.w * p.ch, size_t(p.w) * p.ch);
  return r;
}

pixels rgba_of(const img_record* img) {
  pixels out{img->width, img->height, 4, {}};
  out.px.resize(size_t(img->width) * img->height * 4);
  // The index counts only when bit 2 of the flags is set; otherwise -1 stands for no transparent
  // entry.
  const int t = img->aux && (img->aux->transp_flags & 2) ? img->aux->transp_index : -1;
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      uint8_t* o = &out.px[(size_t(y) * img->width + x) * 4];
      const uint8_t* row = img->data + y * img->bytes_line;
      if (img->type == IMG_RGBA) {
        const int n = img->depth / 8;
        o[0] = row[x * n], o[1] = row[x * n + 1], o[2] = row[x * n + 2];
        o[3] = n == 4 ? row[x * n + 3] : 255;
      } else {
        const uint32_t v = get_pixel(img, x, y);
        if (img->type == IMG_GRAY) {
          // Scales the depth's largest value to 255: at 4 bits, 15 gives 255 and 7 gives 119.
          o[0] = o[1] = o[2] = uint8_t(v * 255 / ((1u << img->depth) - 1));
        } else {
          // An index past the colormap's end reads as black instead of running off the array.
          const cmap_entry e = v < uint32_t(img->cmap_length) ? img->cmap[v] : cmap_entry{0, 0, 0};
          o[0] = e.red >> 8, o[1] = e.green >> 8, o[2] = e.blue >> 8;
        }
        o[3] = int(v) == t ? 0 : 255;
      }
    }
  return out;
}

pixels photo_like(int w, int h, int ch) {
  pixels p{w, h, ch, std::vector<uint8_t>(size_t(w) * h * ch)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = double(x) / w, v = double(y) / h;
      double c[4] = {255 * u, 255 * v, 128 + 100 * std::sin(x * 0.3) * std::cos(y * 0.21), 255};
      if ((x / 17 + y / 13) % 5 == 0) c[0] = 255 - c[0];  // hard edges
      // Comes after the inversion above, so the disc keeps its flat green and blue everywhere.
      if (std::hypot(x - w * 0.6, y - h * 0.4) < w * 0.15) c[1] = 30, c[2] = 220;
      c[3] = 255 * (0.5 + 0.5 * std::sin(x * 0.05 + y * 0.07));
      uint8_t* o = &p.px[(size_t(y) * w + x) * ch];
      if (ch == 1) {
        o[0] = uint8_t(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2] + 0.5);
      } else {
        for (int k = 0; k < ch; ++k) o[k] = uint8_t(std::lround(std::clamp(c[k], 0.0, 255.0)));
      }
    }
  return p;
}

pixels zone_plate(int size) {
  pixels p{size, size, 1, std::vector<uint8_t>(size_t(size) * size)};
  // Local frequency grows linearly with the radius and reaches half the sampling rate at
  // the edge: f(r) = r / (2 size), phase pi r^2 / (2 size) * 2.
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const double dx = x + 0.5 - size / 2.0, dy = y + 0.5 - size / 2.0;
      const double r2 = dx * dx + dy * dy;
      // The phase pi r^2 / size advances r / size cycles a pixel: for size 900, half a cycle at r
      // = 450.
      p.px[size_t(y) * size + x] = uint8_t(std::lround(127.5 + 127.5 * std::cos(M_PI * r2 / size)));
    }
  return p;
}

pixels with_alpha(int w, int h) {
  pixels p = photo_like(w, h, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &p.px[(size_t(y) * w + x) * 4];
      // The holes hide bright magenta under alpha 0, so a filter that ignores alpha would leak a
      // visible tint.
      if ((x / 8 + y / 8) % 3 == 0) o[3] = 0, o[0] = 255, o[1] = 0, o[2] = 255;  // holes
    }
  return p;
}

std::string temp_path(const std::string& name) {
  static std::string dir;
  // The directory is made once and shared by later calls, so reusing a name overwrites the earlier
  // file.
  if (dir.empty()) {
    char t[] = "/tmp/vyr_ops_XXXXXX";
    dir = mkdtemp(t) ? t : "/tmp";
  }
  return dir + "/" + name;
}

namespace {

const char* raw_kind(int ch) { return ch == 1 ? "gray" : ch == 3 ? "rgb" : "rgba"; }

std::string write_raw(const pixels& p, const std::string& name) {
  const std::string path = temp_path(name);
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(p.px.data()), std::streamsize(p.px.size()));
  return path;
}

pixels read_raw(const std::string& path, int w, int h, int ch) {
  std::ifstream f(path, std::ios::binary);
  pixels p{w, h, ch, std::vector<uint8_t>(size_t(w) * h * ch)};
  f.read(reinterpret_cast<char*>(p.px.data()), std::streamsize(p.px.size()));
  // A missing or short file gives an empty result, never a partly filled picture.
  if (f.gcount() != std::streamsize(p.px.size())) return {};
  return p;
}

}  // namespace

pixels pillow_resize(const pixels& p, int w, int h, const std::string& filter) {
  const std::string in = write_raw(p, "pil_in.raw"), out = temp_path("pil_out.raw");
  const char* mode = p.ch == 1 ? "L" : p.ch == 3 ? "RGB" : "RGBA";
  const std::string cmd = "/usr/bin/python3 " VYR_SOURCE_DIR "/tests/ops/pillow_resize.py " + in +
                          " " + std::to_string(p.w) + " " + std::to_string(p.h) + " " + mode +
                          " " + out + " " + std::to_string(w) + " " + std::to_string(h) + " " +
                          filter;
  if (system(cmd.c_str()) != 0) return {};
  return read_raw(out, w, h, p.ch);
}

pixels magick(const pixels& p, const std::string& args) {
  const std::string in = write_raw(p, "im_in.raw"), out = temp_path("im_out");
  const std::string src = std::string("convert -size ") + std::to_string(p.w) + "x" +
                          std::to_string(p.h) + " -depth 8 " + raw_kind(p.ch) + ":" + in + " " +
                          args;
  // The conversion runs twice, since raw output carries no dimensions: once for the pixels, once
  // to write the resulting width and height.
  const std::string cmd = src + " -depth 8 " + raw_kind(p.ch) + ":" + out + ".raw && " + src +
                          " -format '%w %h' info: > " + out + ".size";
  if (system(cmd.c_str()) != 0) return {};
  std::ifstream s(out + ".size");
  int w = 0, h = 0;
  s >> w >> h;
  if (w <= 0 || h <= 0) return {};
  return read_raw(out + ".raw", w, h, p.ch);
}
difference compare_pixels(const pixels& a, const pixels& b, int border) {
  difference d;
  if (a.w != b.w || a.h != b.h || a.ch != b.ch) {
    // Far above 255, the largest real difference, so a limit on max fails; mean stays 0 here and
    // can't reveal the mismatch.
    d.max = 9999;
    return d;
  }
  double sum = 0;
  size_t n = 0;
  for (int y = border; y < a.h - border; ++y)
    for (int x = border; x < a.w - border; ++x)
      for (int c = 0; c < a.ch; ++c) {
        const int v = std::abs(int(a.at(x, y, c)) - int(b.at(x, y, c)));
        d.max = std::max(d.max, v);
        sum += v;
        ++n;
      }
  // A border that leaves no samples gives 0 rather than a division by zero.
  d.mean = n ? sum / n : 0;
  return d;
}
