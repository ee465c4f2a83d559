// Fuzz target: an arbitrary image record (any type, any depth, true or lying geometry, any
// colormap) given to every operation of the vector that takes an image. Whatever the record
// claims, an operation either refuses it, leaving it as it was, or makes an output it can
// free; nothing is read or written outside a block, and nothing is left behind.
//
// Input: an operation byte, a type byte, a depth byte, width, height, a layout byte (bit 0-1
// the row length: packed, padded, one short, arbitrary; bit 2 data one row short; bit 3 in
// place; bit 4-5 the colormap: none, as the depth needs, short, arbitrary), a colormap length
// byte, eight parameter bytes, then the pixel bytes and the colormap's.
#include <string.h>

#include <string>
#include <vector>

#include "harness.h"
#include "operations.h"
#include "support/test_host.h"
#include "support/test_image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

struct image_maker {
  check_alloc& a;
  // A record as the input describes it; every block is exactly the size the record claims,
  // so igfree gives each back with the size it was taken with.
  img_record* make(fuzz_input& in, uint8_t type, uint8_t depth, uint8_t layout, uint8_t cmap_byte) {
    img_allocator* al = a.get();
    auto* img = static_cast<img_record*>(al->alloc(al, IMG_RECORD_SIZE, IMG_AF_RECORD));
    memset(img, 0, IMG_RECORD_SIZE);
    const int w = in.byte() % 18, h = in.byte() % 18;
    img->width = static_cast<int16_t>(w);
    img->height = static_cast<int16_t>(h);
    img->type = static_cast<int16_t>(type % 4 == 3 ? type : type % 4);
    img->depth = depth;
    if (img->type == IMG_RGBA) {
      img->r_depth = img->g_depth = img->b_depth = 8;
      img->a_depth = depth == 32 ? 8 : 0;
    }
    const int packed = static_cast<int>((int64_t{w} * depth + 7) / 8);
    int bpl = packed;
    switch (layout & 3) {
      case 1: bpl = packed + 3; break;
      case 2: bpl = packed - 1; break;
      case 3: bpl = in.byte() % 80; break;
    }
    img->bytes_line = static_cast<int16_t>(bpl);
    int64_t length = int64_t{bpl} * h;
    if ((layout & 4) && length > 0) length -= bpl > 0 ? bpl : 1;
    if (length < 0) length = 0;
    img->data_length = static_cast<int32_t>(length);
    if (length > 0) {
      img->data = static_cast<uint8_t*>(al->alloc(al, img->data_length, IMG_AF_RECORD));
      const std::string bytes = in.bytes(static_cast<size_t>(length));
      memcpy(img->data, bytes.data(), bytes.size());
    }
    int cmap = 0;
    switch ((layout >> 4) & 3) {
      case 1: cmap = depth <= 8 ? 1 << depth : 0; break;
      case 2: cmap = depth <= 8 ? (1 << depth) / 2 : 3; break;
      case 3: cmap = cmap_byte; break;
    }
    if (cmap > 0) {
      img->cmap_length = cmap;
      img->cmap = static_cast<cmap_entry*>(al->alloc(al, cmap * 6, IMG_AF_RECORD));
      const std::string bytes = in.bytes(static_cast<size_t>(cmap) * 6);
      memset(img->cmap, 0, static_cast<size_t>(cmap) * 6);
      memcpy(img->cmap, bytes.data(), bytes.size());
    }
    return img;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t op = in.byte(), type = in.byte(), depth = in.byte(), layout = in.byte(),
                cmap_byte = in.byte();
  op_params p{};
  for (uint8_t& b : p.b) b = in.byte();

  test_host th;
  check_alloc a;
  image_maker maker{a};
  img_record* src = maker.make(in, type, depth, layout, cmap_byte);
  fuzz_operation(a, src, op, p, (layout & 8) != 0);
  igfree(a, src);
  fuzz_check_clean(a, "blocks were left behind");
  return 0;
}
