// What the colour-reduction routines read of an image: a view with a 64-bit row stride, so
// the resize can hand them a true-colour working image wider than a record's 16-bit
// bytes-per-line field, and the source checks they share.
#pragma once
#include <stdint.h>

#include "vyrimgu/image.h"

struct pix_view {
  int32_t type;
  int32_t depth;
  int32_t width;
  int32_t height;
  int64_t stride;
  const uint8_t* data;
  const cmap_entry* cmap;
  int32_t cmap_length;
};

inline pix_view pix_view_of(const img_record* img) {
  return pix_view{img->type,       img->depth, img->width, img->height,
                  img->bytes_line, img->data,  img->cmap,  img->cmap_length};
}

inline bool pix_is_cmap8(const pix_view& v) { return v.type == IMG_CMAP && v.depth == 8; }

// Checks a record from outside before its rows are read (img_check_data, and a data length
// that is not negative). Logs what is wrong; IMG_E_BADDATA.
int32_t reduce_check_source(const char* op, const img_record* img);

// The arguments of the buffer routines: an image (IMG_E_NULLIMG) and an output buffer
// (IMG_E_BADARG). Logs what is missing.
int32_t reduce_check_args(const char* op, const img_record* img, const void* buffer);

// The quantizer on a view (igquantbuf without the record checks).
int32_t quantize_view(img_allocator* alloc, const pix_view& v, uint8_t* indices, int32_t* count,
                      cmap_entry** cmap);

// Floyd-Steinberg dithering onto a colormap on a view (igfsdit without the record checks).
int32_t fsdit_view(img_allocator* alloc, const pix_view& v, uint8_t* indices, int32_t n,
                   const cmap_entry* cmap);

// Black-and-white dithering on a view (igbwdit without the record checks).
int32_t bwdit_view(img_allocator* alloc, const pix_view& v, uint8_t* bits, uint32_t flags);

// The target-colormap, type and source checks of both dithers (IMG_E_BADCMAP, IMG_E_BADARG,
// IMG_E_BADDATA).
int32_t fsdit_check(const img_record* image, const uint8_t* indices, int32_t n,
                    const cmap_entry* cmap);

// The table-driven variant used by igdither for flags 0x80, 0x100 and 0x200.
int32_t fsdit_lut(img_allocator* alloc, img_record* image, uint8_t* indices, int32_t n,
                  const cmap_entry* cmap, int32_t* result_count, cmap_entry** result_cmap,
                  uint32_t flags);
