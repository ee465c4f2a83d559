// Resampling against Pillow's filters of the same name, at reductions and enlargements, the
// zone plate shrunk without aliased rings, the block-average fast path, every storage form,
// and refusals that leave everything as it was.
#include <math.h>

#include <algorithm>
#include <cmath>

#include "ops_fixture.h"
#include "support/test_image.h"

namespace {

class Resample : public OpsTest {
 protected:
  pixels run(const pixels& p, int w, int h, int kernel) {
    img_record* src = record_of(alloc, p);
    img_record* out = nullptr;
    const int32_t rc = vyrops_resample(&env, alloc, src, &out, w, h, kernel);
    EXPECT_EQ(rc, IMG_OK);
    pixels r;
    if (rc == IMG_OK) {
      pixels all = rgba_of(out);
      r = {all.w, all.h, p.ch, {}};
      for (size_t i = 0; i < size_t(all.w) * all.h; ++i)
        for (int c = 0; c < p.ch; ++c) r.px.push_back(all.px[i * 4 + c]);
    }
    free_image(out);
    free_image(src);
    return r;
  }
};

// Colour with alpha compared as premultiplied colour: where alpha is small the colour itself
// carries little and is rounded coarsely by every library.
pixels premultiplied(const pixels& p) {
  pixels q = p;
  if (p.ch != 4) return q;
  for (size_t i = 0; i < q.px.size(); i += 4)
    for (int c = 0; c < 3; ++c) q.px[i + c] = uint8_t((q.px[i + c] * q.px[i + 3] + 127) / 255);
  return q;
}

struct factor_case {
  int w, h;  // from 120 x 90
};
constexpr factor_case kFactors[] = {{40, 30}, {60, 45}, {92, 69}, {180, 135}, {480, 360}};

struct kernel_case {
  int kernel;
  const char* pillow;
};
constexpr kernel_case kKernels[] = {{VYROPS_BOX, "BOX"},
                                    {VYROPS_LINEAR, "BILINEAR"},
                                    {VYROPS_CUBIC, "BICUBIC"},
                                    {VYROPS_LANCZOS3, "LANCZOS"}};

// Within 2 levels of Pillow at every sample and 0.2 on average (Pillow's weights are fixed
// point, ours floating point, so halves round apart); with alpha, whose colour both
// un-premultiply at the end and is compared premultiplied again here, 3 and 0.25. The box
// kernel's whole-factor path averages each block at once where Pillow rounds between its
// two passes, so it is the more exact and may differ by 0.5 on average.
// The plain resampling, written from the rules one sample at a time: the weights of each
// output position found and normalised in double precision and kept as floats, each sample
// summed tap by tap in float, the horizontal pass kept as bytes, then the vertical one.
double plain_kernel(int kernel, double x) {
  const double pi = 3.14159265358979323846;
  auto sinc = [&](double v) { return v == 0.0 ? 1.0 : sin(v * pi) / (v * pi); };
  auto bc = [](double v, double b, double c) {
    v = fabs(v);
    if (v < 1.0)
      return ((12 - 9 * b - 6 * c) * v * v * v + (-18 + 12 * b + 6 * c) * v * v + (6 - 2 * b)) / 6;
    if (v < 2.0)
      return ((-b - 6 * c) * v * v * v + (6 * b + 30 * c) * v * v + (-12 * b - 48 * c) * v +
              (8 * b + 24 * c)) / 6;
    return 0.0;
  };
  switch (kernel) {
    case VYROPS_BOX: return x > -0.5 && x <= 0.5 ? 1.0 : 0.0;
    case VYROPS_LINEAR: return fabs(x) < 1.0 ? 1.0 - fabs(x) : 0.0;
    case VYROPS_CUBIC: return bc(x, 0.0, 0.5);
    case VYROPS_MITCHELL: return bc(x, 1.0 / 3, 1.0 / 3);
    default: return x > -3.0 && x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
  }
}

struct plain_tap {
  int first = 0;
  std::vector<float> w;
};

std::vector<plain_tap> plain_axis(int kernel, int in, int out) {
  const double scale = double(in) / out, fs = scale < 1.0 ? 1.0 : scale;
  const double support = (kernel == VYROPS_BOX ? 0.5 : kernel == VYROPS_LINEAR ? 1.0
                          : kernel == VYROPS_LANCZOS3 ? 3.0 : 2.0) * fs;
  const int taps = int(ceil(support)) * 2 + 1;
  std::vector<plain_tap> axis(out);
  for (int i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale;
    const int lo = std::max(0, int(centre - support + 0.5));
    const int hi = std::min(in, int(centre + support + 0.5));
    const int n = std::min(hi - lo, taps);
    std::vector<double> wt(n);
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += wt[k] = plain_kernel(kernel, (lo + k - centre + 0.5) / fs);
    axis[i].first = lo;
    for (int k = 0; k < n; ++k) axis[i].w.push_back(float(sum != 0.0 ? wt[k] / sum : 0.0));
  }
  return axis;
}

uint8_t plain_byte(float v) {
  v = v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v;
  return uint8_t(v + 0.5f);
}

pixels plain_resample(const pixels& src, int w, int h, int kernel) {
  pixels mid = src;
  if (w != src.w) {
    const std::vector<plain_tap> ax = plain_axis(kernel, src.w, w);
    mid = {w, src.h, src.ch, std::vector<uint8_t>(size_t(w) * src.h * src.ch)};
    for (int y = 0; y < src.h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < src.ch; ++c) {
          float acc = 0;
          for (size_t k = 0; k < ax[x].w.size(); ++k)
            acc += float(src.at(ax[x].first + int(k), y, c)) * ax[x].w[k];
          mid.px[(size_t(y) * w + x) * src.ch + c] = plain_byte(acc);
        }
  }
  if (h == src.h) return mid;
  const std::vector<plain_tap> ay = plain_axis(kernel, src.h, h);
  pixels out{w, h, src.ch, std::vector<uint8_t>(size_t(w) * h * src.ch)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < src.ch; ++c) {
        float acc = 0;
        for (size_t k = 0; k < ay[y].w.size(); ++k)
          acc += float(mid.at(x, ay[y].first + int(k), c)) * ay[y].w[k];
        out.px[(size_t(y) * w + x) * src.ch + c] = plain_byte(acc);
      }
  return out;
}

}  // namespace

