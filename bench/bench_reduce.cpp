// Colour reduction beside Pillow: igquantbuf for 256 colours and igfsdit onto a 256-entry
// colormap on a 4-megapixel 24-bit photograph-like image, each against Pillow's fast octree
// quantizer and Floyd-Steinberg dither in the same run, with the PSNR of every result. Then
// igfsdit onto the quantizer's colormap and onto a 6x6x6 cube of each of three photographs
// and a smooth synthetic picture (bench/reduce_inputs.py makes them), rounds of ours and
// Pillow's in turn.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench_common.h"

namespace {

constexpr int kW = 2048, kH = 2048, kRuns = 5;
constexpr int kRounds = 5;  // rounds of ours and the peer's in turn on each photograph

// A deterministic scene: a sky gradient, lit spheres, a striped ground and fine grain.
std::vector<uint8_t> photograph() {
  std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 3);
  uint32_t st = 0x9E3779B9u;
  auto grain = [&]() {
    st ^= st << 13;
    st ^= st >> 17;
    st ^= st << 5;
    return static_cast<int>(st % 13) - 6;
  };
  struct sphere {
    double cx, cy, r, cr, cg, cb;
  } spheres[] = {{600, 900, 330, 220, 60, 40},
                 {1400, 700, 420, 40, 120, 210},
                 {1100, 1500, 260, 250, 210, 60},
                 {300, 1600, 200, 90, 200, 110}};
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      double r, g, b;
      if (y < kH * 0.55) {
        const double t = y / (kH * 0.55);
        r = 70 + 120 * t;
        g = 120 + 90 * t;
        b = 230 - 40 * t;
      } else {
        const double t = (y - kH * 0.55) / (kH * 0.45);
        const double stripe = 0.5 + 0.5 * sin(x * 0.02 + y * 0.05);
        r = 90 + 50 * stripe - 30 * t;
        g = 110 + 60 * stripe - 20 * t;
        b = 40 + 20 * stripe;
      }
      for (const auto& s : spheres) {
        const double dx = (x - s.cx) / s.r, dy = (y - s.cy) / s.r, d2 = dx * dx + dy * dy;
        if (d2 >= 1) continue;
        const double light = 0.35 + 0.65 * fmax(0.0, (-dx - dy + sqrt(1 - d2)) / 1.7);
        r = s.cr * light;
        g = s.cg * light;
        b = s.cb * light;
      }
      const int n = grain();
      const double c[3] = {r + n, g + n, b + n};
      for (int k = 0; k < 3; ++k)
        px[(static_cast<size_t>(y) * kW + x) * 3 + k] =
            static_cast<uint8_t>(c[k] < 0 ? 0 : (c[k] > 255 ? 255 : c[k]));
    }
  return px;
}

double psnr_of(const std::vector<uint8_t>& src, const std::vector<uint8_t>& idx,
               const cmap_entry* cmap) {
  double sq = 0;
  for (size_t i = 0; i < idx.size(); ++i) {
    const cmap_entry& e = cmap[idx[i]];
    const int d[3] = {src[3 * i] - (e.red >> 8), src[3 * i + 1] - (e.green >> 8),
                      src[3 * i + 2] - (e.blue >> 8)};
    sq += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  }
  const double mse = sq / (3.0 * idx.size());
  return mse == 0 ? INFINITY : 10 * log10(255.0 * 255.0 / mse);
}

template <class F>
double best_ms(F&& f) {
  return bench::best_ms(kRuns, f);
}

// The pixels of a binary PPM with maxval 255 as written by Pillow; false if it is not one.
bool read_ppm(const std::string& path, std::vector<uint8_t>* px, int* w, int* h) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  int maxval = 0;
  bool ok = fscanf(f, "P6 %d %d %d", w, h, &maxval) == 3 && maxval == 255 && fgetc(f) != EOF &&
            *w > 0 && *h > 0 && *w <= 10000 && *h <= 10000;
  if (ok) {
    px->resize(static_cast<size_t>(*w) * *h * 3);
    ok = fread(px->data(), 1, px->size(), f) == px->size();
  }
  fclose(f);
  return ok;
}

// The quantizer's colormap of an image, padded to 256 entries with black.
std::vector<cmap_entry> palette_of(img_allocator* alloc, igquantbuf_fn quantbuf, img_record* img,
                                   int32_t* rc) {
  std::vector<uint8_t> idx(static_cast<size_t>(img->width) * img->height);
  cmap_entry* cmap = nullptr;
  int32_t count = 256;
  std::vector<cmap_entry> pal(256, cmap_entry{0, 0, 0});
  *rc |= quantbuf(alloc, img, idx.data(), &count, &cmap, 0);
  if (cmap) {
    memcpy(pal.data(), cmap, static_cast<size_t>(count) * 6);
    alloc->free(alloc, cmap, count * 6, 0);
  }
  return pal;
}

