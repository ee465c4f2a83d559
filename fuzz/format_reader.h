// The shared body of the format reader fuzz targets: the module's query and read functions
// on arbitrary bytes behind a location handle, the record checked, then written with the
// module's write function and read again, which must give the same pixels (the same size
// only, for a `lossy` format).
#pragma once
#include <stddef.h>
#include <stdint.h>

// `alpha`: the format keeps transparency, so it takes part in the comparison.
// `lossy`: the format's writer loses detail, so only the size is compared after the write
// back. `write_options`: the option text the module's writer is given for the write back (a
// format whose default is lossy names its lossless form there).
int fuzz_format_reader(const uint8_t* data, size_t size, bool alpha, bool lossy = false,
                       const char* write_options = nullptr);

// The same bytes read without options and with the option text `options`, which may change
// how the reader works but not what it gives: both reads succeed or both fail (unless the
// second's refused allocation fails it), and give the same size and pixels.
int fuzz_format_reader_alike(const uint8_t* data, size_t size, bool alpha, const char* options);
