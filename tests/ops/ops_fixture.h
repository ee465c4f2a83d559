// The library's operations under test: a real host for the module's vector and the log, the
// checking allocator for every block, images made from byte buffers, and peers (Pillow,
// ImageMagick) run on files written for them.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_fixture.h"
#include "support/check_alloc.h"
#include "vyrops.h"

// Pixels as bytes: w x h, `ch` channels (1 grey, 3 RGB, 4 RGBA), rows packed.
struct pixels {
  int w = 0, h = 0, ch = 0;
  std::vector<uint8_t> px;
  uint8_t at(int x, int y, int c) const { return px[(size_t(y) * w + x) * ch + c]; }
};

class OpsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    env.vector = vector;
    env.host = vyr_host_tables(host);
  }
  void TearDown() override {
    EXPECT_TRUE(alloc.clean()) << alloc.report();
    HostTest::TearDown();
  }
  void free_image(img_record*& img) {
    if (img) reinterpret_cast<igfree_fn>(vector->slot[IMG_SLOT_IGFREE])(alloc, img);
    img = nullptr;
  }

  vyrops_env env{};
  check_alloc alloc;
};

// RGBA 24 (ch 3), RGBA 32 (ch 4) or CMAP 8 grey ramp (ch 1) records of the checking allocator.
img_record* record_of(check_alloc& a, const pixels& p);
// What a record shows, as RGBA bytes (colormap and transparent index resolved).
pixels rgba_of(const img_record* img);

// Test pictures.
pixels photo_like(int w, int h, int ch);    // smooth gradients, edges and fine texture
pixels zone_plate(int size);                // circular chirp, grey
pixels with_alpha(int w, int h);            // colour with alpha 0 .. 255 and holes

// Pillow's resize with a filter name ("BOX", "BILINEAR", "BICUBIC", "LANCZOS") or
// ImageMagick's (-filter NAME -resize WxH!) on the same pixels; empty when the peer failed.
pixels pillow_resize(const pixels& p, int w, int h, const std::string& filter);
pixels magick(const pixels& p, const std::string& args);

// Largest and mean absolute difference of two pictures of one shape (channels `ch` first).
struct difference {
  int max = 0;
  double mean = 0;
};
difference compare_pixels(const pixels& a, const pixels& b, int border = 0);

std::string temp_path(const std::string& name);
