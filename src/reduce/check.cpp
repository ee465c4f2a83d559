// The source check every colour-reduction routine makes before it reads an image's rows.
#include "image/record.h"
#include "module/bridge.h"
#include "reduce/pixels.h"

int32_t reduce_check_source(const char* op, const img_record* img) {
  if (img->data_length < 0) {
    host_log("%1z%s: data length %d is negative", op, img->data_length);
    return IMG_E_BADDATA;
  }
  return img_check_data(op, img);
}

int32_t reduce_check_args(const char* op, const img_record* img, const void* buffer) {
  if (!img) {
    host_log("%1z%s: no image given", op);
    return IMG_E_NULLIMG;
  }
  if (!buffer) {
    host_log("%1z%s: no output buffer given", op);
    return IMG_E_BADARG;
  }
  return IMG_OK;
}
