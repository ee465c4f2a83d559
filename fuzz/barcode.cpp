// Fuzz target: the barcode decoders (igbarcode with its options, igcode39, igcode128) on
// arbitrary 1-bit images. The image is drawn from run widths, so that mutations keep bars
// and spaces for the decoders to measure, with single pixels flipped over it; or taken as raw
// bits. A decoder either refuses or gives a text block of exactly the length it reports,
// leaves the image as it was (but for the DEBUG option's crop) and leaves nothing behind.
//
// Input: a decoder byte, a height byte, a flags byte, a band byte (bit 0-1: whole image,
// margins from the next bytes, -1 far corner, reversed corners), four coordinate bytes, a
// layout byte (bit 0: raw bits), a run count, the runs (each a width, light first), then
// flipped pixels as (x, y) byte pairs or the raw bits.
#include <string.h>

#include <string>

#include "harness.h"
#include "support/test_host.h"
#include "support/test_image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

const char* const kOptions[] = {"CODE39", "CODE39X", "CODE128", "SKIPCODE39", "SKIPCODE128",
                                "DEBUGCODE39", "DEBUGCODE128", "EAN13", "", "code39"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t decoder = in.byte();
  const int height = in.byte() % 24 + 1;
  const uint32_t flags = in.byte();
  const uint8_t band = in.byte();
  uint8_t c[4];
  for (uint8_t& b : c) b = in.byte();
  const bool raw = (in.byte() & 1) != 0;
  const int runs = in.byte();

  // The row: runs of light (bit 1) and dark (bit 0) pixels, light first.
  std::string row;
  for (int i = 0; i < runs && row.size() < 2000; ++i)
    row.append(static_cast<size_t>(in.byte() % 16 + 1), (i % 2) ? '#' : '.');
  const int width = raw ? static_cast<int>(row.size() % 600) + 1
                        : static_cast<int>(row.empty() ? 1 : row.size());

  test_host th;
  check_alloc a;
  img_record* img = make_image(a, width, height, IMG_GRAY, 1);
  if (raw) {
    const std::string bits = in.bytes(static_cast<size_t>(img->data_length));
    memcpy(img->data, bits.data(), bits.size());
  } else {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        set_pixel(img, x, y, x < static_cast<int>(row.size()) && row[x] == '#' ? 0 : 1);
    while (in.left >= 2) {
      const int x = in.byte() * width / 256, y = in.byte() % height;
      set_pixel(img, x, y, get_pixel(img, x, y) ^ 1);
    }
  }
  const image_snapshot before(img);

  int32_t x1 = 0, y1 = 0, x2 = width - 1, y2 = height - 1;
  switch (band & 3) {
    case 1:
      x1 = c[0] % (width + 2) - 1;
      y1 = c[1] % (height + 2) - 1;
      x2 = width - 1 - c[2] % (width + 2) + 1;
      y2 = height - 1 - c[3] % (height + 2) + 1;
      break;
    case 2: x1 = c[0] % width; y1 = c[1] % height; x2 = y2 = -1; break;
    case 3: std::swap(x1, x2); std::swap(y1, y2); break;
  }

  char* text = nullptr;
  int32_t length = -7;
  int32_t rc;
  bool debug = false;
  const int k = decoder % 12;
  if (k < 10) {
    debug = strncmp(kOptions[k], "DEBUG", 5) == 0;
    rc = igbarcode(a, img, x1, y1, x2, y2, (decoder & 0x80) ? 1 : 0, kOptions[k], &text, &length,
                   flags);
  } else if (k == 10) {
    rc = igcode39(a, img, x1, y1, x2, y2, (decoder >> 4) & 1, &text, &length, flags);
  } else {
    rc = igcode128(a, img, x1, y1, x2, y2, (decoder >> 4) & 1, &text, &length, flags);
  }
  if (rc == 0 && text) {
    auto it = a.live.find(text);
    fuzz_check(it != a.live.end() && it->second.size == length && length > 0,
               "the text's block is not of the length given");
    a.pair.free(a, text, length, 0);
  } else if (rc == 0) {
    fuzz_check(length == 0, "no text but a length");
  } else {
    fuzz_check(length == 0 || length == -7, "a failure gave a length");
  }
  // DEBUG cuts the caller's 1-bit image to the band it read, found or not.
  if (!debug) fuzz_check(image_snapshot(img) == before, "the image changed");
  igfree(a, img);
  fuzz_check_clean(a, "blocks were left behind");
  return 0;
}