// The row loops (several output pixels summed side by side, a row's tail one at a time,
// taps past the row's end) give the plain resampling's bytes exactly: random grey, colour and
// opaque colour-with-alpha images of widths 1 to 3 and odd widths, every kernel, shrunk,
// enlarged and across one axis only.
TEST_F(Resample, RowLoopsGiveThePlainBytes) {
  uint32_t st = 99;
  auto rnd = [&](uint32_t n) {
    st = st * 1103515245u + 12345u;
    return (st >> 8) % n;
  };
  struct size_case {
    int sw, sh, w, h;
  };
  const size_case sizes[] = {{1, 5, 3, 2},  {2, 3, 1, 7},   {3, 4, 2, 4},    {3, 3, 7, 1},
                             {17, 9, 5, 9}, {37, 11, 18, 5}, {101, 7, 50, 13}, {255, 6, 127, 3},
                             {64, 8, 64, 3}, {9, 31, 23, 31}};
  for (const int ch : {1, 3, 4})
    for (const size_case& z : sizes) {
      pixels src{z.sw, z.sh, ch, std::vector<uint8_t>(size_t(z.sw) * z.sh * ch)};
      for (size_t i = 0; i < src.px.size(); ++i)
        src.px[i] = ch == 4 && i % 4 == 3 ? 255 : uint8_t(rnd(4) == 0 ? 255 * rnd(2) : rnd(256));
      for (const int kernel : {VYROPS_BOX, VYROPS_LINEAR, VYROPS_CUBIC, VYROPS_MITCHELL,
                               VYROPS_LANCZOS3}) {
        SCOPED_TRACE(std::to_string(z.sw) + "x" + std::to_string(z.sh) + " to " +
                     std::to_string(z.w) + "x" + std::to_string(z.h) + " kernel " +
                     std::to_string(kernel) + " channels " + std::to_string(ch));
        const pixels got = run(src, z.w, z.h, kernel);
        const pixels want = plain_resample(src, z.w, z.h, kernel);
        ASSERT_EQ(got.px.size(), want.px.size());
        EXPECT_TRUE(got.px == want.px);
      }
    }
}

