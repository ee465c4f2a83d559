// The quick reading of a PNG's image data (png_quick.h).
#include "png_quick.h"

#include <libdeflate.h>

namespace pngq {
namespace {

// More compressed data than this is left to libpng, which reads it piece by piece.
constexpr int64_t kMostCompressed = int64_t{64} << 20;
// What libdeflate's decompressor takes for itself (about 10 KB), held in the allocator.
constexpr int64_t kDecompressorBytes = int64_t{64} << 10;

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool is_idat(const uint8_t* type) { return memcmp(type, "IDAT", 4) == 0; }

struct piece {
  int64_t at;  // from the next byte of the stream
  uint32_t length;
};

// Undoes the row filters in place: each row is its filter byte and row_bytes bytes, the
// rows one after another; the result has the rows packed (filter bytes dropped). Row y's
// bytes move y + 1 places down as they are worked out, each written only after it and the
// bytes before it were read. False for a filter type that does not exist.
bool unfilter(uint8_t* raw, int64_t row_bytes, int32_t height, int32_t bpp) {
  const uint8_t* prev = nullptr;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t type = raw[y * (row_bytes + 1)];
    const uint8_t* in = raw + y * (row_bytes + 1) + 1;
    uint8_t* row = raw + y * row_bytes;
    const int64_t lead = bpp < row_bytes ? bpp : row_bytes;
    switch (type) {
      case 0:
        memmove(row, in, static_cast<size_t>(row_bytes));
        break;
      case 1:
        for (int64_t i = 0; i < lead; ++i) row[i] = in[i];
        for (int64_t i = bpp; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(in[i] + row[i - bpp]);
        break;
      case 2:
        if (!prev) {
          memmove(row, in, static_cast<size_t>(row_bytes));
          break;
        }
        for (int64_t i = 0; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(in[i] + prev[i]);
        break;
      case 3:
        for (int64_t i = 0; i < row_bytes; ++i) {
          const int left = i >= bpp ? row[i - bpp] : 0, up = prev ? prev[i] : 0;
          row[i] = static_cast<uint8_t>(in[i] + ((left + up) >> 1));
        }
        break;
      case 4:
        for (int64_t i = 0; i < row_bytes; ++i) {
          const int a = i >= bpp ? row[i - bpp] : 0, b = prev ? prev[i] : 0;
          const int c = i >= bpp && prev ? prev[i - bpp] : 0;
          const int p = a + b - c;
          const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p;
          const int pc = p > c ? p - c : c - p;
          const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          row[i] = static_cast<uint8_t>(in[i] + pred);
        }
        break;
      default:
        return false;
    }
    prev = row;
  }
  return true;
}

}  // namespace

bool read_rows(fm::source* src, img_allocator* a, const uint8_t head[8], int64_t row_bytes,
               int32_t height, int32_t pixel, uint8_t** rows, int32_t* length) {
  *rows = nullptr;
  *length = 0;
  if (!is_idat(head + 4)) return false;
  const int64_t raw_bytes = (row_bytes + 1) * height;
  if (raw_bytes > fm::kMaxBytes) return false;
  // The IDAT chunks from here on, each checked: data, CRC, and the head of the next chunk.
  piece pieces[64];
  int count = 0;
  int64_t at = 0, total = 0;
  uint32_t chunk = be32(head);
  for (;;) {
    if (count == 64 || total + chunk > kMostCompressed) return false;
    const int64_t end = at + chunk + 4;
    if (!src->at_least(end)) return false;
    const uint8_t* p = src->peek();
    uint32_t crc = libdeflate_crc32(0, "IDAT", 4);
    crc = libdeflate_crc32(crc, p + at, chunk);
    if (crc != be32(p + at + chunk)) return false;
    pieces[count++] = {at, chunk};
    total += chunk;
    at = end;
    if (!src->at_least(at + 8)) break;
    p = src->peek();
    if (!is_idat(p + at + 4)) break;
    chunk = be32(p + at);
    if (chunk > 0x7FFFFFFFu) return false;
    at += 8;
  }
  if (src->status) return false;
  // zlib holds a stream to the window its head declares, libdeflate to 32 KiB: one whose
  // window is smaller than the image data is left to libpng and zlib.
  const uint8_t* p = src->peek();
  const uint8_t* first = total > 0 ? p + pieces[0].at : nullptr;
  if (total < 2 || pieces[0].length < 1 || (first[0] & 0x0F) != 8 || (first[0] >> 4) > 7 ||
      ((first[0] >> 4) < 7 && raw_bytes > int64_t{1} << ((first[0] >> 4) + 8)))
    return false;
  fm::block joined(a);
  const uint8_t* in = first;
  if (count > 1) {
    if (!joined.take(total)) return false;
    int64_t k = 0;
    for (int i = 0; i < count; ++i) {
      memcpy(joined.data + k, p + pieces[i].at, pieces[i].length);
      k += pieces[i].length;
    }
    in = joined.data;
  }
  fm::block raw(a);
  fm::held_memory held;
  if (!raw.take(raw_bytes) || !held.hold(a, kDecompressorBytes)) return false;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return false;
  size_t used_in = 0, used_out = 0;
  const libdeflate_result r = libdeflate_zlib_decompress_ex(
      d, in, static_cast<size_t>(total), raw.data, static_cast<size_t>(raw_bytes), &used_in,
      &used_out);
  libdeflate_free_decompressor(d);
  held.release();
  if (r != LIBDEFLATE_SUCCESS || used_in != static_cast<size_t>(total) ||
      used_out != static_cast<size_t>(raw_bytes))
    return false;
  if (!unfilter(raw.data, row_bytes, height, pixel)) return false;
  // The chunks are taken: what libpng would have read of the stream.
  for (int64_t left = at; left > 0;) {
    const uint8_t* q = nullptr;
    const int32_t k = src->next(&q, static_cast<int32_t>(left < 65536 ? left : 65536));
    if (k <= 0) break;
    left -= k;
  }
  *length = static_cast<int32_t>(raw.size);
  *rows = raw.release();
  return true;
}

}  // namespace pngq
