// Group 4 through libtiff: the coded bytes are wrapped in a one-strip TIFF in memory (a
// header and a directory of nine entries in front of them) for decoding, and a one-strip
// TIFF is written in memory and its strip taken out for encoding.
#include <tiffio.h>

#include "cals_codec.h"
#include "tiff/tiff_memory.h"

namespace cals {
namespace {

constexpr int kEntries = 10;
constexpr int64_t kWrapBytes = 8 + 2 + 12 * kEntries + 4;

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A little-endian TIFF directory for `size` coded bytes at kWrapBytes.
void wrap(uint8_t* t, int32_t width, int32_t height, int64_t size) {
  memcpy(t, "II*\0", 4);
  put32(t + 4, 8);
  put16(t + 8, kEntries);
  const uint32_t entries[kEntries][3] = {
      {256, 4, static_cast<uint32_t>(width)},  // width
      {257, 4, static_cast<uint32_t>(height)}, // height
      {258, 3, 1},                             // one bit a sample
      {259, 3, COMPRESSION_CCITTFAX4},
      {262, 3, PHOTOMETRIC_MINISWHITE},
      {266, 3, FILLORDER_MSB2LSB},
      {273, 4, static_cast<uint32_t>(kWrapBytes)},  // strip offset
      {277, 3, 1},
      {278, 4, static_cast<uint32_t>(height)},      // one strip
      {279, 4, static_cast<uint32_t>(size)},        // its bytes
  };
  uint8_t* e = t + 10;
  for (const auto& en : entries) {
    put16(e, en[0]);
    put16(e + 2, en[1]);
    put32(e + 4, 1);
    if (en[1] == 3) {
      put16(e + 8, en[2]);
      put16(e + 10, 0);
    } else {
      put32(e + 8, en[2]);
    }
    e += 12;
  }
  put32(e, 0);
}

// libtiff's messages while decoding: errors are logged; the decoder reports damaged data
// (a bad code word, a row of the wrong length, an early end) partly as warnings and goes on,
// so the first warning is kept and the picture refused.
struct messages {
  int errors = 0;
  int warnings = 0;
  char first_warning[200] = "";
};

int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* m = static_cast<messages*>(user);
  char text[200];
  vsnprintf(text, sizeof text, fmt, ap);
  if (m->errors++ == 0) fm::log("%1zThe CALS picture's Group 4 data cannot be decoded: %s.", text);
  return 1;
}

int on_warning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* m = static_cast<messages*>(user);
  if (m->warnings++ == 0) vsnprintf(m->first_warning, sizeof m->first_warning, fmt, ap);
  return 1;
}

TIFF* open_reader(tiffm::file* f, messages* m) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) {
    f->refused = true;
    return nullptr;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, m);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, m);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, fm::kMaxBytes);
  TIFF* tif = TIFFClientOpenExt("CALS", "r", f, tiffm::read_proc, tiffm::write_proc,
                                tiffm::seek_proc, tiffm::close_proc, tiffm::size_proc,
                                tiffm::map_proc, tiffm::unmap_proc, opts);
  TIFFOpenOptionsFree(opts);
  return tif;
}

}  // namespace

int32_t g4_decode(img_allocator* a, const uint8_t* data, int64_t size, int32_t width,
                  int32_t height, uint8_t* rows) {
  fm::block whole(a);
  if (!whole.take(kWrapBytes + size)) return IMG_E_NOMEM;
  wrap(whole.data, width, height, size);
  memcpy(whole.data + kWrapBytes, data, static_cast<size_t>(size));
  tiffm::file f{a};
  f.data = whole.data;
  f.size = kWrapBytes + size;
  messages m;
  TIFF* tif = open_reader(&f, &m);
  if (!tif) return f.refused ? IMG_E_NOMEM : IMG_E_BADDATA;
  const int64_t want = int64_t{(width + 7) / 8} * height;
  const tmsize_t got = TIFFReadEncodedStrip(tif, 0, rows, static_cast<tmsize_t>(want));
  TIFFClose(tif);
  if (f.refused) return IMG_E_NOMEM;
  if (m.errors > 0) return IMG_E_BADDATA;
  if (m.warnings > 0) {
    fm::log("%1zThe CALS picture's Group 4 data are damaged: %s.", m.first_warning);
    return IMG_E_BADDATA;
  }
  if (got != want) {
    if (got >= 0)
      fm::log("%1zThe CALS picture's Group 4 data end after %lld of its %lld bytes.",
              static_cast<long long>(got), static_cast<long long>(want));
    return IMG_E_BADDATA;
  }
  return 0;
}

int32_t g4_encode(img_allocator* a, const uint8_t* rows, int32_t width, int32_t height,
                  fm::block* out, int64_t* size) {
  tiffm::file f{a};
  f.owned = true;
  TIFF* tif = tiffm::open(&f, "w");
  if (!tif) return f.refused ? IMG_E_NOMEM : IMG_E_BADDATA;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
  const int64_t bytes = int64_t{(width + 7) / 8} * height;
  // libtiff takes the strip's bytes as its own scratch, so it is handed a copy. The strip
  // reaches the file before the call returns; its place is read before the directory is.
  fm::block copy(a);
  int32_t rc = 0;
  if (!copy.take(bytes)) {
    rc = IMG_E_NOMEM;
  } else {
    memcpy(copy.data, rows, static_cast<size_t>(bytes));
    if (TIFFWriteEncodedStrip(tif, 0, copy.data, static_cast<tmsize_t>(bytes)) != bytes)
      rc = IMG_E_BADDATA;
  }
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  if (rc == 0 && (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
                  !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts ||
                  offsets[0] + counts[0] > static_cast<uint64_t>(f.size)))
    rc = IMG_E_BADDATA;
  if (rc == 0) {
    const int64_t n = static_cast<int64_t>(counts[0]);
    if (!out->take(n)) {
      rc = IMG_E_NOMEM;
    } else {
      memcpy(out->data, f.data + offsets[0], static_cast<size_t>(n));
      *size = n;
    }
  }
  TIFFClose(tif);
  if (f.refused) rc = IMG_E_NOMEM;
  return rc;
}

}  // namespace cals
