/*
 * Builds small test images as plain descriptions, turns them into allocator-owned records and
 * compares records with descriptions. The RGB builders all end in one pixel loop that calls a
 * colour function in row order. The two seeded scenes depend on that order, because their
 * generators advance with each pixel, so another traversal would give different images for the
 * same seed. A description then goes through make_image to the code under test, and expect_image
 * reads the record back through data_of and cmap_of.
 */
#include "images.h"

#include <math.h>
#include <string.h>

#include <ostream>

#include "vyrimgu/vector.h"

// Rows are packed, so the stride is exactly 3 * w bytes. With w = 4, pixel (1, 2) starts at 3 * (2
// * 4 + 1) = 27. The vector f returns must hold at least three bytes.
image_desc rgb_image(int w, int h, const std::function<std::vector<uint8_t>(int, int)>& f) {
  image_desc s;
  s.width = static_cast<int16_t>(w);
  s.height = static_cast<int16_t>(h);
  s.bytes_line = static_cast<int16_t>(3 * w);
  s.data.resize(static_cast<size_t>(3 * w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto c = f(x, y);
      for (int k = 0; k < 3; ++k) s.data[static_cast<size_t>(3 * (y * w + x) + k)] = c[k];
    }
  return s;
}

image_desc rgb_fill(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  return rgb_image(w, h, [&](int, int) { return std::vector<uint8_t>{r, g, b}; });
}

image_desc cmap_image(int w, int h, std::vector<cmap_entry> cmap, std::vector<uint8_t> pixels) {
  image_desc s;
  s.type = IMG_CMAP;
  s.depth = 8;
  s.width = static_cast<int16_t>(w);
  s.height = static_cast<int16_t>(h);
  s.bytes_line = static_cast<int16_t>(w);
  s.cmap = std::move(cmap);
  s.data = std::move(pixels);
  // Short pixel lists are filled up with zeros and long ones are cut, so the data always covers w
  // * h bytes; an empty list gives an image of index 0.
  s.data.resize(static_cast<size_t>(w * h));
  return s;
}

image_desc noisy_rgb(int w, int h, uint32_t seed) {
  // A xorshift state of zero would stay zero, so the added 1 gives seed 0 a working start.
  uint32_t st = seed * 2654435761u + 1;
  auto rnd = [&]() {
    st ^= st << 13;
    st ^= st >> 17;
    st ^= st << 5;
    return st;
  };
  return rgb_image(w, h, [&](int x, int y) {
    // Each channel takes its own draw of noise from -20 to 20 and is clamped to a byte. The braced
    // list runs left to right, which fixes the draw order as red, green, blue.
    auto ch = [&](int base) {
      const int v = base + static_cast<int>(rnd() % 41) - 20;
      return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    };
    return std::vector<uint8_t>{ch(x * 255 / (w > 1 ? w - 1 : 1)),
                                ch(y * 255 / (h > 1 ? h - 1 : 1)), ch((x + y) * 127 / (w + h))};
  });
}

image_desc photo_rgb(int w, int h, uint32_t seed) {
  uint32_t st = seed * 2654435761u + 7;
  auto rnd = [&](int m) {
    st ^= st << 13;
    st ^= st >> 17;
    st ^= st << 5;
    return static_cast<int>(st % static_cast<uint32_t>(m));
  };
  struct sphere {
    double cx, cy, r, cr, cg, cb;
  } spheres[4];
  // The order of these draws is part of the scene. With w = 100 a radius lies between 10 and 35.
  for (auto& s : spheres)
    s = {static_cast<double>(rnd(w)), static_cast<double>(rnd(h)),
         static_cast<double>(w / 10 + rnd(w / 4 + 1)), static_cast<double>(rnd(256)),
         static_cast<double>(rnd(256)), static_cast<double>(rnd(256))};
  const double horizon = h * (0.4 + rnd(30) / 100.0);
  return rgb_image(w, h, [&](int x, int y) {
    double r, g, b;
    if (y < horizon) {
      const double t = y / horizon;
      r = 70 + 120 * t, g = 120 + 90 * t, b = 230 - 40 * t;
    } else {
      const double t = (y - horizon) / (h - horizon), stripe = 0.5 + 0.5 * sin(x * 0.2 + y * 0.5);
      r = 90 + 50 * stripe - 30 * t, g = 110 + 60 * stripe - 20 * t, b = 40 + 20 * stripe;
    }
    // Later spheres paint over earlier ones. Skipping d2 >= 1 also keeps the square root's
    // argument positive. The light comes from the upper left; at a sphere's centre it is 0.35 +
    // 0.65 / 1.7, about 0.73.
    for (const auto& s : spheres) {
      const double dx = (x - s.cx) / s.r, dy = (y - s.cy) / s.r, d2 = dx * dx + dy * dy;
      if (d2 >= 1) continue;
      const double light = 0.35 + 0.65 * fmax(0.0, (-dx - dy + sqrt(1 - d2)) / 1.7);
      r = s.cr * light, g = s.cg * light, b = s.cb * light;
    }
    // One draw from -6 to 6 serves all three channels, so the grain changes brightness and not
    // hue, except where a channel clamps.
    const int n = rnd(13) - 6;
    auto ch = [&](double v) {
      v += n;
      return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    };
    return std::vector<uint8_t>{ch(r), ch(g), ch(b)};
  });
}

img_record* make_image(check_alloc& a, const image_desc& s) {
  const int64_t fail_at = a.fail_at, calls = a.calls;
  // Failure injection is suspended while the record is built, which is why the allocations below
  // go unchecked. Both counters are put back at the end.
  a.fail_at = 0;
  auto* r = static_cast<img_record*>(a.pair.alloc(a.get(), IMG_RECORD_SIZE, IMG_AF_RECORD));
  r->type = s.type;
  r->depth = s.depth;
  r->width = s.width;
  r->height = s.height;
  r->bytes_line = s.bytes_line;
  if (s.type == IMG_RGBA) r->r_depth = r->g_depth = r->b_depth = 8;
  if (!s.data.empty()) {
    r->data_length = static_cast<int32_t>(s.data.size());
    r->data = static_cast<uint8_t*>(a.pair.alloc(a.get(), r->data_length, IMG_AF_RECORD));
    memcpy(r->data, s.data.data(), s.data.size());
  }
  if (!s.cmap.empty()) {
    r->cmap_length = static_cast<int32_t>(s.cmap.size());
    r->cmap = static_cast<cmap_entry*>(a.pair.alloc(a.get(), r->cmap_length * 6, IMG_AF_RECORD));
    memcpy(r->cmap, s.cmap.data(), s.cmap.size() * 6);
  }
  if (s.aux) {
    r->aux = static_cast<img_aux*>(a.pair.alloc(a.get(), IMG_AUX_SIZE, IMG_AF_RECORD));
    // The eight bytes fill the field without a terminating zero.
    memcpy(r->aux->from_format, "GIF     ", 8);
    r->aux->transp_flags = 2;
    r->aux->transp_index = 5;
  }
  a.fail_at = fail_at;
  a.calls = calls;
  return r;
}

void free_image(check_alloc& a, img_record* img) { igfree(a.get(), img); }

std::vector<cmap_entry> cmap_of(const img_record* r) {
  // A null block reads as an empty vector, which is how a description without that block compares
  // equal.
  if (!r->cmap) return {};
  return std::vector<cmap_entry>(r->cmap, r->cmap + r->cmap_length);
}

std::vector<uint8_t> data_of(const img_record* r) {
  if (!r->data) return {};
  return std::vector<uint8_t>(r->data, r->data + r->data_length);
}

void expect_image(const img_record* r, const image_desc& s) {
  // A failed ASSERT leaves only this helper, so the caller carries on after a null record. For the
  // aux block only its presence is compared, not its contents.
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, s.type);
  EXPECT_EQ(r->depth, s.depth);
  EXPECT_EQ(r->width, s.width);
  EXPECT_EQ(r->height, s.height);
  EXPECT_EQ(r->bytes_line, s.bytes_line);
  EXPECT_EQ(data_of(r), s.data);
  EXPECT_EQ(cmap_of(r), s.cmap);
  EXPECT_EQ(r->aux != nullptr, s.aux);
}

// Lets gtest print the three components when a comparison of colormaps fails.
std::ostream& operator<<(std::ostream& os, const cmap_entry& e) {
  return os << "{" << e.red << "," << e.green << "," << e.blue << "}";
}
