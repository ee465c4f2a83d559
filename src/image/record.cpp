// Geometry and consistency checks shared by every operation.
#include "image/record.h"

#include "module/bridge.h"

// Works in 64 bits so that the range checks see the true product before it is narrowed. Both
// results are written on success only. A width of 10 at depth 1 and height 3 gives (10 + 7) / 8 =
// 2 bytes a line and a length of 6.
int32_t img_out_geometry(const char* op, int64_t width, int64_t height, int64_t depth,
                         int32_t* bytes_line, int32_t* data_length) {
  if (width < 1 || height < 1 || width > INT16_MAX || height > INT16_MAX) {
    host_log("%1z%s: output size %lldx%lld is outside 1..32767", op,
             static_cast<long long>(width), static_cast<long long>(height));
    return IMG_E_BADOPT;
  }
  const int64_t bpl = img_row_bytes(width, depth);
  const int64_t len = bpl * height;
  // The line length must fit 16 bits as well, because img_output::finish stores it in such a
  // field: at depth 32 a width of 8191 gives 32764 and passes, while 8192 gives 32768 and is
  // refused.
  if (bpl > INT16_MAX || len > INT32_MAX) {
    host_log("%1z%s: output of %lldx%lld at depth %lld is too large", op,
             static_cast<long long>(width), static_cast<long long>(height),
             static_cast<long long>(depth));
    return IMG_E_BADOPT;
  }
  *bytes_line = static_cast<int32_t>(bpl);
  *data_length = static_cast<int32_t>(len);
  return IMG_OK;
}

int32_t img_check_data(const char* op, const img_record* img) {
  if (img->width < 0 || img->height < 0) {
    host_log("%1z%s: image size %dx%d is negative", op, img->width, img->height);
    return IMG_E_BADDATA;
  }
  const int64_t need_row = img_row_bytes(img->width, img->depth);
  if (img->bytes_line < need_row) {
    host_log("%1z%s: Bytes_line %d cannot hold %d pixels of depth %d", op, img->bytes_line,
             img->width, img->depth);
    return IMG_E_BADDATA;
  }
  const int64_t need = int64_t{img->height} * img->bytes_line;
  // An image with no rows or a zero line length needs no bytes and passes even without a buffer,
  // so success does not prove that data is set.
  if (need > 0 && (img->data == nullptr || img->data_length < need)) {
    host_log("%1z%s: data length %d is less than height %d x Bytes_line %d", op,
             img->data ? img->data_length : 0, img->height, img->bytes_line);
    return IMG_E_BADDATA;
  }
  return IMG_OK;
}

const char* img_type_name(int32_t type) {
  switch (type) {
    case IMG_CMAP: return "CMAP";
    case IMG_RGBA: return "RGBA";
    case IMG_GRAY: return "GRAY";
    default: return "UNKNOWN";
  }
}
