// The CALS type 1 raster module: a 2048-byte header of sixteen 128-byte text records, then
// the picture as one CCITT Group 4 image (white 0, the first pixel of a byte its top bit).
#pragma once
#include "format_module.h"

namespace cals {

constexpr int32_t kHeaderBytes = 2048;
constexpr int32_t kRecordBytes = 128;

// The Group 4 coder, libtiff's, driven through a TIFF made in memory. Decoding fills
// `rows` (height rows of (width + 7) / 8 bytes, 1 = black); encoding appends the coded
// bytes to `out` (a block of the allocator, *size bytes used).
int32_t g4_decode(img_allocator* a, const uint8_t* data, int64_t size, int32_t width,
                  int32_t height, uint8_t* rows);
int32_t g4_encode(img_allocator* a, const uint8_t* rows, int32_t width, int32_t height,
                  fm::block* out, int64_t* size);

}  // namespace cals

int32_t cals_query(loc_handle* h);
int32_t cals_read(img_record* img, img_allocator* a, loc_handle* h);
int32_t cals_write(img_record* img, loc_handle* h);