std::vector<uint8_t> palette_bytes(const std::vector<cmap_entry>& pal) {
  std::vector<uint8_t> pal8;
  for (const auto& e : pal)
    for (uint16_t c : {e.red, e.green, e.blue}) pal8.push_back(static_cast<uint8_t>(c >> 8));
  return pal8;
}

// igfsdit onto the quantizer's colormap of each photograph and the smooth picture, beside
// Pillow: kRounds rounds of ours (best of kRuns) and the peer's (best of kRuns) in turn, the
// best of all rounds. False if an input or the peer failed.
bool photograph_rows(img_allocator* alloc, igquantbuf_fn quantbuf, igfsdit_fn fsdit) {
  bench::peer_files files;
  const std::string dir = files.dir();
  if (dir.empty()) return false;
  std::vector<std::string> names;
  bench::run_peer("reduce_inputs.py", dir, [&](const char* line) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (!name.empty()) names.push_back(name);
  });
  bool ok = !names.empty(), met = true;
  // The 216 colours of a 6 x 6 x 6 cube.
  std::vector<cmap_entry> cube;
  for (int i = 0; i < 216; ++i)
    cube.push_back(cmap_entry{static_cast<uint16_t>(i / 36 * 51 << 8),
                              static_cast<uint16_t>(i / 6 % 6 * 51 << 8),
                              static_cast<uint16_t>(i % 6 * 51 << 8)});
  printf(
      "igfsdit onto the quantizer's 256 colours and onto a 6x6x6 cube, best of %d x %d runs\n"
      "in turn with Pillow's Floyd-Steinberg onto the same colours\n",
      kRounds, kRuns);
  printf("  %-18s %9s %9s %9s %9s %9s %9s\n", "input", "ms", "Pillow", "ratio", "ns/px", "PSNR",
         "Pillow");
  for (const auto& name : names) {
    const std::string ppm = dir + "/" + name + ".ppm";
    files.adopt(ppm);
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    if (!read_ppm(ppm, &px, &w, &h)) {
      fprintf(stderr, "bench_reduce: cannot read %s\n", ppm.c_str());
      ok = false;
      continue;
    }
    img_record img = bench::rgb24_record(px, w, h);
    int32_t rc = 0;
    const std::vector<cmap_entry> quantized = palette_of(alloc, quantbuf, &img, &rc);
    // One row: ours and the peer's in turn onto pal, within `target` times the peer's time.
    auto measure = [&](const char* job, const char* what, const std::vector<cmap_entry>& pal,
                       double target) {
      const std::vector<uint8_t> pal8 = palette_bytes(pal);
      const std::string palf =
          files.write((name + "." + what).c_str(), "", pal8.data(), pal8.size());
      const int32_t n = static_cast<int32_t>(pal.size());
      std::vector<uint8_t> idx(static_cast<size_t>(w) * h);
      double ours = 1e30, peer = 1e30, peer_psnr = 0;
      for (int round = 0; round < kRounds; ++round) {
        ours = std::min(ours,
                        best_ms([&] { rc |= fsdit(alloc, &img, idx.data(), n, pal.data(), 0); }));
        bench::run_peer("pillow_reduce.py",
                        ppm + " " + palf + " " + std::to_string(kRuns) + " --dither-only",
                        [&](const char* line) {
                          double ms, ps;
                          if (sscanf(line, "dither %lf %lf", &ms, &ps) == 2) {
                            peer = std::min(peer, ms);
                            peer_psnr = ps;
                          }
                        });
      }
      const double psnr = psnr_of(px, idx, pal.data());
      if (rc != 0 || peer >= 1e30) {
        fprintf(stderr, "bench_reduce: %s: igfsdit or the Pillow peer failed\n", name.c_str());
        ok = false;
        return;
      }
      const std::string input = name + " (" + what + ")";
      printf("  %-18s %9.2f %9.2f %8.2fx %9.1f %9.2f %9.2f\n", input.c_str(), ours, peer,
             ours / peer, ours * 1e6 / (double(w) * h), psnr, peer_psnr);
      bench::row(job, (name + " 2560x1600").c_str(), "Pillow", ours, peer, psnr, peer_psnr);
      met = met && ours <= target * peer;
    };
    measure("igfsdit 256 palette", "palette", quantized, 1.0);
    measure("igfsdit 6x6x6 cube", "cube", cube, 0.8);
  }
  printf("  target (palette at most Pillow's time, cube at most 0.8 of it, on each): %s\n",
         met && ok ? "met" : "NOT met");
  return ok;
}

