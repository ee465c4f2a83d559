// Header coding and stream pieces of image dump files.
#include "diag/dump_file.h"

#include <string.h>

#include "vyrimgu/result.h"

// Converts between an image record and the 53-byte dump header, and moves single pieces of data to
// or from a host stream. The encoder and the decoder rely on the same fixed offsets, so a field
// moved in one must move in the other. The decoder does not look at the mark, so igdmpread tests
// it first.
const char dump_magic[DUMP_MAGIC_LENGTH + 1] = "VYR/IMAGE DUMP";

namespace {

// Stores the high byte first and drops the bits above 16: 0x12345 is stored as 23 45.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The high half is widened before the shift; as a plain int, a half of 0x8000 or more would run
// into the sign bit.
uint32_t get32(const uint8_t* p) { return uint32_t{get16(p)} << 16 | get16(p + 2); }

constexpr int32_t kDefaultPiece = 32767;

}  // namespace

void dump_encode_header(const img_record* img, uint8_t* out) {
  // Clears the bytes that no field below sets, such as 18 to 33.
  memset(out, 0, DUMP_HEADER_SIZE);
  out[1] = 0x01;
  out[2] = 'I';
  out[3] = 'I';
  memcpy(out + DUMP_MAGIC_OFFSET, dump_magic, DUMP_MAGIC_LENGTH);
  put16(out + 34, static_cast<uint16_t>(img->width));
  put16(out + 36, static_cast<uint16_t>(img->height));
  put16(out + 38, static_cast<uint16_t>(img->type));
  put16(out + 40, static_cast<uint16_t>(img->bytes_line));
  out[42] = img->depth;
  out[43] = img->r_depth;
  out[44] = img->g_depth;
  out[45] = img->b_depth;
  out[46] = img->a_depth;
  // A count of 70000 would be stored as 4464; igdmpwrite refuses counts above 65535 before it gets
  // here.
  put16(out + 47, static_cast<uint32_t>(img->cmap_length));
  put32(out + 49, static_cast<uint32_t>(img->data_length));
}

bool dump_is_dump_header(const uint8_t* in) {
  return memcmp(in + DUMP_MAGIC_OFFSET, dump_magic, DUMP_MAGIC_LENGTH) == 0;
}

void dump_decode_header(const uint8_t* in, img_record* img) {
  // The signed cast brings negative values back: FF FF becomes -1, not 65535.
  img->width = static_cast<int16_t>(get16(in + 34));
  img->height = static_cast<int16_t>(get16(in + 36));
  img->type = static_cast<int16_t>(get16(in + 38));
  img->bytes_line = static_cast<int16_t>(get16(in + 40));
  img->depth = in[42];
  img->r_depth = in[43];
  img->g_depth = in[44];
  img->b_depth = in[45];
  img->a_depth = in[46];
  img->cmap_length = get16(in + 47);
  img->data_length = static_cast<int32_t>(get32(in + 49));
}

int32_t dump_piece_size(int32_t record_length) {
  return record_length > 0 ? record_length : kDefaultPiece;
}

int32_t dump_stream_write(host_stream* s, const void* data, int32_t length) {
  // The alternative table goes first and takes the stream itself, while the ordinary entry takes
  // its handle.
  if (s->alt && s->alt->write) return s->alt->write(s, data, length, 0);
  if (!s->functions || !s->functions->write) return IMG_E_NOTAVAIL;
  return s->functions->write(s->handle, data, length, 0);
}

int32_t dump_stream_read(host_stream* s, const uint8_t** data, int32_t* length) {
  int32_t extra = 0;
  *data = nullptr;
  if (s->alt && s->alt->read) return s->alt->read(s, data, length, &extra);
  if (!s->functions || !s->functions->read) return IMG_E_NOTAVAIL;
  return s->functions->read(s->handle, data, length, &extra);
}
