// Image records whose data and colormap live in the test, not in the module's allocator:
// records from outside that the module only reads, inconsistent fields included.
#pragma once
#include <stdint.h>
#include <string.h>

#include <vector>

#include "vyrimgu/image.h"

struct plain_image {
  img_record rec{};
  std::vector<uint8_t> data;
  std::vector<cmap_entry> cmap;

  plain_image(int type, int depth, int width, int height) {
    rec.type = static_cast<int16_t>(type);
    rec.depth = static_cast<uint8_t>(depth);
    rec.width = static_cast<int16_t>(width);
    rec.height = static_cast<int16_t>(height);
    rec.bytes_line = static_cast<int16_t>((width * depth + 7) / 8);
    if (type == IMG_RGBA) {
      rec.r_depth = rec.g_depth = rec.b_depth = 8;
      rec.a_depth = depth == 32 ? 8 : 0;
    }
    data.assign(static_cast<size_t>(rec.bytes_line) * static_cast<size_t>(height), 0);
    sync();
  }
  // Points the record at the vectors (after either changed size).
  void sync() {
    rec.data = data.empty() ? nullptr : data.data();
    rec.data_length = static_cast<int32_t>(data.size());
    rec.cmap = cmap.empty() ? nullptr : cmap.data();
    rec.cmap_length = static_cast<int32_t>(cmap.size());
  }
  void fill(uint8_t seed) {
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
  }
  uint8_t* row(int y) { return data.data() + static_cast<size_t>(y) * rec.bytes_line; }
  operator img_record*() { return &rec; }
};
