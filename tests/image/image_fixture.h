// Images for the image-model tests: records built through the checking allocator with
// recognisable contents, and snapshots that show whether a record or its blocks changed.
#pragma once
#include <stdint.h>
#include <string.h>

#include <vector>

#include "support/check_alloc.h"
#include "vyrimgu/image.h"

struct image_spec {
  int16_t width = 4, height = 3;
  uint8_t depth = 8;
  int16_t type = IMG_CMAP;
  int16_t bytes_line = 0;  // 0: packed to the byte
  int32_t cmap_length = 0;
  bool aux = false;
};

// A record with every block from `a`; data byte i is (i * 7 + 3), colormap entry i is
// (i, 2i, 3i) scaled, the reserved bytes and resolution are set so copies can be checked.
img_record* make_image(check_alloc& a, const image_spec& s);

// Everything a record owns, by value.
struct image_snapshot {
  std::vector<uint8_t> record, data, cmap, aux;
  bool operator==(const image_snapshot&) const = default;
};
image_snapshot snapshot(const img_record* img);

// Frees a record made by make_image (or any record whose blocks came from `a`).
void free_image(check_alloc& a, img_record* img);

struct test_host;
// Makes `th` record every host_display_release call (the record and its display word).
struct display_releases {
  struct call {
    img_record* image;
    uint32_t display;
  };
  static std::vector<call> calls;
  static void attach(test_host& th);
};
