// Small helpers over image records: geometry of outputs, checks of records from outside,
// allocation through the caller's allocator, type names.
#pragma once
#include <stdint.h>
#include <string.h>

#include "vyrimgu/image.h"
#include "vyrimgu/result.h"

// Free flags: 4 when the size, as a signed number, is negative.
inline uint32_t img_free_flags(int32_t size) { return size < 0 ? 4u : 0u; }

inline void* img_alloc(img_allocator* a, int64_t size, uint32_t flags = IMG_AF_RECORD) {
  if (size < 0 || size > INT32_MAX) return nullptr;
  return a->alloc(a, static_cast<int32_t>(size), flags);
}
inline void img_free(img_allocator* a, void* block, int32_t size) {
  if (block) a->free(a, block, size, img_free_flags(size));
}

// Bytes of a colormap block of n entries.
inline int32_t img_cmap_bytes(int32_t n) { return static_cast<int32_t>(int64_t{n} * 6); }

// Bytes per line of a row packed to the byte.
inline int64_t img_row_bytes(int64_t width, int64_t depth) { return (width * depth + 7) / 8; }

// Geometry of an output made by the module. Refuses (IMG_E_BADOPT, with a log line naming
// the operation) a width or height below 1 or past the record's 16-bit fields, and a data
// length past 2^31 - 1.
int32_t img_out_geometry(const char* op, int64_t width, int64_t height, int64_t depth,
                         int32_t* bytes_line, int32_t* data_length);

// Checks that a record's data can be read as it claims: data present, bytes per line able
// to hold the width's pixels, data length covering every row. Logs what is wrong and gives
// IMG_E_BADDATA otherwise.
int32_t img_check_data(const char* op, const img_record* img);

// The colour of colormap entry i; an index at or past the colormap's length reads as black
// (a negative length holds no entries).
inline cmap_entry img_cmap_at(const img_record* img, uint32_t i) {
  if (img->cmap && img->cmap_length > 0 && i < static_cast<uint32_t>(img->cmap_length))
    return img->cmap[i];
  return cmap_entry{0, 0, 0};
}

// "CMAP", "RGBA", "GRAY" or "UNKNOWN".
const char* img_type_name(int32_t type);

// Transparent colormap index of an image, or -1.
inline int32_t img_transparent_index(const img_record* img) {
  if (img->aux && (img->aux->transp_flags & 2u)) return img->aux->transp_index;
  return -1;
}
