// Fuzz target: the PNG format module's query and reader on arbitrary bytes (a control byte
// first: bits 0-2 the stream's piece size, bit 3 byte-wise reads, bits 4-7 the allocation to
// refuse), with a write and read back of every image it accepts, and read again with
// GREY=AUTO, which must give the same pixels. The chunk checksums of the input are put right
// first, so that mutations reach the decoder instead of the checksum test.
#include <string.h>
#include <zlib.h>

#include <vector>

#include "format_reader.h"
#include "harness.h"

namespace {

uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void fix_checksums(std::vector<uint8_t>& b) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 9 || memcmp(b.data() + 1, kSignature, 8) != 0) return;
  size_t at = 9;
  while (b.size() - at >= 12) {
    const uint32_t length = get32(&b[at]);
    if (length > b.size() - at - 12) break;
    const uLong crc = crc32(0, &b[at + 4], static_cast<uInt>(length) + 4);
    uint8_t* out = &b[at + 8 + length];
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  fix_checksums(bytes);
  fuzz_format_reader(bytes.data(), bytes.size(), true);
  // GREY=AUTO reads grey colour pages through a quicker decoder: the same pixels.
  return fuzz_format_reader_alike(bytes.data(), bytes.size(), true, "GREY=AUTO");
}
