// The colours an image uses: the byte values of the first `width` bytes of each of its
// rows, one byte a pixel, as 256 flags and their number. Only bytes inside the image's
// data are looked at; an image without a colormap or without data uses no colours.
#pragma once
#include <stdint.h>

#include "vyrimgu/image.h"

struct color_usage {
  bool used[256];
  int32_t count;
};

void color_usage_of(const img_record* img, color_usage* out);
