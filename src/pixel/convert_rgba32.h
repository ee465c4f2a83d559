// The 32-bit RGBA to colour-mapped path of igconvert: an exact colormap when the image has
// at most 256 colours, else the quantizer; fully transparent pixels end on one colormap
// index, recorded in a new auxiliary block.
#pragma once
#include <stdint.h>

#include "vyrimgu/image.h"

// Writes one index byte per pixel into `indices` (rows `bytes_line` apart) and gives the
// new colormap, its count and the new auxiliary block (all the caller's on success; nothing
// is left allocated on failure). The source is only read.
int32_t convert_rgba32_to_cmap(img_allocator* alloc, const img_record* src, uint8_t* indices,
                               int32_t bytes_line, cmap_entry** cmap, int32_t* count,
                               img_aux** aux);