namespace {

TEST_F(Resample, MatchesPillowAtEachFactor) {
  for (int ch : {1, 3, 4}) {
    const pixels src = photo_like(120, 90, ch);
    for (const kernel_case& k : kKernels)
      for (const factor_case& f : kFactors) {
        SCOPED_TRACE(std::string(k.pillow) + " " + std::to_string(f.w) + "x" +
                     std::to_string(f.h) + " channels " + std::to_string(ch));
        const pixels ref = pillow_resize(src, f.w, f.h, k.pillow);
        ASSERT_FALSE(ref.px.empty()) << "Pillow did not run";
        const difference d =
            compare_pixels(premultiplied(run(src, f.w, f.h, k.kernel)), premultiplied(ref));
        EXPECT_LE(d.max, ch == 4 ? 3 : 2);
        EXPECT_LE(d.mean, k.kernel == VYROPS_BOX ? 0.5 : ch == 4 ? 0.25 : 0.2);
      }
  }
}

// Mitchell, which Pillow lacks, against ImageMagick's filter of that name: within 0.6 on
// average. ImageMagick keeps 16 bits between its passes where bytes are kept here, so at
// the hard edges of a 4x enlargement a sample may differ by up to 12.
TEST_F(Resample, MitchellMatchesImageMagick) {
  const pixels src = photo_like(120, 90, 3);
  for (const factor_case& f : kFactors) {
    SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h));
    const pixels ref = magick(src, "-filter Mitchell -resize " + std::to_string(f.w) + "x" +
                                       std::to_string(f.h) + "!");
    ASSERT_FALSE(ref.px.empty()) << "ImageMagick did not run";
    const difference d = compare_pixels(run(src, f.w, f.h, VYROPS_MITCHELL), ref);
    EXPECT_LE(d.max, 12);
    EXPECT_LE(d.mean, 0.6);
  }
}

// Energy in the zone plate's outer ring, where every source frequency lies above the shrunk
// image's Nyquist limit: a proper filter leaves it flat grey, a four-tap sampler folds it
// back into false rings.
double alias_energy(const img_record* img) {
  const pixels p = rgba_of(img);
  double sum = 0, sq = 0;
  int n = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const double r = std::hypot(x + 0.5 - p.w / 2.0, y + 0.5 - p.h / 2.0);
      if (r < 70 || r > 140) continue;
      const double v = p.at(x, y, 0);
      sum += v;
      sq += v * v;
      ++n;
    }
  const double mean = sum / n;
  return std::sqrt(sq / n - mean * mean);
}

TEST_F(Resample, ZonePlateShrinksWithoutRings) {
  img_record* src = record_of(alloc, zone_plate(900));
  img_record* ours = nullptr;
  img_record* four_tap = nullptr;
  ASSERT_EQ(vyrops_resample(&env, alloc, src, &ours, 300, 300, VYROPS_LANCZOS3), IMG_OK);
  ASSERT_EQ(reinterpret_cast<igresize_fn>(vector->slot[IMG_SLOT_IGRESIZE])(alloc, src, &four_tap,
                                                                          300, 300, 4),
            IMG_OK);
  const double e_ours = alias_energy(ours), e_four = alias_energy(four_tap);
  // Measured: Lanczos 2.7 (what is left is its own ripple), the four-tap sampler 90.
  EXPECT_LT(e_ours, 3.5);
  EXPECT_GT(e_four, 40.0) << "the measure should see the four-tap sampler's rings";
  // The cubic kernels do as well (4.1 and 2.6); the area average keeps the sidelobes of
  // its box response (17), a fifth of the four-tap sampler's.
  const struct {
    int kernel;
    double limit;
  } others[] = {{VYROPS_CUBIC, 6.0}, {VYROPS_MITCHELL, 6.0}, {VYROPS_BOX, 20.0}};
  for (const auto& k : others) {
    img_record* other = nullptr;
    ASSERT_EQ(vyrops_resample(&env, alloc, src, &other, 300, 300, k.kernel), IMG_OK);
    EXPECT_LT(alias_energy(other), k.limit) << vyrops_kernel_name(k.kernel);
    free_image(other);
  }
  free_image(ours);
  free_image(four_tap);
  free_image(src);
}

