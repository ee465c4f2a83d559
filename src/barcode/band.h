// Band location: narrows a region of a 1-bit image (dark = bit 0) down to the band of bars.
#pragma once
#include <stdint.h>

#include "vyrimgu/image.h"

struct band_region {
  int32_t xlo, ylo, xhi, yhi;  // inclusive, inside the image
};

// Seeds on the darkest 8 x 8 block of the region, then moves the top to the first light row
// above it, the bottom to the first light row below it (when the band is more than 9 rows
// high) and the left side to 10 pixels before the first dark column. The right side stays.
// Pixels past the image's last row or column count as light.
band_region locate_band(const img_record* img, band_region r);
