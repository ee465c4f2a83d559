// Images for the image-model tests: the shared test images with recognisable contents in
// every block they own, and a record of the host's display releases.
#pragma once
#include <stdint.h>

#include <vector>

#include "support/test_image.h"

struct image_shape {
  int16_t width = 4, height = 3;
  uint8_t depth = 8;
  int16_t type = IMG_CMAP;
  int16_t bytes_line = 0;  // 0: packed to the byte
  int32_t cmap_length = 0;
  bool aux = false;
};

// A record with every block from `a`: data byte i is (i * 7 + 3), colormap entries differ,
// the resolution and some reserved bytes are set so copies can be checked, and with `aux`
// an auxiliary block naming GIF with transparent index 5.
img_record* make_filled(check_alloc& a, const image_shape& s);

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
