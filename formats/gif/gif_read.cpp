// Reading GIF: the first frame as CMAP 8 with its own colormap (or the file's global one),
// the graphic control extension's transparent colour as the transparent index; a later
// frame (PAGE=) composed over the frames before it (gif_frames.cpp). The frame's
// size is checked against the bytes left in the file before its pixels are allocated.
#include <gif_lib.h>

#include "gif_codec.h"

// giflib takes the file straight from the host stream.
namespace {

int input(GifFileType* g, GifByteType* out, int n) {
  if (n <= 0) return 0;
  return static_cast<int>(static_cast<fm::source*>(g->UserData)->read(out, n));
}

}  // namespace

int32_t gif_fail(const GifFileType* g, int error) {
  if (g && static_cast<const fm::source*>(g->UserData)->status)
    return static_cast<const fm::source*>(g->UserData)->status;
  if (error == D_GIF_ERR_NOT_ENOUGH_MEM) {
    fm::log("%1zThere is not enough memory to read the GIF image.");
    return IMG_E_NOMEM;
  }
  const char* text = GifErrorString(error);
  fm::log("%1zThe GIF data cannot be processed: %s.", text ? text : "unknown error");
  return IMG_E_BADDATA;
}

namespace {

// One LZW code of at most 12 bits stands for at most 4096 pixels, so a frame needs at least
// one byte for every 2730 pixels.
constexpr int64_t kPixelsPerByte = 2730;

int32_t decode(GifFileType* g, img_record* img, img_allocator* a, fm::source* in) {
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return gif_fail(g, g->Error);
    if (type == TERMINATE_RECORD_TYPE) {
      fm::log("%1zThe GIF file holds no image.");
      return IMG_E_BADDATA;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return gif_fail(g, g->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && transparent < 0)
      transparent = (ext[1] & 1) ? ext[4] : -1;
    while (ext)
      if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return gif_fail(g, g->Error);
  }
  if (DGifGetImageDesc(g) == GIF_ERROR) return gif_fail(g, g->Error);
  const int64_t w = g->Image.Width, h = g->Image.Height;
  int32_t length = 0;
  if (fm::set_geometry(img, w, h, 8, &length) != 0) return IMG_E_BADDATA;
  if (!in->at_least(w * h / kPixelsPerByte)) {
    if (in->status) return in->status;
    fm::log("%1zThe GIF file claims %lld x %lld pixels but is far too small to hold them.",
            static_cast<long long>(w), static_cast<long long>(h));
    return IMG_E_BADDATA;
  }
  const ColorMapObject* map = g->Image.ColorMap ? g->Image.ColorMap : g->SColorMap;
  fm::block data(a), cmap(a);
  int32_t entries = map ? map->ColorCount : 256;
  if (!data.take(length, IMG_AF_RECORD) || !cmap.take(int64_t{entries} * 6, IMG_AF_RECORD)) {
    fm::log("%1zThere is not enough memory to read the GIF image.");
    return IMG_E_NOMEM;
  }
  auto* c = reinterpret_cast<cmap_entry*>(cmap.data);
  for (int32_t i = 0; i < entries; ++i) {
    // Without any colormap the pixel values read as a grey ramp.
    const GifColorType e = map ? map->Colors[i]
                               : GifColorType{static_cast<GifByteType>(i),
                                              static_cast<GifByteType>(i),
                                              static_cast<GifByteType>(i)};
    c[i] = {static_cast<uint16_t>(e.Red * 257), static_cast<uint16_t>(e.Green * 257),
            static_cast<uint16_t>(e.Blue * 257)};
  }
  // Interlaced frames arrive in four passes over every 8th, 8th, 4th and 2nd row.
  static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  const int passes = g->Image.Interlace ? 4 : 1;
  for (int p = 0; p < passes; ++p) {
    const int start = passes == 1 ? 0 : kStart[p], step = passes == 1 ? 1 : kStep[p];
    for (int64_t y = start; y < h; y += step)
      if (DGifGetLine(g, data.data + y * img->bytes_line, static_cast<int>(w)) == GIF_ERROR)
        return gif_fail(g, g->Error);
  }
  img->type = IMG_CMAP;
  img->data_length = data.size;
  img->data = data.release();
  img->cmap_length = entries;
  img->cmap = reinterpret_cast<cmap_entry*>(cmap.release());
  // A transparent colour past the colormap names no colour of the image.
  if (transparent >= entries) transparent = -1;
  if (transparent >= 0 && img->aux) {
    img->aux->transp_kind = 2;
    img->aux->transp_flags |= 2;
    img->aux->transp_index = transparent;
  }
  return 0;
}

}  // namespace

int32_t gif_query(loc_handle* h) {
  uint8_t head[6];
  if (fm::read_head(h, head, 6) == 6 &&
      (memcmp(head, "GIF87a", 6) == 0 || memcmp(head, "GIF89a", 6) == 0))
    return 0;
  return IMG_E_NOTMINE;
}

int32_t gif_read(img_record* img, img_allocator* a, loc_handle* h) {
  int32_t rc = 0;
  const int32_t page = fm::page_option(h, &rc);
  if (rc) return rc;
  static const fm::signature kSig{6, [](const uint8_t* p) {
    return memcmp(p, "GIF87a", 6) == 0 || memcmp(p, "GIF89a", 6) == 0;
  }};
  fm::source src(h, a);
  if (!src.at_least(13) || !kSig.matches(src.peek())) {
    if (src.status) return src.status;
    fm::log("%1zThe data are not a GIF image: the signature is missing.");
    return IMG_E_BADDATA;
  }
  int error = 0;
  GifFileType* g = DGifOpen(&src, input, &error);
  if (!g) return src.status ? src.status : gif_fail(nullptr, error);
  int32_t frames = 0;
  if (page > 1) {
    rc = gif_read_frame(g, img, a, page, &src, &frames);
  } else {
    rc = decode(g, img, a, &src);
    if (rc == 0) frames = 1 + gif_count_frames(g);
  }
  // The count reads to the end of the file: a failure of the stream there fails the read.
  if (rc == 0 && src.status) rc = src.status;
  DGifCloseFile(g, &error);
  if (rc) fm::drop_contents(img, a);
  else fm::page_note(page, frames, "frame");
  return rc;
}
