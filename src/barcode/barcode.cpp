// igbarcode: reads one linear barcode from a region of an image. The image is made black and
// white when it is not already, the region is narrowed to the band of bars, and the band goes
// to the Code 39 or the Code 128 decoder named in the options.
#include <string.h>

#include "barcode/band.h"
#include "image/record.h"
#include "module/bridge.h"
#include "vyrimgu/vector.h"

namespace {

constexpr int kTypeField = 16;
constexpr uint32_t kFlagExtended = 2;

enum class code_type { unknown, code39, code39x, code128 };

// Copies the type name into its 16-character blank-padded field, upper-cased by the host.
code_type parse_type(const char* name, char (&field)[kTypeField + 1]) {
  const size_t len = strnlen(name, kTypeField);
  memset(field, ' ', kTypeField);
  memcpy(field, name, len);
  field[kTypeField] = '\0';
  host_upcase(field, kTypeField);
  if (memcmp(field, "CODE39          ", kTypeField) == 0) return code_type::code39;
  if (memcmp(field, "CODE39X         ", kTypeField) == 0) return code_type::code39x;
  if (memcmp(field, "CODE128         ", kTypeField) == 0) return code_type::code128;
  return code_type::unknown;
}

}  // namespace

extern "C" int32_t igbarcode(img_allocator* alloc, img_record* src, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2, int32_t mode, const char* options,
                             char** text_out, int32_t* length_out, uint32_t flags) {
  if (length_out) *length_out = 0;
  if (!src) return IMG_E_NULLIMG;
  if (!text_out || !length_out) {
    host_log("%1zigbarcode: no place for the decoded text");
    return IMG_E_BADARG;
  }
  // x2 = -1 and y2 = -1 leave the same margin on the far side as on the near side.
  const int64_t w = src->width, h = src->height;
  const int64_t ex2 = x2 == -1 ? w - 1 - x1 : x2, ey2 = y2 == -1 ? h - 1 - y1 : y2;
  const int64_t xlo = x1 < ex2 ? x1 : ex2, xhi = x1 < ex2 ? ex2 : x1;
  const int64_t ylo = y1 < ey2 ? y1 : ey2, yhi = y1 < ey2 ? ey2 : y1;
  if (xlo < 0 || ylo < 0 || xhi > w - 1 || yhi > h - 1) {
    host_log("%1zigbarcode: region %lld,%lld to %lld,%lld is not inside the %dx%d image",
             static_cast<long long>(xlo), static_cast<long long>(ylo),
             static_cast<long long>(xhi), static_cast<long long>(yhi), src->width, src->height);
    return IMG_E_BADOPT;
  }

  // The working image: a 1-bit GRAY source as it is, anything else through a threshold.
  img_record* work = src;
  img_record* temp = nullptr;
  if (src->type == IMG_GRAY) {
    if (src->depth != 1) {
      host_log("%1zigbarcode: a GRAY image of depth %d cannot be read; only depth 1",
               src->depth);
      return IMG_E_UNSUPPORTED;
    }
    if (const int32_t rc = img_check_data("igbarcode", src); rc != IMG_OK) return rc;
  } else {
    if (const int32_t rc = igbilevel(alloc, src, &temp, 0, 0); rc != IMG_OK) return rc;
    work = temp;
  }

  const char* name = options ? options : "";
  bool locate = true, debug = false;
  if (strncmp(name, "SKIP", 4) == 0) {
    name += 4;
    locate = false;
  } else if (strncmp(name, "DEBUG", 5) == 0) {
    name += 5;
    debug = true;
  }
  char field[kTypeField + 1];
  const code_type type = parse_type(name, field);

  band_region band{static_cast<int32_t>(xlo), static_cast<int32_t>(ylo),
                   static_cast<int32_t>(xhi), static_cast<int32_t>(yhi)};
  if (locate) band = locate_band(work, band);

  int32_t rc;
  bool decoded = false;
  if (mode != 0) {
    host_log("%1zigbarcode: mode %d is not available; only mode 0", mode);
    rc = IMG_E_NOTAVAIL;
  } else if (type == code_type::unknown) {
    int shown = kTypeField;
    while (shown > 0 && field[shown - 1] == ' ') --shown;
    host_log("%1zigbarcode: barcode type \"%.*s\" is not available (CODE39, CODE39X, CODE128)",
             shown, field);
    rc = IMG_E_NOTAVAIL;
  } else if (type == code_type::code128) {
    rc = igcode128(alloc, work, band.xlo, band.ylo, band.xhi, band.yhi, 1, text_out, length_out,
                   flags);
    decoded = true;
  } else {
    const uint32_t f = type == code_type::code39x ? flags | kFlagExtended : flags;
    rc = igcode39(alloc, work, band.xlo, band.ylo, band.xhi, band.yhi, 1, text_out, length_out, f);
    decoded = true;
  }

  // Debugging: the working image (for a GRAY source, the caller's) is cut to the band that
  // was read, whether or not a code was found there. A refused call leaves it alone.
  if (debug && decoded) igcrop(alloc, work, nullptr, band.xlo, band.ylo, band.xhi, band.yhi, 0);
  igfree(alloc, temp);
  return rc;
}
