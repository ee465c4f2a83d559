// The TIFF format module: Tagged Image File Format through libtiff.
#include "tiff_codec.h"

VYR_FORMAT_MODULE_ATTACH();
VYR_FORMAT_MODULE_ENTRY(tiff_query, tiff_read, tiff_write);
