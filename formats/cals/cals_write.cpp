// Writing CALS type 1: bilevel images (GRAY 1, or CMAP 1 whose two colours are told apart
// by their brightness) as a 2048-byte header and one Group 4 picture. The resolution goes
// to rdensty (200 when the image has none); the picture is stored upright ("000,270").
#include <stdio.h>

#include "cals_codec.h"

namespace {

// The header: one record of text per line, each padded with blanks to 128 bytes, and
// blank records to fill 2048 bytes.
void header(const img_record* img, uint8_t* out) {
  memset(out, ' ', cals::kHeaderBytes);
  int density = img->xdpi > 0 ? img->xdpi : img->ydpi > 0 ? img->ydpi : 200;
  if (density > 9999) density = 9999;
  char records[11][cals::kRecordBytes];
  snprintf(records[0], sizeof records[0], "srcdocid: NONE");
  snprintf(records[1], sizeof records[1], "dstdocid: NONE");
  snprintf(records[2], sizeof records[2], "txtfilid: NONE");
  snprintf(records[3], sizeof records[3], "figid: NONE");
  snprintf(records[4], sizeof records[4], "srcgph: NONE");
  snprintf(records[5], sizeof records[5], "docls: NONE");
  snprintf(records[6], sizeof records[6], "rtype: 1");
  snprintf(records[7], sizeof records[7], "rorient: 000,270");
  snprintf(records[8], sizeof records[8], "rpelcnt: %06d,%06d", img->width, img->height);
  snprintf(records[9], sizeof records[9], "rdensty: %04d", density);
  snprintf(records[10], sizeof records[10], "notes: NONE");
  for (int i = 0; i < 11; ++i)
    memcpy(out + i * cals::kRecordBytes, records[i], strlen(records[i]));
}

}  // namespace

int32_t cals_write(img_record* img, loc_handle* h) {
  int32_t rc = fm::check_image(img);
  if (rc) return rc;
  const bool gray = img->type == IMG_GRAY && img->depth == 1;
  const bool cmap = img->type == IMG_CMAP && img->depth == 1;
  if (!gray && !cmap) {
    fm::log("%1zCALS holds black and white pictures only: reduce the image to 1 bit first "
            "(type %d at depth %d given).", img->type, img->depth);
    return IMG_E_UNSUPPORTED;
  }
  // Which stored bit value is black in the picture (1 there); a missing entry reads black.
  bool black[2] = {true, false};
  if (cmap) {
    for (int v = 0; v < 2; ++v) {
      const cmap_entry e = v < img->cmap_length ? img->cmap[v] : cmap_entry{0, 0, 0};
      black[v] = int64_t{e.red} * 299 + int64_t{e.green} * 587 + int64_t{e.blue} * 114 <
                 int64_t{32768} * 1000;
    }
  }
  img_allocator* a = h->allocator;
  const int32_t row = (img->width + 7) / 8;
  fm::block rows(a), coded(a);
  if (!rows.take(int64_t{row} * img->height)) {
    fm::log("%1zThere is not enough memory to write the CALS image.");
    return IMG_E_NOMEM;
  }
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t* in = img->data + int64_t{y} * img->bytes_line;
    uint8_t* out = rows.data + int64_t{y} * row;
    for (int32_t i = 0; i < row; ++i) {
      const uint8_t v = in[i];
      // Each bit becomes 1 where its value stands for black.
      out[i] = static_cast<uint8_t>((black[1] ? v : 0) | (black[0] ? ~v : 0));
    }
    if (img->width % 8) out[row - 1] &= static_cast<uint8_t>(0xFF << (8 - img->width % 8));
  }
  int64_t size = 0;
  rc = cals::g4_encode(a, rows.data, img->width, img->height, &coded, &size);
  if (rc) {
    fm::log(rc == IMG_E_NOMEM ? "%1zThere is not enough memory to write the CALS image."
                              : "%1zThe CALS picture cannot be coded.");
    return rc;
  }
  rows.reset();
  fm::writer out(h);
  uint8_t head[cals::kHeaderBytes];
  header(img, head);
  out.put(head, sizeof head);
  out.put(coded.data, size);
  return out.flush();
}
