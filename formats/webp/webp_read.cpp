// Reading WebP (a still picture, lossy or lossless): RGBA 32 when the file holds alpha,
// else RGBA 24. The picture is decoded straight into the record's rows.
#include <webp/decode.h>

#include "webp_codec.h"

namespace {

bool signature(const uint8_t* p, int64_t n) {
  return n >= 12 && memcmp(p, "RIFF", 4) == 0 && memcmp(p + 8, "WEBP", 4) == 0;
}

// Lossless data can hold a picture of one colour in a few bytes whatever its size, so no
// bound follows from the coding itself. A picture may take 16 MiB, or 1024 bytes for every
// byte of the file past that; larger claims are refused before anything is decoded.
constexpr int64_t kFreeBytes = 16 << 20;
constexpr int64_t kBytesPerByte = 1024;

}  // namespace

int32_t webp_query(loc_handle* h) {
  uint8_t head[12];
  if (fm::read_head(h, head, 12) == 12 && signature(head, 12)) return 0;
  return IMG_E_NOTMINE;
}

int32_t webp_read(img_record* img, img_allocator* a, loc_handle* h) {
  fm::block file(a);
  int64_t size = 0;
  int32_t rc = fm::read_all(h, a, file, &size);
  if (rc) return rc;
  if (!signature(file.data, size)) {
    fm::log("%1zThe data are not a WebP image: the signature is missing.");
    return IMG_E_BADDATA;
  }
  WebPBitstreamFeatures f;
  const VP8StatusCode status = WebPGetFeatures(file.data, static_cast<size_t>(size), &f);
  if (status != VP8_STATUS_OK) {
    fm::log(status == VP8_STATUS_NOT_ENOUGH_DATA ? "%1zThe WebP file ends early."
                                                 : "%1zThe WebP data cannot be processed: the "
                                                   "header is not valid (status %d).",
            static_cast<int>(status));
    return IMG_E_BADDATA;
  }
  if (f.has_animation) {
    fm::log("%1zThe WebP file is an animation; still pictures are read.");
    return IMG_E_UNSUPPORTED;
  }
  const int depth = f.has_alpha ? 32 : 24;
  int32_t length = 0;
  if (fm::set_geometry(img, f.width, f.height, depth, &length) != 0) return IMG_E_BADDATA;
  if (length > kFreeBytes + size * kBytesPerByte) {
    fm::log("%1zThe WebP file claims %d x %d pixels but is far too small to hold them.",
            f.width, f.height);
    img->width = img->height = img->bytes_line = 0;
    img->depth = 0;
    return IMG_E_BADDATA;
  }
  fm::block data(a);
  if (!data.take(length, IMG_AF_RECORD)) {
    fm::log("%1zThere is not enough memory to read the WebP image.");
    img->width = img->height = img->bytes_line = 0;
    img->depth = 0;
    return IMG_E_NOMEM;
  }
  const uint8_t* done =
      f.has_alpha ? WebPDecodeRGBAInto(file.data, static_cast<size_t>(size), data.data,
                                       static_cast<size_t>(length), img->bytes_line)
                  : WebPDecodeRGBInto(file.data, static_cast<size_t>(size), data.data,
                                      static_cast<size_t>(length), img->bytes_line);
  if (!done) {
    fm::log("%1zThe WebP data cannot be processed: the picture does not decode.");
    img->width = img->height = img->bytes_line = 0;
    img->depth = 0;
    return IMG_E_BADDATA;
  }
  img->type = IMG_RGBA;
  img->r_depth = img->g_depth = img->b_depth = 8;
  if (f.has_alpha) img->a_depth = 8;
  img->data_length = data.size;
  img->data = data.release();
  return 0;
}
