// The image data of a plain PNG (8-bit samples, not interlaced) decoded in one piece by
// libdeflate rather than row by row through libpng and zlib: several times faster on the
// large flat pages that scanners and documents give. It is tried only where nothing can
// differ from libpng's reading: every IDAT chunk's CRC right, a zlib stream that declares
// the full window, ends with the chunks and gives exactly the rows, known row filters.
// Anything else, and it takes nothing from the stream: libpng then reads as it would have.
#pragma once
#include "format_module.h"
#include "stream_source.h"

namespace pngq {

// The unfiltered rows of an image whose first IDAT chunk's head (length and type, as libpng
// read it) is `head`: `height` rows of `row_bytes` bytes, `pixel` bytes a pixel, one after
// another in a block of the allocator (*rows, *length bytes, the caller frees it). False
// when the quick reading does not apply, or its memory (the whole image data at once)
// cannot be had; then nothing was taken from the stream, and libpng's reading row by row,
// which needs less, goes on.
bool read_rows(fm::source* src, img_allocator* a, const uint8_t head[8], int64_t row_bytes,
               int32_t height, int32_t pixel, uint8_t** rows, int32_t* length);

}  // namespace pngq
