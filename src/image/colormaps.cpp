// Small colormap builders: a grey ramp, a colour cube, a copy of a colormap and the copy of
// an image's colormap. Every colormap is one block of entries from the caller's allocator.
#include <string.h>

#include "image/record.h"
#include "module/bridge.h"
#include "vyrimgu/vector.h"

namespace {

// Builds colormaps by calculation or by copying. The entry points share one order: outputs_given
// clears the outputs, the arguments are checked, the block is allocated and filled, and the
// outputs are set last, so a failure after the first step leaves a null colormap and a count of 0.
// The limit of 256 entries binds the ramp and the cube, not the two copies.
constexpr int32_t kMaxEntries = 256;

// Level k of a channel with `count` levels spread evenly from 0 to full intensity.
inline uint16_t level(int32_t count, int32_t k) {
  // A count below 2 is taken as 2 to avoid a division by zero. Four levels give a step of 21845
  // and the values 0, 21845, 43690 and 65535.
  const int32_t step = 65536 / ((count < 2 ? 2 : count) - 1);
  const int64_t v = int64_t{k} * step;
  // With two levels the step is 65536, so level 1 would wrap to 0 in 16 bits without this cap.
  return static_cast<uint16_t>(v > 65535 ? 65535 : v);
}

// If either pointer is missing, the other output is left untouched.
bool outputs_given(const char* op, cmap_entry** out_cmap, int32_t* out_count) {
  if (out_cmap && out_count) {
    *out_cmap = nullptr;
    *out_count = 0;
    return true;
  }
  host_log("%1z%s: the colormap and count arguments are required", op);
  return false;
}

// The size is worked out in 64 bits, so a large entry count does not overflow when multiplied by
// 6.
cmap_entry* alloc_entries(img_allocator* alloc, int32_t n) {
  return static_cast<cmap_entry*>(img_alloc(alloc, int64_t{n} * 6));
}

}  // namespace

extern "C" int32_t iggraycmap(img_allocator* alloc, cmap_entry** out_cmap, int32_t* out_count,
                              int32_t n) {
  if (!outputs_given("iggraycmap", out_cmap, out_count)) return IMG_E_BADARG;
  // As an unsigned value a negative n becomes very large, so the one test below refuses it too.
  const uint32_t entries = static_cast<uint32_t>(n);
  if (entries > kMaxEntries) {
    host_log("%1ziggraycmap: a grey ramp of %u entries is more than 256", entries);
    return IMG_E_CMAPSIZE;
  }
  // A request for 0 entries gives a ramp of one black entry.
  const int32_t count = entries == 0 ? 1 : static_cast<int32_t>(entries);
  cmap_entry* cmap = alloc_entries(alloc, count);
  if (!cmap) return IMG_E_NOMEM;
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t v = level(count, i);
    cmap[i] = cmap_entry{v, v, v};
  }
  *out_cmap = cmap;
  *out_count = count;
  return IMG_OK;
}

extern "C" int32_t igcubecmap(img_allocator* alloc, cmap_entry** out_cmap, int32_t* out_count,
                              int32_t nr, int32_t ng, int32_t nb) {
  if (!outputs_given("igcubecmap", out_cmap, out_count)) return IMG_E_BADARG;
  int32_t n[3] = {nr, ng, nb};
  for (int32_t& c : n) {
    // A channel of 0 levels counts as one level and stays at 0 in the whole cube: 0 x 0 x 4 gives
    // four entries that differ only in blue.
    if (c == 0) c = 1;
  }
  const int64_t product = int64_t{n[0]} * n[1] * n[2];
  for (int32_t c : n) {
    // The product alone is not enough: -2 x -2 x 4 gives 16, which would pass.
    if (c < 0 || c > kMaxEntries || product > kMaxEntries) {
      host_log("%1zigcubecmap: a colour cube of %d x %d x %d levels does not fit 256 entries",
               nr, ng, nb);
      return IMG_E_CUBESIZE;
    }
  }
  cmap_entry* cmap = alloc_entries(alloc, static_cast<int32_t>(product));
  if (!cmap) return IMG_E_NOMEM;
  // Red varies slowest, blue fastest.
  cmap_entry* e = cmap;
  // The entry for (r, g, b) lands at index (r * n[1] + g) * n[2] + b; in a 6 x 6 x 6 cube (1, 2,
  // 3) is entry 51.
  for (int32_t r = 0; r < n[0]; ++r)
    for (int32_t g = 0; g < n[1]; ++g)
      for (int32_t b = 0; b < n[2]; ++b)
        *e++ = cmap_entry{level(n[0], r), level(n[1], g), level(n[2], b)};
  *out_cmap = cmap;
  *out_count = static_cast<int32_t>(product);
  return IMG_OK;
}

extern "C" int32_t igcpycmap(img_allocator* alloc, cmap_entry** out_cmap, int32_t* out_count,
                             const cmap_entry* src, int32_t n) {
  if (!outputs_given("igcpycmap", out_cmap, out_count)) return IMG_E_BADARG;
  if (n < 0) {
    host_log("%1zigcpycmap: a colormap of %d entries cannot be copied", n);
    return IMG_E_BADOPT;
  }
  // Tested before src, so a null source with no entries is a success.
  if (n == 0) return IMG_OK;  // nothing to copy: no colormap
  if (!src) {
    host_log("%1zigcpycmap: no colormap to copy");
    return IMG_E_BADCMAP;
  }
  cmap_entry* cmap = alloc_entries(alloc, n);
  if (!cmap) return IMG_E_NOMEM;
  memcpy(cmap, src, static_cast<size_t>(n) * 6);
  *out_cmap = cmap;
  *out_count = n;
  return IMG_OK;
}

extern "C" int32_t iggetcmap(img_allocator* alloc, img_record* image, cmap_entry** out_cmap,
                             int32_t* out_count) {
  if (!outputs_given("iggetcmap", out_cmap, out_count)) return IMG_E_BADARG;
  if (!image) {
    host_log("%1ziggetcmap: no image");
    return IMG_E_NULLIMG;
  }
  const int32_t n = image->cmap_length;
  if (n == 0) return IMG_OK;  // an image without colormap entries gives none
  // A positive count without a colormap is refused here, before the copy would read through the
  // null pointer.
  if (n < 0 || !image->cmap) {
    host_log("%1ziggetcmap: Colormap length %d does not match the image's colormap", n);
    return IMG_E_BADDATA;
  }
  cmap_entry* cmap = alloc_entries(alloc, n);
  if (!cmap) return IMG_E_NOMEM;
  memcpy(cmap, image->cmap, static_cast<size_t>(n) * 6);
  *out_cmap = cmap;
  *out_count = n;
  return IMG_OK;
}
