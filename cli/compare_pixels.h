// vyrimg compare A B --metric ae|rmse|psnr|ssim [--fuzz P%]: what two images show, compared
// pixel by pixel through libvyrops whatever their storage.
#pragma once
#include <string>

#include "image_io.h"
#include "session.h"

namespace vyrimg {

struct pixel_compare_options {
  int metric = -1;   // VYROPS_AE .. VYROPS_SSIM; -1: the record comparison
  double fuzz = 0;   // 0..1
  std::string diff;  // the red-overlay difference image, "" for none
};

// Parses --metric NAME / --fuzz P% at the cursor into `o`; false when the word is neither.
class arg_cursor;
bool parse_pixel_compare(arg_cursor& args, pixel_compare_options& o);

// Prints the metric and the count of differing pixels; writes the difference image when
// asked. The exit status: 0 equal (within the fuzz), 1 different, else a failure's.
int compare_pixels(session& s, img_record* a, img_record* b, const std::string& name_a,
                   const std::string& name_b, const pixel_compare_options& o,
                   const io_options& io, bool quiet);

}  // namespace vyrimg