// The synthetic scene's rows: igquantbuf and igfsdit beside Pillow.
bool scene_rows(img_allocator* alloc, igquantbuf_fn quantbuf, igfsdit_fn fsdit) {
  std::vector<uint8_t> px = photograph();
  img_record img = bench::rgb24_record(px, kW, kH);

  std::vector<uint8_t> idx(static_cast<size_t>(kW) * kH);
  cmap_entry* cmap = nullptr;
  int32_t count = 0;
  int32_t rc = 0;
  const double quant_ms = best_ms([&] {
    if (cmap) alloc->free(alloc, cmap, count * 6, 0);
    count = 256;
    rc |= quantbuf(alloc, &img, idx.data(), &count, &cmap, 0);
  });
  const double quant_psnr = psnr_of(px, idx, cmap);
  // Both dithers get the quantizer's colormap, padded to 256 entries with black.
  std::vector<cmap_entry> pal(256, cmap_entry{0, 0, 0});
  memcpy(pal.data(), cmap, static_cast<size_t>(count) * 6);
  alloc->free(alloc, cmap, count * 6, 0);
  const double dither_ms =
      best_ms([&] { rc |= fsdit(alloc, &img, idx.data(), 256, pal.data(), 0); });
  const double dither_psnr = psnr_of(px, idx, pal.data());
  if (rc != 0) {
    fprintf(stderr, "bench_reduce: an operation failed (0x%08X)\n", static_cast<unsigned>(rc));
    return false;
  }

  // The peer reads the same pixels and palette from files.
  bench::peer_files files;
  const std::vector<uint8_t> pal8 = palette_bytes(pal);
  const std::string ppm = files.write_ppm("scene.ppm", px, kW, kH);
  const std::string palf = files.write("pal.bin", "", pal8.data(), pal8.size());
  if (ppm.empty() || palf.empty()) return false;
  double peer_quant_ms = 0, peer_quant_psnr = 0, peer_dither_ms = 0, peer_dither_psnr = 0;
  const int peer_rc = bench::run_peer(
      "pillow_reduce.py", ppm + " " + palf + " " + std::to_string(kRuns), [&](const char* line) {
        double ms, ps;
        if (sscanf(line, "quantize %lf %lf", &ms, &ps) == 2)
          peer_quant_ms = ms, peer_quant_psnr = ps;
        if (sscanf(line, "dither %lf %lf", &ms, &ps) == 2)
          peer_dither_ms = ms, peer_dither_psnr = ps;
      });

  printf("colour reduction, %dx%d 24-bit, best of %d runs\n", kW, kH, kRuns);
  printf("  %-34s %9s %9s %9s\n", "", "ms", "PSNR dB", "vs peer");
  auto row = [](const char* what, double ms, double psnr, double peer) {
    if (peer > 0)
      printf("  %-34s %9.2f %9.2f %8.2fx\n", what, ms, psnr, ms / peer);
    else
      printf("  %-34s %9.2f %9.2f %9s\n", what, ms, psnr, "");
  };
  row("igquantbuf (256 colours)", quant_ms, quant_psnr, peer_quant_ms);
  row("Pillow quantize FASTOCTREE", peer_quant_ms, peer_quant_psnr, 0);
  row("igfsdit (256-entry colormap)", dither_ms, dither_psnr, peer_dither_ms);
  row("Pillow quantize(palette) FS dither", peer_dither_ms, peer_dither_psnr, 0);
  const std::string input = std::to_string(kW) + "x" + std::to_string(kH) + " synthetic";
  bench::row("igquantbuf 256", input.c_str(), "Pillow", quant_ms, peer_quant_ms, quant_psnr,
             peer_quant_psnr);
  bench::row("igfsdit 256 palette", input.c_str(), "Pillow", dither_ms, peer_dither_ms, dither_psnr,
             peer_dither_psnr);
  if (peer_rc != 0 || peer_quant_ms == 0 || peer_dither_ms == 0) {
    fprintf(stderr, "bench_reduce: the Pillow peer did not run (python3-pil)\n");
    return false;
  }
  return true;
}

}  // namespace

// With --photographs, only the photograph rows.
int main(int argc, char** argv) {
  vyr_host* host = bench::open_host("bench_reduce");
  if (!host) return 1;
  img_vector* v = vyr_host_vector(host);
  img_allocator* alloc = vyr_host_allocator(host);
  auto quantbuf = reinterpret_cast<igquantbuf_fn>(v->slot[IMG_SLOT_IGQUANTBUF]);
  auto fsdit = reinterpret_cast<igfsdit_fn>(v->slot[IMG_SLOT_IGFSDIT]);
  const bool photographs_only = argc > 1 && strcmp(argv[1], "--photographs") == 0;
  bool ok = photographs_only || scene_rows(alloc, quantbuf, fsdit);
  ok = photograph_rows(alloc, quantbuf, fsdit) && ok;
  vyr_host_close(host);
  return ok ? 0 : 1;
}
