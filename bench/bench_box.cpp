// Box reduction by whole factors (2, 3, 4) of a 2560x1600 photograph-like image, grey (a
// grey-ramp colormap, as the readers give grey files), 24-bit and 32-bit with alpha, beside
// Pillow's reduce(N) of the same pixels on one thread. Rounds alternate ours and Pillow and
// the best of all rounds is kept. Target: no slower than Pillow for any kind and factor.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench_common.h"
#include "vyrops.h"

namespace {

constexpr int kW = 2560, kH = 1600, kRuns = 7, kRounds = 3;
constexpr int kFactors[] = {2, 3, 4};
constexpr const char* kModes[] = {"L", "RGB", "RGBA"};  // Pillow's names of the three kinds

// Smooth light with grain; alpha opaque over most of the picture, falling off at one side
// (where the colour is premultiplied), as cut-outs have it.
std::vector<uint8_t> photograph(int ch) {
  std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * ch);
  uint32_t st = 0x9E3779B9u;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      st ^= st << 13;
      st ^= st >> 17;
      st ^= st << 5;
      const int g = static_cast<int>(st % 17) - 8;
      const int c[4] = {x * 200 / kW + 30 + g, y * 180 / kH + 40 + g, (x + y) * 90 / (kW + kH) + 100 + g,
                        x < kW * 3 / 4 ? 255 : 255 - (x - kW * 3 / 4) * 255 / (kW / 4)};
      uint8_t* o = &px[(static_cast<size_t>(y) * kW + x) * ch];
      if (ch == 1) o[0] = static_cast<uint8_t>((c[0] + c[1] + c[2]) / 3);
      else
        for (int k = 0; k < ch; ++k) o[k] = static_cast<uint8_t>(c[k] < 0 ? 0 : c[k] > 255 ? 255 : c[k]);
    }
  return px;
}

img_record record_of(std::vector<uint8_t>& px, int ch, cmap_entry* ramp) {
  img_record img = bench::rgb24_record(px, kW, kH);
  img.bytes_line = static_cast<int16_t>(kW * ch);
  if (ch == 1) {
    img.type = IMG_CMAP;
    img.depth = 8;
    img.r_depth = img.g_depth = img.b_depth = 0;
    img.cmap = ramp;
    img.cmap_length = 256;
  } else if (ch == 4) {
    img.depth = 32;
    img.a_depth = 8;
  }
  return img;
}

}  // namespace

int main() {
  vyr_host* host = bench::open_host("bench_box");
  if (!host) return 1;
  const vyrops_env env{vyr_host_vector(host), vyr_host_tables(host)};
  img_allocator* alloc = vyr_host_allocator(host);
  auto freeimg = reinterpret_cast<igfree_fn>(env.vector->slot[IMG_SLOT_IGFREE]);
  cmap_entry ramp[256];
  for (int i = 0; i < 256; ++i) ramp[i].red = ramp[i].green = ramp[i].blue = static_cast<uint16_t>(i * 257);

  bench::peer_files files;
  std::vector<uint8_t> px[3];
  img_record img[3];
  std::string args;
  for (int m = 0; m < 3; ++m) {
    const int ch = m == 0 ? 1 : m + 2;
    px[m] = photograph(ch);
    img[m] = record_of(px[m], ch, ramp);
    const std::string name = std::string(kModes[m]) + ".raw";
    const std::string path = files.write(name.c_str(), "", px[m].data(), px[m].size());
    if (path.empty()) return 1;
    if (m == 0) args = path.substr(0, path.rfind('/'));
  }
  args += " " + std::to_string(kW) + " " + std::to_string(kH) + " " + std::to_string(kRuns);
  for (int f : kFactors) args += " " + std::to_string(f);

  double ours[3][3], pillow[3][3];
  for (auto& r : ours)
    for (double& v : r) v = 1e30;
  for (auto& r : pillow)
    for (double& v : r) v = 0;
  int32_t rc = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int m = 0; m < 3; ++m)
      for (int f = 0; f < 3; ++f) {
        const double ms = bench::best_ms(kRuns, [&] {
          // The picture's top-left part that the factor divides, as Pillow is given it.
          img_record part = img[m];
          part.width = static_cast<int16_t>(kW - kW % kFactors[f]);
          part.height = static_cast<int16_t>(kH - kH % kFactors[f]);
          img_record* out = nullptr;
          rc |= vyrops_resample(&env, alloc, &part, &out, part.width / kFactors[f],
                                part.height / kFactors[f], VYROPS_BOX);
          freeimg(alloc, out);
        });
        if (ms < ours[m][f]) ours[m][f] = ms;
      }
    bench::run_peer("pillow_box.py", args, [&](const char* line) {
      char mode[8];
      int n;
      double ms;
      if (sscanf(line, "%7s %d %lf", mode, &n, &ms) != 3) return;
      for (int m = 0; m < 3; ++m)
        for (int f = 0; f < 3; ++f)
          if (strcmp(mode, kModes[m]) == 0 && n == kFactors[f] &&
              (pillow[m][f] == 0 || ms < pillow[m][f]))
            pillow[m][f] = ms;
    });
  }
  vyr_host_close(host);
  if (rc != 0) {
    fprintf(stderr, "bench_box: resampling failed (0x%08X)\n", static_cast<unsigned>(rc));
    return 1;
  }

  printf("box reduction by whole factors, %dx%d, best of %d rounds of %d runs (ms)\n", kW, kH,
         kRounds, kRuns);
  printf("  %-6s %6s %9s %9s %7s\n", "kind", "factor", "libvyrops", "Pillow", "ratio");
  const char* kinds[] = {"grey", "RGB", "RGBA"};
  const std::string input = std::to_string(kW) + "x" + std::to_string(kH) + " synthetic ";
  for (int m = 0; m < 3; ++m)
    for (int f = 0; f < 3; ++f) {
      const double p = pillow[m][f];
      printf("  %-6s %6d %9.2f %9.2f %6.2fx\n", kinds[m], kFactors[f], ours[m][f], p,
             p > 0 ? ours[m][f] / p : 0.0);
      const std::string job = "box reduce 1/" + std::to_string(kFactors[f]) + " (kernel)";
      bench::row(job.c_str(), (input + kinds[m]).c_str(), "Pillow reduce", ours[m][f], p);
    }
  return 0;
}
