// Colour usage of colour-mapped images.
#include "diag/color_usage.h"

#include <string.h>

// Marks each byte value on first sight and counts it then, so the count equals the number of set
// flags.
void color_usage_of(const img_record* img, color_usage* out) {
  memset(out, 0, sizeof *out);
  if (!img->cmap || !img->data || img->data_length <= 0) return;
  const int64_t length = img->data_length;
  for (int64_t y = 0; y < img->height; ++y) {
    const int64_t row = y * img->bytes_line;
    if (row < 0 || row >= length) break;
    // A row that runs past the data is cut: its bytes up to the end still count.
    const int64_t end = row + img->width < length ? row + img->width : length;
    for (int64_t i = row; i < end; ++i) {
      const uint8_t v = img->data[i];
      if (!out->used[v]) {
        out->used[v] = true;
        ++out->count;
      }
    }
  }
}
