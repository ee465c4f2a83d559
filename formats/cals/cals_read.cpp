// Reading CALS type 1: the header's records give the size (rpelcnt), the resolution
// (rdensty) and the orientation (rorient); the Group 4 picture after the header becomes
// GRAY 1 (white 1), turned upright unless ORIENT=KEEP.
#include <stdlib.h>
#include <strings.h>

#include "cals_codec.h"
#include "orient.h"

namespace {

// The value of the header record that begins with `key` (e.g. "rpelcnt:"), blanks at both
// ends taken off; false when no record has it.
bool field(const uint8_t* head, const char* key, char* out, size_t size) {
  const size_t klen = strlen(key);
  for (int32_t r = 0; r < cals::kHeaderBytes; r += cals::kRecordBytes) {
    const char* rec = reinterpret_cast<const char*>(head + r);
    size_t i = 0;
    while (i < cals::kRecordBytes && rec[i] == ' ') ++i;
    if (cals::kRecordBytes - i < klen || strncasecmp(rec + i, key, klen) != 0) continue;
    size_t b = i + klen, e = cals::kRecordBytes;
    while (b < e && (rec[b] == ' ' || rec[b] == '\0')) ++b;
    while (e > b && (rec[e - 1] == ' ' || rec[e - 1] == '\0' || rec[e - 1] == '\r' ||
                     rec[e - 1] == '\n'))
      --e;
    if (e - b + 1 > size) e = b + size - 1;
    memcpy(out, rec + b, e - b);
    out[e - b] = '\0';
    return true;
  }
  return false;
}

// Two numbers "a,b" (blanks allowed around them); false unless both are whole numbers.
bool pair(const char* text, long* a, long* b) {
  char* end = nullptr;
  *a = strtol(text, &end, 10);
  if (end == text) return false;
  while (*end == ' ') ++end;
  if (*end != ',') return false;
  const char* second = end + 1;
  *b = strtol(second, &end, 10);
  if (end == second) return false;
  while (*end == ' ') ++end;
  return *end == '\0';
}

// The orientation (as EXIF counts them) that rorient describes: the pel path is the angle
// the stored rows run at, clockwise from left-to-right; a line progression of 90 (rather
// than the usual 270) means the rows follow one another upward: the picture is turned
// upright by putting the rows in order top to bottom, then turning it by the pel path.
// 0 for values not known.
int orientation(long pel_path, long progression) {
  if (progression != 270 && progression != 90) return 0;
  const bool upward = progression == 90;
  switch (pel_path) {
    case 0: return upward ? 4 : 1;
    case 90: return upward ? 5 : 6;
    case 180: return upward ? 2 : 3;
    case 270: return upward ? 7 : 8;
    default: return 0;
  }
}

}  // namespace

int32_t cals_query(loc_handle* h) {
  uint8_t head[9];
  if (fm::read_head(h, head, 9) == 9 && memcmp(head, "srcdocid:", 9) == 0) return 0;
  return IMG_E_NOTMINE;
}

int32_t cals_read(img_record* img, img_allocator* a, loc_handle* h) {
  int32_t rc = 0;
  const bool keep = fm::keep_orientation(h, &rc);
  if (rc) return rc;
  fm::block file(a);
  int64_t size = 0;
  rc = fm::read_all(h, a, file, &size);
  if (rc) return rc;
  if (size < 9 || memcmp(file.data, "srcdocid:", 9) != 0) {
    fm::log("%1zThe data are not a CALS raster file: the srcdocid: record is missing.");
    return IMG_E_BADDATA;
  }
  if (size <= cals::kHeaderBytes) {
    fm::log("%1zThe CALS file ends within its %d-byte header (%lld bytes).", cals::kHeaderBytes,
            static_cast<long long>(size));
    return IMG_E_BADDATA;
  }
  char text[cals::kRecordBytes];
  if (field(file.data, "rtype:", text, sizeof text) && strcmp(text, "1") != 0) {
    fm::log("%1zThe CALS file is of raster type %s; type 1 is read.", text);
    return IMG_E_UNSUPPORTED;
  }
  long w = 0, hgt = 0;
  if (!field(file.data, "rpelcnt:", text, sizeof text) || !pair(text, &w, &hgt)) {
    fm::log("%1zThe CALS header does not give the picture's size (rpelcnt:).");
    return IMG_E_BADDATA;
  }
  int turn = 1;
  long pel = 0, prog = 270;
  if (field(file.data, "rorient:", text, sizeof text)) {
    turn = pair(text, &pel, &prog) ? orientation(pel, prog) : 0;
    if (turn == 0) {
      fm::log("%2zThe CALS orientation \"%s\" is not known; the picture is read as stored.",
              text);
      turn = 1;
    }
  }
  int32_t length = 0;
  if (fm::set_geometry(img, w, hgt, 1, &length) != 0) return IMG_E_BADDATA;
  // A Group 4 row costs at least one bit, whatever its width.
  const int64_t coded = size - cals::kHeaderBytes;
  if (hgt > (coded + 16) * 8) {
    fm::log("%1zThe CALS file claims %ld x %ld pixels but is far too small to hold them.", w,
            hgt);
    img->width = img->height = img->bytes_line = 0;
    img->depth = 0;
    return IMG_E_BADDATA;
  }
  fm::block data(a);
  if (!data.take(length, IMG_AF_RECORD)) {
    rc = IMG_E_NOMEM;
  } else {
    rc = cals::g4_decode(a, file.data + cals::kHeaderBytes, coded, img->width, img->height,
                         data.data);
  }
  if (rc) {
    if (rc == IMG_E_NOMEM) fm::log("%1zThere is not enough memory to read the CALS image.");
    img->width = img->height = img->bytes_line = 0;
    img->depth = 0;
    return rc;
  }
  // The picture counts black as 1; the record's bilevel images count white as 1.
  for (int32_t i = 0; i < length; ++i) data.data[i] = static_cast<uint8_t>(~data.data[i]);
  if (img->width % 8)
    for (int32_t y = 0; y < img->height; ++y)
      data.data[int64_t{y + 1} * img->bytes_line - 1] &=
          static_cast<uint8_t>(0xFF << (8 - img->width % 8));
  int16_t density = 0;
  if (field(file.data, "rdensty:", text, sizeof text)) {
    char* end = nullptr;
    const long d = strtol(text, &end, 10);
    if (end != text && d > 0) density = static_cast<int16_t>(d > 32767 ? 32767 : d);
  }
  file.reset();
  img->type = IMG_GRAY;
  img->data_length = data.size;
  img->data = data.release();
  img->xdpi = img->ydpi = density;
  if (!keep) {
    rc = fm::apply_orientation(img, a, turn);
    if (rc) {
      fm::drop_contents(img, a);
      img->width = img->height = img->bytes_line = 0;
      img->depth = 0;
      img->xdpi = img->ydpi = 0;
      return rc;
    }
  }
  return 0;
}
