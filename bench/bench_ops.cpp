// Resampling to half size with the Lanczos-3 kernel (and the box kernel's whole-factor
// path) of a 4-megapixel photograph-like 24-bit image, beside Pillow's resize(LANCZOS) and
// reduce(2) and beside `vips resize` in the same run. libvips is timed as a command: its
// time less that of `vips copy` of the same files, once on one thread and once on as many
// as it likes (libvyrops has no threads of its own). Target: faster than each peer on one
// thread.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_common.h"
#include "vyrops.h"

namespace {

constexpr int kW = 2304, kH = 1728, kRuns = 9;

// Smooth light, edges and fine grain, as a photograph has.
std::vector<uint8_t> photograph() {
  std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 3);
  uint32_t st = 0x9E3779B9u;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      st ^= st << 13;
      st ^= st >> 17;
      st ^= st << 5;
      const double grain = static_cast<double>(st % 17) - 8;
      const double u = static_cast<double>(x) / kW, v = static_cast<double>(y) / kH;
      const bool edge = ((x / 97) + (y / 61)) % 4 == 0;
      const double c[3] = {200 * u + 30 * sin(y * 0.02) + (edge ? 40 : 0),
                           180 * v + 40 * cos(x * 0.013),
                           120 + 90 * sin((x + y) * 0.004) - (edge ? 50 : 0)};
      uint8_t* o = &px[(static_cast<size_t>(y) * kW + x) * 3];
      for (int k = 0; k < 3; ++k) {
        const double s = c[k] + grain;
        o[k] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
      }
    }
  return px;
}

// A command's best wall time of `runs`, or -1 when it failed.
double command_ms(const std::string& cmd, int runs) {
  return bench::best_ms(runs, [&] {
    if (system(cmd.c_str()) != 0) runs = -1;
  }) * (runs < 0 ? -1 : 1);
}

}  // namespace

int main() {
  vyr_host* host = bench::open_host("bench_ops");
  if (!host) return 1;
  const vyrops_env env{vyr_host_vector(host), vyr_host_tables(host)};
  img_allocator* alloc = vyr_host_allocator(host);
  auto freeimg = reinterpret_cast<igfree_fn>(env.vector->slot[IMG_SLOT_IGFREE]);
  std::vector<uint8_t> px = photograph();
  img_record img = bench::rgb24_record(px, kW, kH);
  int32_t rc = 0;
  auto scale = [&](int kernel) {
    return bench::best_ms(kRuns, [&] {
      img_record* out = nullptr;
      rc |= vyrops_resample(&env, alloc, &img, &out, kW / 2, kH / 2, kernel);
      freeimg(alloc, out);
    });
  };
  const double lanczos_ms = scale(VYROPS_LANCZOS3);
  const double box_ms = scale(VYROPS_BOX);
  vyr_host_close(host);
  if (rc != 0) {
    fprintf(stderr, "bench_ops: resampling failed (0x%08X)\n", static_cast<unsigned>(rc));
    return 1;
  }

  bench::peer_files files;
  const std::string ppm = files.write_ppm("photo.ppm", px, kW, kH);
  if (ppm.empty()) return 1;
  double pil_lanczos = 0, pil_reduce = 0;
  bench::run_peer("pillow_scale.py", ppm + " " + std::to_string(kRuns), [&](const char* line) {
    double ms;
    if (sscanf(line, "lanczos %lf", &ms) == 1) pil_lanczos = ms;
    if (sscanf(line, "reduce %lf", &ms) == 1) pil_reduce = ms;
  });
  // libvips: the resize command less the copy of the same files.
  const std::string out = ppm + ".v";
  double vips_one = -1, vips_all = -1;
  for (int threads : {1, 0}) {
    const std::string env_word = threads ? "VIPS_CONCURRENCY=1 " : "";
    const double copy = command_ms(env_word + "vips copy " + ppm + " " + out + " 2>/dev/null", kRuns);
    const double resize = command_ms(env_word + "vips resize " + ppm + " " + out +
                                         " 0.5 --kernel lanczos3 2>/dev/null", kRuns);
    const double net = copy > 0 && resize > 0 ? resize - copy : -1;
    (threads ? vips_one : vips_all) = net;
  }
  remove(out.c_str());

  printf("resampling to half size, %dx%d 24-bit, best of %d runs\n", kW, kH, kRuns);
  printf("  %-44s %9s %9s\n", "", "ms", "vs ours");
  auto row = [&](const char* what, double ms) {
    if (ms > 0) printf("  %-44s %9.2f %8.2fx\n", what, ms, ms / lanczos_ms);
    else printf("  %-44s %9s\n", what, "(not run)");
  };
  printf("  %-44s %9.2f\n", "libvyrops Lanczos-3", lanczos_ms);
  printf("  %-44s %9.2f\n", "libvyrops box (whole-factor block average)", box_ms);
  row("Pillow resize(LANCZOS)", pil_lanczos);
  row("Pillow reduce(2) (box)", pil_reduce);
  row("vips resize 0.5 lanczos3, one thread", vips_one);
  row("vips resize 0.5 lanczos3, its own threads", vips_all);
  const std::string input = std::to_string(kW) + "x" + std::to_string(kH) + " synthetic";
  bench::row("Lanczos scale 1/2", input.c_str(), "Pillow", lanczos_ms, pil_lanczos);
  bench::row("Lanczos scale 1/2", input.c_str(), "vips 1t", lanczos_ms, vips_one);
  bench::row("Lanczos scale 1/2", input.c_str(), "vips all", lanczos_ms, vips_all);
  bench::row("box scale 1/2", input.c_str(), "Pillow", box_ms, pil_reduce);
  if (pil_reduce > 0) printf("  box beside Pillow reduce(2): %.2fx\n", pil_reduce / box_ms);
  return 0;
}
