// The shared body of the format reader fuzz targets: the module's query and read functions
// on arbitrary bytes behind a location handle, the record checked, then written with the
// module's write function and read again, which must give the same pixels (the same size
// only, for a `lossy` format).
#pragma once
#include <stddef.h>
#include <stdint.h>

// `alpha`: the format keeps transparency, so it takes part in the comparison.
int fuzz_format_reader(const uint8_t* data, size_t size, bool alpha, bool lossy = false);
