// Frames of an animated GIF: frame n (from 1) as a viewer shows it, every frame before it
// drawn onto the logical screen in turn with its disposal (1 leave, 2 clear its rectangle to
// transparent, 3 restore what was there before it) and its transparent colour left
// undrawn. The screen starts transparent. The result is RGBA 24, or RGBA 32 when any of it
// is still transparent. Frames after the one read are counted without being decoded.
#include <gif_lib.h>

#include "gif_codec.h"

namespace {

// One LZW code of at most 12 bits stands for at most 4096 pixels.
constexpr int64_t kPixelsPerByte = 2730;

struct control {
  int transparent = -1;
  int disposal = 0;
};

// Skips the coded pixels of the image whose descriptor was just read.
bool skip_image(GifFileType* g) {
  int size = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(g, &size, &block) == GIF_ERROR) return false;
  while (block)
    if (DGifGetCodeNext(g, &block) == GIF_ERROR) return false;
  return true;
}

// The next record that is an image (its descriptor read), its graphic control through *c;
// 0 at the end of the file, <0 a failure (giflib's error in g->Error).
int next_image(GifFileType* g, control* c) {
  *c = control{};
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return -1;
    if (type == TERMINATE_RECORD_TYPE) return 0;
    if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(g) == GIF_ERROR ? -1 : 1;
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return -1;
    if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
      c->disposal = (ext[1] >> 2) & 7;
      c->transparent = (ext[1] & 1) ? ext[4] : -1;
    }
    while (ext)
      if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return -1;
  }
}

struct canvas {
  int64_t w, h;
  uint8_t* px;  // w * h RGBA
};

// Decodes the current image's pixels and draws them onto the canvas.
int32_t draw(GifFileType* g, const control& c, canvas& cv, fm::block& line, fm::source* in) {
  const int64_t fw = g->Image.Width, fh = g->Image.Height;
  if (fw < 1 || fh < 1 || !in->at_least(fw * fh / kPixelsPerByte)) {
    if (in->status) return in->status;
    fm::log("%1zA GIF frame claims %lld x %lld pixels but the file is far too small to hold "
            "them.", static_cast<long long>(fw), static_cast<long long>(fh));
    return IMG_E_BADDATA;
  }
  if (!line.take(fw)) return IMG_E_NOMEM;
  const ColorMapObject* map = g->Image.ColorMap ? g->Image.ColorMap : g->SColorMap;
  static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  const int passes = g->Image.Interlace ? 4 : 1;
  for (int p = 0; p < passes; ++p) {
    const int start = passes == 1 ? 0 : kStart[p], step = passes == 1 ? 1 : kStep[p];
    for (int64_t y = start; y < fh; y += step) {
      if (DGifGetLine(g, line.data, static_cast<int>(fw)) == GIF_ERROR) return gif_fail(g, g->Error);
      const int64_t cy = g->Image.Top + y;
      if (cy < 0 || cy >= cv.h) continue;
      for (int64_t x = 0; x < fw; ++x) {
        const int64_t cx = g->Image.Left + x;
        const int v = line.data[x];
        if (cx < 0 || cx >= cv.w || v == c.transparent) continue;
        uint8_t* o = cv.px + (cy * cv.w + cx) * 4;
        GifColorType e{0, 0, 0};  // a missing entry reads as black
        if (!map) e = {static_cast<GifByteType>(v), static_cast<GifByteType>(v),
                       static_cast<GifByteType>(v)};
        else if (v < map->ColorCount) e = map->Colors[v];
        o[0] = e.Red;
        o[1] = e.Green;
        o[2] = e.Blue;
        o[3] = 255;
      }
    }
  }
  return 0;
}

// The frame's rectangle cleared to transparent.
void clear(const GifImageDesc& d, canvas& cv) {
  for (int64_t y = d.Top; y < int64_t{d.Top} + d.Height; ++y) {
    if (y < 0 || y >= cv.h) continue;
    for (int64_t x = d.Left; x < int64_t{d.Left} + d.Width; ++x)
      if (x >= 0 && x < cv.w) memset(cv.px + (y * cv.w + x) * 4, 0, 4);
  }
}

}  // namespace

int32_t gif_count_frames(GifFileType* g) {
  int32_t n = 0;
  control c;
  while (next_image(g, &c) > 0 && skip_image(g)) ++n;
  return n;
}

int32_t gif_read_frame(GifFileType* g, img_record* img, img_allocator* a, int32_t page,
                       fm::source* in, int32_t* count) {
  *count = 0;
  canvas cv{g->SWidth, g->SHeight, nullptr};
  if (cv.w < 1 || cv.h < 1 || cv.w > 32767 || cv.h > 32767 ||
      !in->at_least(cv.w * cv.h / kPixelsPerByte)) {
    if (in->status) return in->status;
    fm::log("%1zThe GIF file's screen of %lld x %lld pixels is out of range for its size.",
            static_cast<long long>(cv.w), static_cast<long long>(cv.h));
    return IMG_E_BADDATA;
  }
  fm::block px(a), saved(a), line(a);
  if (!px.take(cv.w * cv.h * 4)) {
    fm::log("%1zThere is not enough memory to read the GIF image.");
    return IMG_E_NOMEM;
  }
  cv.px = px.data;
  control c, previous;
  GifImageDesc previous_desc{};
  for (int32_t frame = 1;; ++frame) {
    const int found = next_image(g, &c);
    if (found < 0 && frame <= page) return gif_fail(g, g->Error);
    if (found <= 0) {
      *count = frame - 1;
      break;
    }
    if (frame > page) {  // only counted
      if (!skip_image(g)) {
        *count = frame;
        break;
      }
      continue;
    }
    if (frame > 1) {
      if (previous.disposal == 2) clear(previous_desc, cv);
      if (previous.disposal == 3 && saved.data) memcpy(cv.px, saved.data, static_cast<size_t>(px.size));
    }
    if (c.disposal == 3 && frame < page) {
      if (!saved.data && !saved.take(px.size)) {
        fm::log("%1zThere is not enough memory to read the GIF image.");
        return IMG_E_NOMEM;
      }
      memcpy(saved.data, cv.px, static_cast<size_t>(px.size));
    }
    const int32_t rc = draw(g, c, cv, line, in);
    if (rc) {
      if (rc == IMG_E_NOMEM) fm::log("%1zThere is not enough memory to read the GIF image.");
      return rc;
    }
    previous = c;
    previous_desc = g->Image;
  }
  if (page > *count) return fm::page_out_of_range(page, *count, "frame");
  bool alpha = false;
  for (int64_t i = 0; i < cv.w * cv.h && !alpha; ++i) alpha = cv.px[i * 4 + 3] == 0;
  int32_t length = 0;
  if (fm::set_geometry(img, cv.w, cv.h, alpha ? 32 : 24, &length) != 0) return IMG_E_BADDATA;
  fm::block data(a);
  if (!data.take(length, IMG_AF_RECORD)) {
    fm::log("%1zThere is not enough memory to read the GIF image.");
    img->width = img->height = img->bytes_line = 0;
    img->depth = 0;
    return IMG_E_NOMEM;
  }
  const int step = alpha ? 4 : 3;
  for (int64_t y = 0; y < cv.h; ++y)
    for (int64_t x = 0; x < cv.w; ++x)
      memcpy(data.data + y * img->bytes_line + x * step, cv.px + (y * cv.w + x) * 4,
             static_cast<size_t>(step));
  img->type = IMG_RGBA;
  img->r_depth = img->g_depth = img->b_depth = 8;
  if (alpha) img->a_depth = 8;
  img->data_length = data.size;
  img->data = data.release();
  return 0;
}