// Whole-factor box reduction is the exact rounded mean of each block, worked out here by a
// plain loop over what the source shows: colour with alpha premultiplied first ((c * a + 127)
// / 255) and divided out again at the end ((s * 255 + a / 2) / a), colour under alpha 0
// black. Factors square and not, small and past 256 pixels a block; widths that leave
// partial vector blocks; grey from an 8-bit ramp, a reversed ramp and 4-bit GRAY.
pixels block_means(const img_record* src, int ch, int fx, int fy) {
  const pixels s = rgba_of(src);
  pixels r{s.w / fx, s.h / fy, ch, {}};
  const int area = fx * fy;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      int sum[4] = {0, 0, 0, 0};
      for (int j = 0; j < fy; ++j)
        for (int i = 0; i < fx; ++i) {
          const int a = ch == 4 ? s.at(x * fx + i, y * fy + j, 3) : 255;
          for (int c = 0; c < ch; ++c) {
            const int v = s.at(x * fx + i, y * fy + j, c);
            sum[c] += c == 3 ? v : (v * a + 127) / 255;
          }
        }
      int mean[4];
      for (int c = 0; c < ch; ++c) mean[c] = (sum[c] + area / 2) / area;
      if (ch == 4)
        for (int c = 0; c < 3; ++c)
          mean[c] = mean[3] == 0 ? 0 : std::min(255, (mean[c] * 255 + mean[3] / 2) / mean[3]);
      r.px.insert(r.px.end(), mean, mean + ch);
    }
  return r;
}

TEST_F(Resample, BoxWholeFactorIsExactBlockMean) {
  const struct {
    int fx, fy, out_w, out_h;
  } factors[] = {{2, 2, 37, 5}, {3, 3, 23, 4}, {4, 4, 19, 3}, {2, 3, 41, 3}, {1, 2, 35, 3},
                 {3, 1, 17, 4}, {5, 4, 9, 2},  {2, 1, 70, 2}, {17, 16, 3, 2}};
  for (int ch : {1, 3, 4})
    for (const auto& f : factors) {
      SCOPED_TRACE(std::to_string(f.fx) + "x" + std::to_string(f.fy) + " channels " +
                   std::to_string(ch));
      pixels p{f.fx * f.out_w, f.fy * f.out_h, ch, {}};
      uint32_t st = 0x2545F491u + ch;
      for (int i = 0; i < p.w * p.h * ch; ++i) {
        st = st * 1664525u + 1013904223u;
        // Alpha is often fully opaque or fully clear, as cut-outs have it, and sometimes
        // nearly clear (means of 1, 2, 3 divide the colour out with the largest factors).
        const uint8_t v = uint8_t(st >> 24);
        const bool alpha = ch == 4 && i % 4 == 3;
        p.px.push_back(alpha && v < 96 ? (v < 32 ? 0 : v < 64 ? 255 : v % 4) : v);
      }
      img_record* src = record_of(alloc, p);
      img_record* out = nullptr;
      ASSERT_EQ(vyrops_resample(&env, alloc, src, &out, f.out_w, f.out_h, VYROPS_BOX), IMG_OK);
      const pixels want = block_means(src, ch, f.fx, f.fy), seen = rgba_of(out);
      ASSERT_EQ(seen.w, f.out_w);
      ASSERT_EQ(seen.h, f.out_h);
      int wrong = 0;
      for (int y = 0; y < f.out_h; ++y)
        for (int x = 0; x < f.out_w; ++x)
          for (int c = 0; c < ch; ++c)
            if (seen.at(x, y, c) != want.at(x, y, c) && ++wrong <= 3)
              ADD_FAILURE() << "at " << x << "," << y << " channel " << c << ": "
                            << int(seen.at(x, y, c)) << ", the block mean "
                            << int(want.at(x, y, c));
      free_image(out);
      free_image(src);
    }
  // Grey that is not an 8-bit ramp: a reversed ramp, and 4-bit GRAY.
  img_record* reversed = make_image(alloc, 30, 12, IMG_CMAP, 8, 0, 256);
  img_record* four = make_image(alloc, 30, 12, IMG_GRAY, 4, 0, 0);
  for (int i = 0; i < 256; ++i) reversed->cmap[i].red = reversed->cmap[i].green =
      reversed->cmap[i].blue = uint16_t((255 - i) * 257);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 30; ++x) {
      set_pixel(reversed, x, y, uint32_t(x * 37 + y * 11) % 256);
      set_pixel(four, x, y, uint32_t(x * 5 + y * 3) % 16);
    }
  for (img_record* src : {reversed, four}) {
    img_record* out = nullptr;
    ASSERT_EQ(vyrops_resample(&env, alloc, src, &out, 10, 4, VYROPS_BOX), IMG_OK);
    const pixels want = block_means(src, 1, 3, 3), seen = rgba_of(out);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 10; ++x) EXPECT_EQ(seen.at(x, y, 0), want.at(x, y, 0)) << x << "," << y;
    free_image(out);
    free_image(src);
  }
}

