// The JPEG format module: JPEG/JFIF through libjpeg.
#include "jpeg_codec.h"

VYR_FORMAT_MODULE_ATTACH();
VYR_FORMAT_MODULE_ENTRY(jpeg_query, jpeg_read, jpeg_write);
