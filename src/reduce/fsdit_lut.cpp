// fsdit_lut: the table-driven error diffusion igdither uses for flags 0x80, 0x100 and 0x200.
// The nearest-colour search is replaced by an 8 x 8 x 8 grid of the target colours nearest to
// each cell's centre (with 0x80 refined by a short chain walk); 0x200 spreads half of the
// error right and half below; 0x400 keeps the image's own colormap when every colour of it is
// among the targets, or else shrinks the result colormap to the colours used.
#include <string.h>

#include "image/record.h"
#include "module/bridge.h"
#include "reduce/diffuse.h"
#include "reduce/pixels.h"
#include "image/scratch.h"

namespace {

enum : uint32_t {
  LUT_REFINED = 0x80,
  LUT_FS = 0x100,
  LUT_HALF = 0x200,
  LUT_OWN = 0x400,
};

constexpr int kCells = 512;

inline int cell_of(int r, int g, int b) { return (r >> 5) * 64 + (g >> 5) * 8 + (b >> 5); }

inline int dist(const target_colors& t, int k, int R, int G, int B) {
  const int dr = R - t.r[k], dg = G - t.g[k], db = B - t.b[k];
  return dr * dr + dg * dg + db * db;
}

// With 0x400 on a colour-mapped image: when every source entry has a target entry with the
// same high bytes, the pixels keep their indices and the result is the source's colormap.
// Returns 1 when the shortcut was taken, 0 when not, or a failure code.
int32_t own_colormap(img_allocator* alloc, const pix_view& v, uint8_t* indices, int32_t n,
                     const cmap_entry* cmap, int32_t* result_count, cmap_entry** result_cmap) {
  if (!pix_is_cmap8(v) || !v.cmap || v.cmap_length < 1 || n < v.cmap_length) return 0;
  for (int i = 0; i < v.cmap_length; ++i) {
    const cmap_entry& s = v.cmap[i];
    bool found = false;
    for (int k = 0; k < n && !found; ++k)
      found = (s.red >> 8) == (cmap[k].red >> 8) && (s.green >> 8) == (cmap[k].green >> 8) &&
              (s.blue >> 8) == (cmap[k].blue >> 8);
    if (!found) return 0;
  }
  const int64_t bytes = int64_t{v.cmap_length} * 6;
  auto* copy = static_cast<cmap_entry*>(img_alloc(alloc, bytes));
  if (!copy) return IMG_E_NOMEM;
  memcpy(copy, v.cmap, static_cast<size_t>(bytes));
  const int64_t w = v.width > 0 ? v.width : 0;
  if (v.stride == w) {
    if (w * v.height > 0) memcpy(indices, v.data, static_cast<size_t>(w * v.height));
  } else {
    for (int y = 0; y < v.height; ++y)
      memcpy(indices + y * w, v.data + y * v.stride, static_cast<size_t>(w));
  }
  *result_cmap = copy;
  *result_count = v.cmap_length;
  return 1;
}

// The grid entry of every cell: the target nearest to the cell's centre, the lowest index
// winning a tie.
void fill_grid(const target_colors& t, int32_t n, int32_t* grid) {
  for (int a = 0; a < 8; ++a)
    for (int b = 0; b < 8; ++b)
      for (int c = 0; c < 8; ++c) {
        const int R = a * 32 + 16, G = b * 32 + 16, B = c * 32 + 16;
        int best = 0x30000, k = 0;
        for (int i = 0; i < n; ++i) {
          const int d = dist(t, i, R, G, B);
          if (d < best) {
            best = d;
            k = i;
            if (d == 0) break;
          }
        }
        grid[a * 64 + b * 8 + c] = k;
      }
}

// Chains for refined look-up: a target lying in a cell whose grid entry h is another colour
// marks the cell and joins h's chain right after h.
void build_chains(const target_colors& t, int32_t n, const int32_t* grid, int16_t* link,
                  uint8_t* marked) {
  for (int i = 0; i < 256; ++i) link[i] = -1;
  for (int i = 0; i < n; ++i) {
    const int cell = cell_of(t.r[i], t.g[i], t.b[i]);
    const int h = grid[cell];
    if (h == i) continue;
    marked[cell] = 1;
    link[i] = link[h];
    link[h] = static_cast<int16_t>(i);
  }
}

}  // namespace

int32_t fsdit_lut(img_allocator* alloc, img_record* image, uint8_t* indices, int32_t n,
                  const cmap_entry* cmap, int32_t* result_count, cmap_entry** result_cmap,
                  uint32_t flags) {
  int32_t rc = fsdit_check(image, indices, n, cmap);
  if (rc != IMG_OK) return rc;
  const uint32_t modes = flags & (LUT_REFINED | LUT_FS | LUT_HALF);
  if (modes != LUT_REFINED && modes != LUT_FS && modes != LUT_HALF) flags = LUT_HALF;
  const pix_view v = pix_view_of(image);

  if (flags & LUT_OWN) {
    rc = own_colormap(alloc, v, indices, n, cmap, result_count, result_cmap);
    if (rc == 1) return IMG_OK;
    if (rc != 0) return rc;
  }

  scratch_blocks scratch(alloc);
  const int64_t row_bytes = error_row_bytes(v);
  auto* row_a = scratch.take<int16_t>(row_bytes);
  auto* row_b = scratch.take<int16_t>(row_bytes);
  if (!row_a || !row_b) return IMG_E_NOMEM;

  target_colors t;
  target_colors_fill(&t, n, cmap);
  int32_t grid[kCells];
  fill_grid(t, n, grid);
  int16_t link[256];
  uint8_t marked[kCells] = {};
  const bool refined = flags & LUT_REFINED;
  if (refined) build_chains(t, n, grid, link, marked);

  auto choose = [&](int R, int G, int B) {
    const int cell = cell_of(R, G, B);
    int k = grid[cell];
    if (!refined || !marked[cell]) return k;
    int best = 0x30000, choice = k;
    for (int i = k; i >= 0; i = link[i]) {
      const int d = dist(t, i, R, G, B);
      if (d < best) {
        best = d;
        choice = i;
        if (d == 0) break;
      }
    }
    return choice;
  };

  // Compaction: each target gets a new number at its first use.
  const bool compact = flags & LUT_OWN;
  int32_t renumber[256];
  int32_t order[256];
  int used = 0;
  for (int i = 0; i < 256; ++i) renumber[i] = -1;
  auto emit = [&](int k) {
    if (!compact) return static_cast<uint8_t>(k);
    if (renumber[k] < 0) {
      order[used] = k;
      renumber[k] = used++;
    }
    return static_cast<uint8_t>(renumber[k]);
  };

  if (flags & LUT_HALF)
    diffuse_rows<KERNEL_HALF>(v, indices, row_a, row_b, t, choose, emit);
  else
    diffuse_rows<KERNEL_FS>(v, indices, row_a, row_b, t, choose, emit);

  if (compact && used > 0) {
    auto* out = static_cast<cmap_entry*>(img_alloc(alloc, int64_t{used} * 6));
    if (!out) return IMG_E_NOMEM;
    for (int m = 0; m < used; ++m) out[m] = cmap[order[m]];
    *result_cmap = out;
    *result_count = used;
  }
  return IMG_OK;
}