// Premultiplied alpha: the colour hidden under transparent pixels does not bleed into
// their visible neighbours.
TEST_F(Resample, TransparentColourDoesNotBleed) {
  pixels p{8, 2, 4, {}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool visible = x < 4;
      const uint8_t px[4] = {uint8_t(visible ? 0 : 255), 0, uint8_t(visible ? 255 : 0),
                             uint8_t(visible ? 255 : 0)};
      p.px.insert(p.px.end(), px, px + 4);
    }
  for (int k : {VYROPS_LINEAR, VYROPS_LANCZOS3}) {
    const pixels r = run(p, 5, 2, k);
    for (int x = 0; x < 5; ++x) {
      if (r.at(x, 0, 3) > 0) {
        EXPECT_LE(r.at(x, 0, 0), 2) << vyrops_kernel_name(k) << " x " << x;
      }
    }
  }
}

// The storage forms: grey stays a grey ramp, a colour palette comes back through the
// quantizer, a transparent index is kept, 24 bits stay 24.
TEST_F(Resample, KeepsTheFormOfEachStorage) {
  // Grey kept as a colormap of greys.
  img_record* grey = record_of(alloc, photo_like(40, 30, 1));
  img_record* out = nullptr;
  ASSERT_EQ(vyrops_resample(&env, alloc, grey, &out, 20, -1, VYROPS_LANCZOS3), IMG_OK);
  EXPECT_EQ(out->type, IMG_CMAP);
  EXPECT_EQ(out->depth, 8);
  EXPECT_EQ(out->height, 15);
  ASSERT_EQ(out->cmap_length, 256);
  EXPECT_EQ(out->cmap[200].red, 200 * 257);
  free_image(out);
  free_image(grey);

  // A colour palette of four entries, with entry 3 transparent.
  img_record* pal = make_image(alloc, 16, 16, IMG_CMAP, 8, 0, 4);
  const cmap_entry colours[4] = {{65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}, {0, 0, 0}};
  memcpy(pal->cmap, colours, sizeof colours);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) set_pixel(pal, x, y, x < 8 ? (y < 8 ? 0 : 1) : (y < 8 ? 2 : 3));
  ASSERT_EQ(vyrops_resample(&env, alloc, pal, &out, 8, 8, VYROPS_BOX), IMG_OK);
  EXPECT_EQ(out->type, IMG_CMAP);
  EXPECT_EQ(rgba_of(out).at(1, 1, 0), 255);
  free_image(out);
  pal->aux = static_cast<img_aux*>(alloc.pair.alloc(alloc, IMG_AUX_SIZE, IMG_AF_RECORD));
  memset(pal->aux, 0, IMG_AUX_SIZE);
  pal->aux->transp_kind = 2;
  pal->aux->transp_flags = 2;
  pal->aux->transp_index = 3;
  ASSERT_EQ(vyrops_resample(&env, alloc, pal, &out, 8, 8, VYROPS_BOX), IMG_OK);
  ASSERT_EQ(out->type, IMG_CMAP);
  const pixels seen = rgba_of(out);
  EXPECT_EQ(seen.at(6, 6, 3), 0) << "the transparent quarter stays transparent";
  EXPECT_EQ(seen.at(1, 6, 3), 255);
  EXPECT_EQ(seen.at(1, 6, 1), 255);
  free_image(out);
  free_image(pal);

  img_record* rgb = record_of(alloc, photo_like(30, 20, 3));
  rgb->xdpi = rgb->ydpi = 300;
  ASSERT_EQ(vyrops_resample(&env, alloc, rgb, &out, -1, 40, VYROPS_CUBIC), IMG_OK);
  EXPECT_EQ(out->depth, 24);
  EXPECT_EQ(out->width, 60);
  EXPECT_EQ(out->xdpi, 300);
  free_image(out);
  free_image(rgb);
}

