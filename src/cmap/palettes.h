// The fixed palettes of the standard colormaps: the built-in palette of 129 colours (shared
// with the merges, which use it at full intensity), the 192 colours of "COLORMIX_192" and
// the 16 of "COLORMIX_CGA".
#pragma once
#include <stdint.h>

#include "vyrimgu/image.h"

constexpr int32_t kBuiltinCount = 129;
constexpr int32_t kColormix192Count = 192;
constexpr int32_t kCgaCount = 16;

// The built-in palette, intensities as they are (65535 for full).
const cmap_entry* builtin_palette();

// Fill a colormap of the stated count.
void fill_builtin_cleared(cmap_entry* out);  // low byte of every intensity cleared
void fill_colormix192(cmap_entry* out);
void fill_cga(cmap_entry* out);
