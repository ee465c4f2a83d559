// A host on a true-colour virtual display (8 x 16 cells) whose clipboard file lives in the
// fixture's temporary directory, with helpers for images and for running tools.
#pragma once
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include "host/places_fixture.h"

class HostFormatTest : public PlacesTest {
 protected:
  void configure(vyr_host_config& cfg) override {
    PlacesTest::configure(cfg);
    clip = root + "/clip/clipboard";
    cfg.display = display_setting();
    cfg.clipboard_file = clip.c_str();
    saved_cfg = cfg;
  }
  virtual const char* display_setting() { return "virtual:truecolor"; }
  void TearDown() override {
    if (host) {
      EXPECT_EQ(vyr_host_open_surfaces(host), 0);
    }
    PlacesTest::TearDown();
  }

  // A w x h RGB image of distinct, varied pixels in the host's allocator.
  img_record* rgb_image(int w, int h, int16_t dpi = 0) {
    img_allocator* a = alloc();
    auto* img = static_cast<img_record*>(a->alloc(a, sizeof(img_record), IMG_AF_RECORD));
    img->width = static_cast<int16_t>(w);
    img->height = static_cast<int16_t>(h);
    img->xdpi = img->ydpi = dpi;
    img->type = IMG_RGBA;
    img->depth = 24;
    img->r_depth = img->g_depth = img->b_depth = 8;
    img->bytes_line = static_cast<int16_t>(w * 3);
    img->data_length = w * h * 3;
    img->data = static_cast<uint8_t*>(a->alloc(a, img->data_length, IMG_AF_RECORD));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = img->data + y * img->bytes_line + x * 3;
        p[0] = static_cast<uint8_t>(x * 7 + y);
        p[1] = static_cast<uint8_t>(y * 11 + x * 3);
        p[2] = static_cast<uint8_t>((x ^ y) * 5);
      }
    return img;
  }
  // The RGB bytes of pixel rows of an image (24 or 32 bits), row padding left out.
  static std::string rgb_of(const img_record* img) {
    std::string out;
    const int n = img->depth / 8;
    for (int y = 0; y < img->height; ++y)
      for (int x = 0; x < img->width; ++x)
        out.append(reinterpret_cast<const char*>(img->data + y * img->bytes_line + x * n), 3);
    return out;
  }
  int32_t write(img_record* img, const std::string& name, const char* options) {
    return op<igwrite_fn>(IMG_SLOT_IGWRITE)(task(), img, alloc(), name.c_str(), options);
  }
  int32_t read(img_record** out, const std::string& name, const char* options) {
    return op<igread_fn>(IMG_SLOT_IGREAD)(task(), out, alloc(), name.c_str(), options);
  }
  void release(img_record* img) { op<igfree_fn>(IMG_SLOT_IGFREE)(alloc(), img); }
  // Runs a command; its standard output.
  static std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
  }

  std::string clip;
  vyr_host_config saved_cfg{};
};