TEST_F(Resample, RefusesBadRequestsAndKeepsTheSource) {
  img_record* src = record_of(alloc, photo_like(20, 10, 4));
  const image_snapshot before(src);
  struct bad {
    int w, h, kernel;
    int32_t rc;
  } cases[] = {
      {10, 10, 9, IMG_E_BADOPT},         // no such kernel
      {0, 10, VYROPS_BOX, IMG_E_BADOPT},  // no width
      {-1, -1, VYROPS_BOX, IMG_E_BADOPT},
      {40000, 10, VYROPS_BOX, IMG_E_BADOPT},  // past 32767 a side
      {9000, 10, VYROPS_BOX, IMG_E_BADOPT},   // past 32767 bytes a row at 4 bytes a pixel
      {10, 32768, VYROPS_LINEAR, IMG_E_BADOPT},
  };
  for (const bad& b : cases) {
    img_record* out = nullptr;
    EXPECT_EQ(vyrops_resample(&env, alloc, src, &out, b.w, b.h, b.kernel), b.rc)
        << b.w << "x" << b.h << " kernel " << b.kernel;
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_TRUE(log.contains("none of box, linear, cubic, mitchell, lanczos"));
  EXPECT_TRUE(log.contains("past what an image record holds"));
  EXPECT_TRUE(image_snapshot(src) == before);
  img_record* busy = src;
  EXPECT_EQ(vyrops_resample(&env, alloc, src, &busy, 5, 5, VYROPS_BOX), IMG_E_NOTEMPTY);
  EXPECT_EQ(vyrops_resample(&env, alloc, nullptr, &busy, 5, 5, VYROPS_BOX), IMG_E_NOTEMPTY);
  img_record* out = nullptr;
  EXPECT_EQ(vyrops_resample(&env, alloc, nullptr, &out, 5, 5, VYROPS_BOX), IMG_E_NULLIMG);
  free_image(src);
}

// Every allocation failing in turn: IMG_E_NOMEM, nothing left behind, the source kept.
TEST_F(Resample, AllocationFailures) {
  const pixels p = photo_like(24, 16, 3);
  for (int kernel : {VYROPS_BOX, VYROPS_LANCZOS3}) {
    const int failures = run_alloc_sweep(
        [&](check_alloc& a) {
          check_alloc own;
          img_record* src = record_of(own, p);
          img_record* out = nullptr;
          const int32_t rc = vyrops_resample(&env, a, src, &out, 10, 7, kernel);
          if (out) reinterpret_cast<igfree_fn>(vector->slot[IMG_SLOT_IGFREE])(a, out);
          reinterpret_cast<igfree_fn>(vector->slot[IMG_SLOT_IGFREE])(own, src);
          return rc;
        },
        IMG_E_NOMEM);
    EXPECT_GT(failures, 2);
  }
}

}  // namespace
