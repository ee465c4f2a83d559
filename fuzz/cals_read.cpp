// Fuzz target: the CALS format module's query and reader on arbitrary bytes (a control byte
// first: bits 0-2 the stream's piece size, bit 3 byte-wise reads, bits 4-7 the allocation to
// refuse), with a write and read back of every picture it accepts.
#include "format_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_format_reader(data, size, false);
}
