// Turning a freshly read image upright: the eight orientations EXIF and TIFF count (1 as
// stored, 2 mirrored, 3 half turn, 4 upside down mirrored, 5 to 8 the same on their side),
// undone through the operation vector's igrot90 and igflip on the reader's own record.
#pragma once
#include "format_module.h"

namespace fm {

// The ORIENT= read option: true when the stored pixels are to be kept as they are. A value
// other than KEEP or AUTO is refused (*rc IMG_E_BADOPT, logged).
inline bool keep_orientation(const loc_handle* h, int32_t* rc) {
  *rc = 0;
  char value[16];
  if (!find_option(h->options, "ORIENT", value, sizeof value)) return false;
  for (char* p = value; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  if (strcmp(value, "KEEP") == 0) return true;
  if (strcmp(value, "AUTO") == 0) return false;
  log("%1zORIENT=%s is not known: ORIENT=KEEP keeps the stored pixels, ORIENT=AUTO (the "
      "default) turns the image upright.", value);
  *rc = IMG_E_BADOPT;
  return false;
}

// Turns the record (which holds the stored pixels) upright for `orientation`. Without an
// operation vector the image stays as stored, with a warning.
inline int32_t apply_orientation(img_record* img, img_allocator* a, int orientation) {
  if (orientation < 2 || orientation > 8) return 0;
  auto rot = op<igrot90_fn>(IMG_SLOT_IGROT90);
  auto flip = op<igflip_fn>(IMG_SLOT_IGFLIP);
  if (!rot || !flip) {
    log("%2zThe image is stored turned (orientation %d) and is read as stored: the image "
        "operations are not at hand to turn it.", orientation);
    return 0;
  }
  // A turn clockwise, then a mirror (0 left to right, 1 top to bottom), for each value.
  static const struct { int16_t turn, mirror; } kSteps[9] = {
      {0, -1}, {0, -1}, {0, 0}, {180, -1}, {0, 1}, {90, 0}, {90, -1}, {90, 1}, {270, -1}};
  const auto step = kSteps[orientation];
  int32_t rc = 0;
  if (step.turn) rc = rot(a, img, nullptr, step.turn, 0);
  if (rc == 0 && step.turn != 180) {  // a quarter turn swaps the resolutions
    const int16_t x = img->xdpi;
    img->xdpi = img->ydpi;
    img->ydpi = x;
  }
  if (rc == 0 && step.mirror >= 0) rc = flip(a, img, nullptr, step.mirror, 0);
  if (rc) log("%1zThe image cannot be turned upright (orientation %d).", orientation);
  return rc;
}

}  // namespace fm
