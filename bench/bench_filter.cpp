// The 3x3 convolution of igfilter on a 2560x1600 24-bit image beside Pillow's
// ImageFilter.Kernel and libvips' integer convolution (one thread), same kernel, same run.
// Targets: at most half of Pillow's time and no more than libvips'.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench_common.h"

namespace {

// A packed row is 2560 * 3 = 7680 bytes, which has to fit the record's 16-bit bytes_line; a width
// above 10922 would not.
constexpr int kW = 2560, kH = 1600, kRuns = 9;
// A sharpening kernel (divisor 1) and a box blur (divisor 9), as users run them; the peer
// script takes the same kernels by name.
struct kernel {
  // Matched by strcmp against the first word of the peer's lines, which sscanf cuts at 15
  // characters.
  const char* name;
  // The nine weights follow the leading 3, then the divisor. Sharpen sums to 5 - 4 = 1 and box to
  // 9, each equal to its divisor, so flat areas keep their level.
  const char* text;
};
constexpr kernel kKernels[] = {{"sharpen", "3 0 -1 0 -1 5 -1 0 -1 0 1 0"},
                               {"box", "3 1 1 1 1 1 1 1 1 1 9 0"}};

}  // namespace

int main() {
  vyr_host* host = bench::open_host("bench_filter");
  if (!host) return 1;
  img_vector* v = vyr_host_vector(host);
  img_allocator* alloc = vyr_host_allocator(host);
  auto filter = reinterpret_cast<igfilter_fn>(v->slot[IMG_SLOT_IGFILTER]);
  auto freeimg = reinterpret_cast<igfree_fn>(v->slot[IMG_SLOT_IGFREE]);

  // A smooth picture with some texture, so that neither side meets only clamped values.
  std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 3);
  // The fixed seed gives the same picture on every run. It must not be zero, since the shifts and
  // xors below would then yield zero for ever.
  uint32_t st = 0x9E3779B9u;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      st ^= st << 13;
      st ^= st >> 17;
      st ^= st << 5;
      uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 3];
      // One draw serves all three channels: each takes its own bits of st (0-3, 4-7, 8-12), so
      // their grain differs.
      p[0] = static_cast<uint8_t>((x * 255 / kW + (st & 15)));
      p[1] = static_cast<uint8_t>((y * 255 / kH + ((st >> 4) & 15)));
      p[2] = static_cast<uint8_t>(((x + y) * 127 / (kW + kH) + ((st >> 8) & 31)));
    }
  img_record img = bench::rgb24_record(px, kW, kH);
  int32_t rc = 0;
  double ours[2];
  for (int k = 0; k < 2; ++k)
    ours[k] = bench::best_ms(kRuns, [&] {
      img_record* out = nullptr;
      // Codes are OR-ed together so that a failure in one run survives the later ones; the test
      // comes after the timing.
      rc |= filter(alloc, &img, &out, kKernels[k].text);
      freeimg(alloc, out);
    });
  // The function pointers and alloc came from the host and are not used past here. The pixels
  // belong to px, so they can still be written out for the peer.
  vyr_host_close(host);
  if (rc != 0) {
    fprintf(stderr, "bench_filter: igfilter failed (0x%08X)\n", static_cast<unsigned>(rc));
    return 1;
  }

  bench::peer_files files;
  const std::string ppm = files.write_ppm("image.ppm", px, kW, kH);
  if (ppm.empty()) return 1;
  // Zero stands for not measured, and stays if the peer prints no line for that kernel.
  double pillow[2] = {0, 0}, vips[2] = {0, 0};
  const int peer_rc = bench::run_peer("peer_filter.py", ppm + " " + std::to_string(kRuns),
                                      [&](const char* line) {
                                        char name[16];
                                        double p, v;
                                        if (sscanf(line, "%15s %lf %lf", name, &p, &v) != 3) return;
                                        for (int k = 0; k < 2; ++k)
                                          if (strcmp(name, kKernels[k].name) == 0)
                                            pillow[k] = p, vips[k] = v;
                                      });
  printf("3x3 convolution, %dx%d 24-bit, best of %d runs (ms; ratio ours/peer)\n", kW, kH, kRuns);
  printf("  %-10s %9s %9s %7s %9s %7s\n", "kernel", "igfilter", "Pillow", "ratio", "libvips", "ratio");
  bool ok = peer_rc == 0;
  for (int k = 0; k < 2; ++k) {
    printf("  %-10s %9.2f %9.2f %6.2fx", kKernels[k].name, ours[k], pillow[k],
           pillow[k] > 0 ? ours[k] / pillow[k] : 0.0);
    if (vips[k] > 0)
      printf(" %9.2f %6.2fx\n", vips[k], ours[k] / vips[k]);
    else
      printf(" %9s\n", "-");
    // Pillow's time is required, libvips' is optional. With Pillow at 10 ms and libvips at 5, ours
    // passes at 4 ms and fails at 6.
    ok = ok && pillow[k] > 0 && ours[k] <= 0.5 * pillow[k] && (vips[k] <= 0 || ours[k] <= vips[k]);
  }
  const std::string input = std::to_string(kW) + "x" + std::to_string(kH) + " synthetic";
  for (int k = 0; k < 2; ++k) {
    const std::string job = std::string("igfilter 3x3 ") + kKernels[k].name;
    bench::row(job.c_str(), input.c_str(), "Pillow", ours[k], pillow[k]);
    bench::row(job.c_str(), input.c_str(), "vips 1t", ours[k], vips[k]);
  }
  if (peer_rc != 0) fprintf(stderr, "bench_filter: the peer did not run (python3-pil)\n");
  printf("  targets (at most 0.5x Pillow, at most 1.0x libvips on one thread): %s\n",
         ok ? "met" : "NOT met");
  // A missed target or an absent peer still exits with 0; only the earlier returns give 1.
  return 0;
}
