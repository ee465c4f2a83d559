// igshade: two looks for pictures of buttons and icons, made in place on an 8-bit
// colour-mapped image. The greyed look of a disabled control turns dark parts grey with a
// white highlight one pixel down and to the right, the rest taking the background colour;
// the stipple paints four of every five pixels, counted across row ends, with the darkest
// colour.
#include <string.h>

#include "image/record.h"
#include "module/bridge.h"
#include "pixel/pixels.h"
#include "vyrimgu/vector.h"

namespace {

enum { SHADE_STIPPLE = 1, SHADE_GREYED = 2 };

constexpr uint16_t kDark = 49152;  // an intensity at or below this is dark

int32_t greyed(img_allocator* alloc, img_record* img) {
  auto* cmap = static_cast<cmap_entry*>(img_alloc(alloc, 3 * 6));
  if (!cmap) return IMG_E_NOMEM;
  const int64_t w = img->width, h = img->height, bpl = img->bytes_line;
  // The background is the pixel at column 1 of row 1; a smaller image takes its first pixel.
  uint8_t b = 0;
  if (w >= 2 && h >= 2) b = img->data[bpl + 1];
  else if (w >= 1 && h >= 1) b = img->data[0];
  cmap[0] = cmap_entry{65535, 65535, 65535};
  cmap[1] = cmap_entry{32768, 32768, 32768};
  cmap[2] = img_cmap_at(img, b);
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* row = img->data + y * bpl;
    for (int64_t x = 0; x < w; ++x) {
      const uint8_t v = row[x];
      const cmap_entry c = img_cmap_at(img, v);
      if (v != b && (c.red <= kDark || c.green <= kDark || c.blue <= kDark)) {
        row[x] = 1;
      } else if (y > 0 && x > 0 && row[x - 1 - bpl] == 1) {
        row[x] = 0;
      } else {
        row[x] = 2;
      }
    }
  }
  img_free(alloc, img->cmap, img->cmap_length * 6);
  img->cmap = cmap;
  img->cmap_length = 3;
  return IMG_OK;
}

int32_t stipple(img_allocator* alloc, img_record* img) {
  const int32_t n = img->cmap ? img->cmap_length : 0;
  int32_t best = 768, index = 0;
  bool black = false;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t sum = img->cmap[i].red + img->cmap[i].green + img->cmap[i].blue;
    if (sum < best) {
      best = sum;
      index = i;
    }
    if (sum == 0) {
      black = true;
      break;
    }
  }
  if (!black && n < 256) {
    auto* cmap = static_cast<cmap_entry*>(img_alloc(alloc, int64_t{n + 1} * 6));
    if (!cmap) return IMG_E_NOMEM;
    if (n > 0) memcpy(cmap, img->cmap, static_cast<size_t>(n) * 6);
    cmap[n] = cmap_entry{0, 0, 0};
    img_free(alloc, img->cmap, img->cmap_length * 6);
    img->cmap = cmap;
    img->cmap_length = n + 1;
    index = n;
  }
  int counter = 0;
  for (int64_t y = 0; y < img->height; ++y) {
    uint8_t* row = img->data + y * img->bytes_line;
    for (int64_t x = 0; x < img->width; ++x) {
      if (counter < 4) {
        row[x] = static_cast<uint8_t>(index);
        ++counter;
      } else {
        counter = 0;
      }
    }
  }
  return IMG_OK;
}

}  // namespace

extern "C" int32_t igshade(img_allocator* alloc, img_record* image, img_record** out,
                           uint32_t flags) {
  if (!image) return px_no_image("igshade");
  if (!out || *out != image) {
    host_log("%1zigshade works only in place: the output must be the image itself");
    return IMG_E_BADARG;
  }
  if (image->type != IMG_CMAP) return IMG_OK;
  if (!(flags & (SHADE_GREYED | SHADE_STIPPLE))) {
    host_log("%1zigshade: flags 0x%X select neither the greyed look (2) nor the stipple (1)",
             flags);
    return IMG_E_BADOPT;
  }
  if (image->depth != 8) {
    host_log("%-3zImage type and depth not currently supported.");
    return IMG_E_UNSUPPORTED;
  }
  const int32_t rc = img_check_data("igshade", image);
  if (rc != IMG_OK) return rc;
  // The colormap is rebuilt from its entries; a negative count holds none and says nothing
  // of the block's size.
  if (image->cmap_length < 0) {
    host_log("%1zigshade: Colormap length %d is negative", image->cmap_length);
    return IMG_E_BADDATA;
  }
  if (flags & SHADE_GREYED) return greyed(alloc, image);
  return stipple(alloc, image);
}
