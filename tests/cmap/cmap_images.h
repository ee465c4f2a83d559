// Images and colours for the colormap tests: colour-mapped images of given colours, with or
// without a transparent index, and colours that the built-in palette does not hold.
#pragma once
#include <vector>

#include "support/test_image.h"
#include "vyrimgu/host.h"

// Colour i of a run of colours that the built-in palette does not hold (distinct high bytes).
inline cmap_entry odd_colour(int i) {
  return cmap_entry{static_cast<uint16_t>((2 * (i % 128) + 1) << 8),
                    static_cast<uint16_t>((2 * (i / 128) + 3) << 8), 0x0500};
}

inline std::vector<cmap_entry> odd_colours(int n) {
  std::vector<cmap_entry> v;
  for (int i = 0; i < n; ++i) v.push_back(odd_colour(i));
  return v;
}

// A 4 x 4 CMAP 8 image whose colormap holds `colours`; transparent index t (-1: an aux block
// without bit 2 set; -2: no aux block).
inline img_record* cmap_image(check_alloc& a, const std::vector<cmap_entry>& colours,
                              int t = -2) {
  img_record* img = make_image(a, 4, 4, IMG_CMAP, 8, 0, static_cast<int>(colours.size()));
  for (size_t i = 0; i < colours.size(); ++i) img->cmap[i] = colours[i];
  if (t != -2) {
    const int64_t calls = a.calls;
    img->aux = static_cast<img_aux*>(a.pair.alloc(&a.pair, 44, IMG_AF_RECORD));
    a.calls = calls;
    img->aux->transp_kind = t >= 0 ? 2 : 0;
    img->aux->transp_flags = t >= 0 ? 2u : 1u;
    img->aux->transp_index = t >= 0 ? t : 3;
  }
  return img;
}

inline bool same_colour(const cmap_entry& a, const cmap_entry& b) {
  return (a.red >> 8) == (b.red >> 8) && (a.green >> 8) == (b.green >> 8) &&
         (a.blue >> 8) == (b.blue >> 8);
}
inline bool operator==(const cmap_entry& a, const cmap_entry& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
