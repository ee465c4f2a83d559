// Right-angle rotation and mirroring of a 4-megapixel 24-bit image beside one memcpy of the
// same bytes and beside Pillow's transpose, all in the same run. Targets: the quarter turn
// within 4 times the copy, the mirror within 2 times, and each faster than Pillow.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench_common.h"

namespace {

constexpr int kW = 2048, kH = 2048, kRuns = 15;

template <class F>
double best_ms(F&& f) {
  return bench::best_ms(kRuns, f);
}

}  // namespace

int main() {
  vyr_host* host = bench::open_host("bench_pixel");
  if (!host) return 1;
  img_vector* v = vyr_host_vector(host);
  img_allocator* alloc = vyr_host_allocator(host);
  auto rot90 = reinterpret_cast<igrot90_fn>(v->slot[IMG_SLOT_IGROT90]);
  auto flip = reinterpret_cast<igflip_fn>(v->slot[IMG_SLOT_IGFLIP]);
  auto freeimg = reinterpret_cast<igfree_fn>(v->slot[IMG_SLOT_IGFREE]);

  std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 3);
  uint32_t st = 0x9E3779B9u;
  for (auto& b : px) {
    st ^= st << 13;
    st ^= st >> 17;
    st ^= st << 5;
    b = static_cast<uint8_t>(st);
  }
  img_record img = bench::rgb24_record(px, kW, kH);

  // The copy goes into a fresh block each time, as the operations' outputs do.
  const double copy_ms = best_ms([&] {
    auto* dst = static_cast<uint8_t*>(alloc->alloc(alloc, img.data_length, 0x2002));
    memcpy(dst, px.data(), px.size());
    alloc->free(alloc, dst, img.data_length, 0);
  });
  int32_t rc = 0;
  const double rot_ms = best_ms([&] {
    img_record* out = nullptr;
    rc |= rot90(alloc, &img, &out, 90, 0);
    freeimg(alloc, out);
  });
  const double flip_ms = best_ms([&] {
    img_record* out = nullptr;
    rc |= flip(alloc, &img, &out, 0, 0);
    freeimg(alloc, out);
  });
  // A large image, whose rows no cache holds: the quarter turns both ways, in fresh blocks.
  constexpr int kBigW = 10240, kBigH = 6400, kBigRuns = 5;
  std::vector<uint8_t> big(static_cast<size_t>(kBigW) * kBigH * 3);
  for (size_t i = 0; i < big.size(); ++i) big[i] = px[i % px.size()] ^ static_cast<uint8_t>(i / px.size());
  img_record big_img = bench::rgb24_record(big, kBigW, kBigH);
  double big_ms[2];
  for (int k = 0; k < 2; ++k) {
    big_ms[k] = bench::best_ms(kBigRuns, [&] {
      img_record* out = nullptr;
      rc |= rot90(alloc, &big_img, &out, k ? 270 : 90, 0);
      freeimg(alloc, out);
    });
  }
  vyr_host_close(host);
  if (rc != 0) {
    fprintf(stderr, "bench_pixel: an operation failed (0x%08X)\n", static_cast<unsigned>(rc));
    return 1;
  }

  // The peer reads the same pixels from a file.
  bench::peer_files files;
  const std::string ppm = files.write_ppm("image.ppm", px, kW, kH);
  if (ppm.empty()) return 1;
  double peer_rot_ms = 0, peer_flip_ms = 0;
  const int peer_rc =
      bench::run_peer("pillow_pixel.py", ppm + " " + std::to_string(kRuns), [&](const char* line) {
        double ms;
        if (sscanf(line, "rotate %lf", &ms) == 1) peer_rot_ms = ms;
        if (sscanf(line, "mirror %lf", &ms) == 1) peer_flip_ms = ms;
      });

  printf("rotation and mirror, %dx%d 24-bit, best of %d runs\n", kW, kH, kRuns);
  printf("  %-36s %9s %9s %9s\n", "", "ms", "vs copy", "vs peer");
  auto row = [&](const char* what, double ms, double peer) {
    if (peer > 0)
      printf("  %-36s %9.3f %8.2fx %8.2fx\n", what, ms, ms / copy_ms, ms / peer);
    else
      printf("  %-36s %9.3f %8.2fx %9s\n", what, ms, ms / copy_ms, "");
  };
  row("memcpy of the image into a new block", copy_ms, 0);
  row("igrot90 90 degrees", rot_ms, peer_rot_ms);
  row("Pillow transpose ROTATE_270", peer_rot_ms, 0);
  printf("  %-36s %9.3f\n", "igrot90 90 degrees, 10240x6400", big_ms[0]);
  printf("  %-36s %9.3f\n", "igrot90 270 degrees, 10240x6400", big_ms[1]);
  row("igflip left to right", flip_ms, peer_flip_ms);
  row("Pillow transpose FLIP_LEFT_RIGHT", peer_flip_ms, 0);
  const std::string input = std::to_string(kW) + "x" + std::to_string(kH) + " synthetic";
  bench::row("igrot90 in memory", input.c_str(), "Pillow", rot_ms, peer_rot_ms);
  bench::row("igflip h in memory", input.c_str(), "Pillow", flip_ms, peer_flip_ms);
  if (peer_rc != 0 || peer_rot_ms == 0 || peer_flip_ms == 0) {
    fprintf(stderr, "bench_pixel: the Pillow peer did not run (python3-pil)\n");
    return 1;
  }
  const bool ok = rot_ms <= 4 * copy_ms && flip_ms <= 2 * copy_ms && rot_ms < peer_rot_ms &&
                  flip_ms < peer_flip_ms;
  printf("  targets (turn within 4x the copy, mirror within 2x, both faster than Pillow): %s\n",
         ok ? "met" : "NOT met");
  return 0;
}
