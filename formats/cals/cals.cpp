// The CALS format module: type 1 raster files (Group 4 bilevel pictures).
#include "cals_codec.h"

VYR_FORMAT_MODULE_ATTACH();
VYR_FORMAT_MODULE_ENTRY(cals_query, cals_read, cals_write);
