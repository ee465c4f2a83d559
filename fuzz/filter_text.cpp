// Fuzz target: igfilter's filter text (kernel size, coefficients, divisor, bias, absolute
// switch, channel code), parsed alone and then applied to a small image of a chosen type.
//
// Input: an image byte (bits 0-1 the type and depth, bit 2 in place, bits 3-7 the width),
// a height byte, then the filter text.
#include <string.h>

#include "harness.h"
#include "pixel/filter_text.h"
#include "support/test_host.h"
#include "support/test_image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

struct form {
  int type, depth, cmap_length;
};
const form kForms[4] = {{IMG_CMAP, 8, 5}, {IMG_RGBA, 24, 0}, {IMG_RGBA, 32, 0}, {IMG_GRAY, 1, 0}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t shape = in.byte();
  const int height = in.byte() % 12 + 1;
  const int width = (shape >> 3) % 12 + 1;
  const bool in_place = (shape & 4) != 0;
  const form f = kForms[shape & 3];
  exact_text text(in.rest(), 1);

  test_host th;
  filter_def def;
  const int32_t prc = filter_parse(text.p, &def);
  fuzz_check(prc == 0 || prc == static_cast<int32_t>(IMG_E_BADFILTER) ||
                 prc == static_cast<int32_t>(IMG_E_DIVZERO),
             "the filter text gave an undocumented result");
  if (prc == 0)
    fuzz_check((def.k == 3 || def.k == 5 || def.k == 7) && def.divisor != 0,
               "an accepted filter has a bad kernel size or a zero divisor");

  check_alloc a;
  img_record* src = make_image(a, width, height, f.type, f.depth, 0, f.cmap_length);
  for (int32_t i = 0; i < src->data_length; ++i) src->data[i] = static_cast<uint8_t>(i * 37 + 11);
  for (int32_t i = 0; i < src->cmap_length; ++i)
    src->cmap[i] = {static_cast<uint16_t>(i * 9000), static_cast<uint16_t>(65535 - i * 7000),
                    static_cast<uint16_t>(i * 13000)};
  const image_snapshot before(src);
  img_record* out = nullptr;
  const int32_t rc = igfilter(a, src, in_place ? nullptr : &out, text.p);
  if (prc != 0) fuzz_check(rc == prc, "igfilter and the filter text disagree");
  if (rc == 0) {
    const img_record* r = in_place ? src : out;
    fuzz_check(r->type == IMG_RGBA && r->depth == 24 && r->width == width &&
                   r->height == height && r->bytes_line == width * 3 &&
                   r->data_length == height * width * 3 && !r->cmap,
               "the filtered image is not a 24-bit image of the source's size");
  }
  if (!in_place || rc != 0) fuzz_check(image_snapshot(src) == before, "the source changed");
  igfree(a, out);
  igfree(a, src);
  fuzz_check_clean(a, "igfilter left blocks behind");
  return 0;
}
