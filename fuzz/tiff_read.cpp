// Fuzz target: the TIFF format module's query and reader on arbitrary bytes (a control byte
// first: bits 0-2 the stream's piece size, bit 3 byte-wise reads, bits 4-7 the allocation to
// refuse), with a write and read back of every image it accepts.
#include "format_reader.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_format_reader(data, size, true);
}
