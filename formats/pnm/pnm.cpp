// The PNM format module: reads the portable bitmap, greymap and pixmap files in their plain
// (P1, P2, P3) and raw (P4, P5, P6) forms; writes P4 for bilevel images, P5 for images whose
// colormap is grey and P6 for everything else.
//
// Read forms: bitmaps become GRAY 1 (PBM's 1 is black, the record's 1 is white), greymaps
// CMAP 8 with a grey ramp of maxval + 1 entries (16-bit greymaps are scaled to 256 levels),
// pixmaps RGBA 24 (samples scaled to 8 bits when maxval is not 255).
#include <stdio.h>

#include "format_module.h"

namespace {

constexpr int32_t kHeadBytes = 3;

bool is_space(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A cursor over the whole file.
struct cursor {
  const uint8_t* p;
  const uint8_t* end;
  int64_t left() const { return end - p; }
  // Skips white space and # comments (which run to the end of the line).
  void skip_space() {
    while (p < end) {
      if (*p == '#') {
        while (p < end && *p != '\n' && *p != '\r') ++p;
      } else if (is_space(*p)) {
        ++p;
      } else {
        break;
      }
    }
  }
  // A decimal number after white space; false when none or above `max`.
  bool number(int64_t max, int64_t* out) {
    skip_space();
    if (p >= end || *p < '0' || *p > '9') return false;
    int64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      v = v * 10 + (*p++ - '0');
      if (v > max) return false;
    }
    *out = v;
    return true;
  }
};

struct header {
  int kind;  // 1..6
  int64_t width, height, maxval;
};

int32_t bad(const char* what, bool report = true) {
  if (report) fm::log("%1zThe PNM file is not valid: %s.", what);
  return IMG_E_BADDATA;
}

// Parses the header; with report false nothing is logged (a first try on the file's head).
int32_t parse_header(cursor& c, header* h, bool report = true) {
  if (c.left() < 2 || c.p[0] != 'P' || c.p[1] < '1' || c.p[1] > '6')
    return bad("it does not begin with P1 to P6", report);
  h->kind = c.p[1] - '0';
  c.p += 2;
  if (!c.number(1 << 30, &h->width) || !c.number(1 << 30, &h->height))
    return bad("the width and height are missing or too large", report);
  h->maxval = 1;
  if (h->kind != 1 && h->kind != 4) {
    if (!c.number(65535, &h->maxval) || h->maxval < 1)
      return bad("the maximum value is missing or not within 1 to 65535", report);
  }
  if (h->width < 1 || h->height < 1) return bad("the width or height is 0", report);
  // One white-space byte ends the header of the raw forms; the plain forms skip any. A
  // comment may stand before it: the end of the comment's line is that byte.
  if (c.p < c.end && *c.p == '#') {
    while (c.p < c.end && *c.p != '\n' && *c.p != '\r') ++c.p;
  }
  if (c.p >= c.end || !is_space(*c.p)) return bad("the header does not end with white space", report);
  ++c.p;
  return 0;
}

int32_t short_raster(const header& h, int64_t held) {
  fm::log("%1zThe PNM file claims %lld x %lld pixels but holds only %lld bytes of raster.",
          static_cast<long long>(h.width), static_cast<long long>(h.height),
          static_cast<long long>(held));
  return IMG_E_BADDATA;
}

// The raster's minimum size in the file, checked before anything is allocated: raw rows are
// exact, plain samples take at least one byte each.
int32_t check_raster_size(const header& h, const cursor& c) {
  const int64_t samples = h.width * h.height * (h.kind == 3 || h.kind == 6 ? 3 : 1);
  int64_t need;
  switch (h.kind) {
    case 4: need = (h.width + 7) / 8 * h.height; break;
    case 5:
    case 6: need = samples * (h.maxval > 255 ? 2 : 1); break;
    default: need = samples; break;
  }
  if (need > c.left()) return short_raster(h, c.left());
  return 0;
}

// The next sample, raw or plain; false at a fault (logged by the caller).
bool sample(cursor& c, const header& h, int64_t* v) {
  if (h.kind <= 3) {
    if (h.kind == 1) {
      c.skip_space();
      if (c.p >= c.end || (*c.p != '0' && *c.p != '1')) return false;
      *v = *c.p++ - '0';
      return true;
    }
    return c.number(h.maxval, v);
  }
  if (h.maxval > 255) {
    if (c.left() < 2) return false;
    *v = (c.p[0] << 8) | c.p[1];
    c.p += 2;
  } else {
    if (c.left() < 1) return false;
    *v = *c.p++;
  }
  return *v <= h.maxval;
}

int32_t pnm_query(loc_handle* h) {
  uint8_t head[kHeadBytes];
  const int32_t n = fm::read_head(h, head, kHeadBytes);
  // The magic number is followed by white space or by a comment.
  if (n == kHeadBytes && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
      (is_space(head[2]) || head[2] == '#'))
    return 0;
  return IMG_E_NOTMINE;
}

// Gives a filled record its type and, for grey levels, the ramp colormap of the file's
// maximum value; the record takes `data` (of `length` bytes) only when all is well.
int32_t finish(img_record* img, img_allocator* a, const header& h, int depth, int32_t length,
               fm::block& data) {
  if (depth == 8) {
    const int32_t entries = h.maxval <= 255 ? static_cast<int32_t>(h.maxval) + 1 : 256;
    cmap_entry* ramp = fm::grey_ramp(a, entries);
    if (!ramp) return IMG_E_NOMEM;
    img->cmap = ramp;
    img->cmap_length = entries;
    img->type = IMG_CMAP;
  } else if (depth == 24) {
    img->type = IMG_RGBA;
    img->r_depth = img->g_depth = img->b_depth = 8;
  } else {
    img->type = IMG_GRAY;
  }
  img->data_length = length;
  img->data = data.release();
  return 0;
}

int32_t fill(img_record* img, img_allocator* a, const header& h, cursor& c) {
  int depth = h.kind == 1 || h.kind == 4 ? 1 : h.kind == 2 || h.kind == 5 ? 8 : 24;
  int32_t length = 0;
  int32_t rc = fm::set_geometry(img, h.width, h.height, depth, &length);
  if (rc) return rc;
  rc = check_raster_size(h, c);
  if (rc) return rc;
  fm::block data(a);
  if (!data.take(length, IMG_AF_RECORD)) return IMG_E_NOMEM;
  const int32_t bpl = img->bytes_line;
  if (h.kind == 4) {
    const int64_t row = (h.width + 7) / 8;
    for (int64_t y = 0; y < h.height; ++y) {
      uint8_t* out = data.data + y * bpl;
      for (int64_t i = 0; i < row; ++i) out[i] = static_cast<uint8_t>(~c.p[i]);
      if (h.width % 8) out[row - 1] &= static_cast<uint8_t>(0xFF << (8 - h.width % 8));
      c.p += row;
    }
  } else {
    const int channels = depth == 24 ? 3 : 1;
    // Samples scale to 8 bits except for greymaps that fit a ramp of maxval + 1 entries.
    const bool scale =
        depth != 1 && !(channels == 1 && h.maxval <= 255) && h.maxval != 255;
    for (int64_t y = 0; y < h.height; ++y) {
      uint8_t* out = data.data + y * bpl;
      for (int64_t x = 0; x < h.width; ++x) {
        for (int k = 0; k < channels; ++k) {
          int64_t v;
          if (!sample(c, h, &v))
            return bad("the raster is short or holds a value above the maximum");
          if (depth == 1) {
            if (v == 0) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            continue;
          }
          if (scale) v = (v * 255 + h.maxval / 2) / h.maxval;
          out[x * channels + k] = static_cast<uint8_t>(v);
        }
      }
    }
  }
  return finish(img, a, h, depth, length, data);
}

// --- raw forms, streamed: rows go from the host stream straight into the record -----------

constexpr int64_t kHeadBytes64 = 64 * 1024;  // the head read before the header is parsed

// Reads the stream into `file` until it holds `limit` bytes or the stream ends (*ended).
int32_t read_into(loc_handle* h, img_allocator* a, fm::block& file, int64_t* have,
                  int64_t limit, bool* ended) {
  *ended = false;
  while (*have < limit) {
    const uint8_t* piece = nullptr;
    const int64_t want = limit - *have < 65536 ? limit - *have : 65536;
    const int32_t n = fm::stream_read(h->stream, &piece, static_cast<int32_t>(want));
    if (n < 0) {
      fm::log("%1zThe image cannot be read: the host stream failed (status 0x%08X).",
              static_cast<unsigned>(n));
      return n;
    }
    if (n == 0) {
      *ended = true;
      return 0;
    }
    if (*have + n > file.size) {
      int64_t cap = int64_t{file.size} * 2;
      if (cap < *have + n) cap = *have + n;
      if (cap > fm::kMaxBytes) cap = fm::kMaxBytes;
      if (*have + n > cap) {
        fm::log("%1zThe file is larger than an image of this format can be.");
        return IMG_E_BADDATA;
      }
      fm::block bigger(a);
      if (!bigger.take(cap)) return IMG_E_NOMEM;
      if (*have) memcpy(bigger.data, file.data, static_cast<size_t>(*have));
      file.reset();
      file.size = bigger.size;
      file.data = bigger.release();
    }
    memcpy(file.data + *have, piece, static_cast<size_t>(n));
    *have += n;
  }
  return 0;
}

// The raster's bytes: what is left of the head, then the host stream piece by piece, or
// runs of at least kDirectRun bytes read straight into place where the stream can.
constexpr int64_t kDirectRun = 256 * 1024;
struct source {
  loc_handle* h;
  const uint8_t* p;
  const uint8_t* end;
  int32_t status = 0;  // a failure of the host stream (logged)
  int64_t taken = 0;   // raster bytes delivered

  // Copies up to n bytes into dst; fewer only at the end of the stream or a failure.
  int64_t read(uint8_t* dst, int64_t n) {
    int64_t got = 0;
    while (got < n) {
      // A long run with nothing left of the last piece goes straight into place.
      if (p == end && n - got >= kDirectRun && fm::can_read_into(h->stream)) {
        const int64_t want = n - got < INT32_MAX ? n - got : INT32_MAX;
        const int64_t k = fm::stream_read_into(h->stream, dst + got, static_cast<int32_t>(want));
        if (k < 0) {
          fm::log("%1zThe image cannot be read: the host stream failed (status 0x%08X).",
                  static_cast<unsigned>(k));
          status = static_cast<int32_t>(k);
          break;
        }
        got += k;
        if (k < want) break;
        continue;
      }
      if (p == end) {
        const uint8_t* piece = nullptr;
        const int64_t want = n - got < (1 << 20) ? n - got : (1 << 20);
        const int32_t k = fm::stream_read(h->stream, &piece, static_cast<int32_t>(want));
        if (k < 0) {
          fm::log("%1zThe image cannot be read: the host stream failed (status 0x%08X).",
                  static_cast<unsigned>(k));
          status = k;
        }
        if (k <= 0) break;
        p = piece;
        end = piece + k;
      }
      const int64_t m = end - p < n - got ? end - p : n - got;
      memcpy(dst + got, p, static_cast<size_t>(m));
      p += m;
      got += m;
    }
    taken += got;
    return got;
  }
  // Reads to the end of the stream, for the size of a short raster.
  int64_t drain() {
    uint8_t sink[4096];
    while (status == 0 && read(sink, sizeof sink) == static_cast<int64_t>(sizeof sink)) {
    }
    return taken;
  }
};

// The record's pixels, grown as rows arrive: a header's claim is taken only as far as the
// data bear it out. Sizes run height / 4^k rows (the first at most 64 KiB), so a step's
// copy adds at most a quarter of the image to the peak and all copies together a third.
// A file known to hold every row (its size) bears the claim out at once: one block.
struct growing_rows {
  img_allocator* a;
  int64_t bpl, height;
  int64_t caps[24];
  int steps = 0, step = 0;
  fm::block data;
  // whole: the stream is known to hold every row, so the record is made at its full size.
  growing_rows(img_allocator* alloc, int64_t b, int64_t ht, bool whole)
      : a(alloc), bpl(b), height(ht), data(alloc) {
    int64_t rows = height;
    caps[steps++] = rows;
    while (!whole && rows > 1 && rows * bpl > kHeadBytes64 && steps < 24) {
      rows = (rows + 3) / 4;
      caps[steps++] = rows;
    }
    step = steps;
  }
  int64_t rows() const { return step < steps ? caps[step] : 0; }
  // Room for `need` rows; false when a block cannot be had.
  bool room(int64_t need, int64_t filled) {
    while (rows() < need) {
      fm::block bigger(a);
      if (!bigger.take(caps[step - 1] * bpl, IMG_AF_RECORD)) return false;
      if (filled) memcpy(bigger.data, data.data, static_cast<size_t>(filled * bpl));
      data.reset();
      data.size = bigger.size;
      data.data = bigger.release();
      --step;
    }
    return true;
  }
};

int32_t fill_streamed(img_record* img, img_allocator* a, const header& h, source& src) {
  const int depth = h.kind == 4 ? 1 : h.kind == 5 ? 8 : 24;
  int32_t length = 0;
  int32_t rc = fm::set_geometry(img, h.width, h.height, depth, &length);
  if (rc) return rc;
  const int64_t bpl = img->bytes_line;
  const int channels = depth == 24 ? 3 : 1;
  const int bytes = h.maxval > 255 ? 2 : 1;
  const int64_t file_row = h.kind == 4 ? (h.width + 7) / 8 : h.width * channels * bytes;
  // 8-bit samples land in the record as they are; wider ones go through a row buffer.
  const bool direct = bytes == 1;
  fm::block line(a);
  if (!direct && !line.take(file_row)) return IMG_E_NOMEM;
  // Samples scale to 8 bits except for greymaps that fit a ramp of maxval + 1 entries.
  const bool scale = depth != 1 && !(channels == 1 && h.maxval <= 255) && h.maxval != 255;
  uint8_t lut[256];
  for (int v = 0; v < 256; ++v)
    lut[v] = static_cast<uint8_t>(scale && v <= h.maxval ? (v * 255 + h.maxval / 2) / h.maxval : v);
  const bool check = bytes == 1 && depth != 1 && h.maxval < 255;

  const int64_t left = fm::stream_remaining(src.h->stream);
  growing_rows out(a, bpl, h.height, left >= 0 && left + (src.end - src.p) >= file_row * h.height);
  int64_t y = 0;
  while (y < h.height) {
    if (!out.room(y + 1, y)) return IMG_E_NOMEM;
    // As many rows as the block holds, in one read when they land as they are.
    const int64_t n = direct ? out.rows() - y : 1;
    uint8_t* dst = out.data.data + y * bpl;
    const int64_t want = n * file_row;
    const int64_t got = src.read(direct ? dst : line.data, want);
    if (src.status) return src.status;
    if (got < want) return short_raster(h, src.drain());
    for (int64_t r = 0; r < n; ++r) {
      uint8_t* row = dst + r * bpl;
      if (depth == 1) {
        for (int64_t i = 0; i < file_row; ++i) row[i] = static_cast<uint8_t>(~row[i]);
        if (h.width % 8) row[file_row - 1] &= static_cast<uint8_t>(0xFF << (8 - h.width % 8));
      } else if (direct) {
        if (check) {
          uint8_t top = 0;
          for (int64_t i = 0; i < file_row; ++i) top = row[i] > top ? row[i] : top;
          if (top > h.maxval) return bad("the raster is short or holds a value above the maximum");
        }
        if (scale)
          for (int64_t i = 0; i < file_row; ++i) row[i] = lut[row[i]];
      } else {
        const uint8_t* in = line.data;
        for (int64_t i = 0; i < h.width * channels; ++i) {
          int64_t v = (in[2 * i] << 8) | in[2 * i + 1];
          if (v > h.maxval) return bad("the raster is short or holds a value above the maximum");
          row[i] = static_cast<uint8_t>((v * 255 + h.maxval / 2) / h.maxval);
        }
      }
    }
    y += n;
  }
  return finish(img, a, h, depth, length, out.data);
}

// A raw file larger than its head streams into the record; a plain one, a small one or one
// whose header runs past the head is read whole and parsed from memory; one without the
// signature is judged on its head alone.
int32_t pnm_read(img_record* img, img_allocator* a, loc_handle* h) {
  fm::block file(a);
  int64_t size = 0;
  bool ended = false;
  int32_t rc = read_into(h, a, file, &size, kHeadBytes64, &ended);
  if (rc) return rc;
  if (!ended) {
    cursor c{file.data, file.data + size};
    header hd{};
    if (parse_header(c, &hd, false) == 0 && hd.kind >= 4) {
      source src{h, c.p, c.end};
      rc = fill_streamed(img, a, hd, src);
      if (rc) fm::drop_contents(img, a);
      return rc;
    }
    // Without the signature the head is all there is to read (a stream may never end).
    const bool signed_head = size >= 2 && file.data[0] == 'P' && file.data[1] >= '1' &&
                             file.data[1] <= '6';
    if (signed_head) {
      rc = read_into(h, a, file, &size, fm::kMaxBytes, &ended);
      if (rc) return rc;
    }
    if (signed_head && !ended) {
      fm::log("%1zThe file is larger than an image of this format can be.");
      return IMG_E_BADDATA;
    }
  }
  cursor c{file.data, file.data + size};
  header hd{};
  rc = parse_header(c, &hd);
  if (rc == 0) rc = fill(img, a, hd, c);
  if (rc) fm::drop_contents(img, a);
  return rc;
}

// True when every colormap entry is a grey (the image can be written as a greymap).
bool grey_colormap(const img_record* img) {
  for (int32_t i = 0; i < img->cmap_length; ++i)
    if (img->cmap[i].red != img->cmap[i].green || img->cmap[i].green != img->cmap[i].blue)
      return false;
  return true;
}

int32_t pnm_write(img_record* img, loc_handle* h) {
  int32_t rc = fm::check_image(img);
  if (rc) return rc;
  const bool bilevel = img->type == IMG_GRAY && img->depth == 1;
  const bool indexed = img->type == IMG_CMAP && img->depth == 8;
  const bool rgb = img->type == IMG_RGBA && (img->depth == 24 || img->depth == 32);
  if (!bilevel && !indexed && !rgb) {
    fm::log("%1zPNM cannot hold an image of type %d at depth %d.", img->type, img->depth);
    return IMG_E_UNSUPPORTED;
  }
  const bool grey = indexed && grey_colormap(img);
  const int32_t width = img->width;
  const int64_t bpl = img->bytes_line;
  const int64_t row_bytes = bilevel ? (width + 7) / 8 : grey ? width : int64_t{width} * 3;
  fm::writer out(h);
  fm::writer* w = &out;
  char head[64];
  const int kind = bilevel ? 4 : grey ? 5 : 6;
  snprintf(head, sizeof head, bilevel ? "P%d\n%d %d\n" : "P%d\n%d %d\n255\n", kind,
           img->width, img->height);
  w->put_text(head);
  if (rgb && img->depth == 24) {
    // The record's rows are the file's rows: written straight from the record, all of them
    // at once when they follow each other without padding.
    if (bpl == row_bytes) {
      w->put(img->data, row_bytes * img->height);
    } else {
      for (int32_t y = 0; y < img->height && w->status == 0; ++y) w->put(img->data + y * bpl, row_bytes);
    }
    return w->flush();
  }
  fm::block line(h->allocator);
  if (!line.take(row_bytes)) return IMG_E_NOMEM;
  uint8_t* row = line.data;
  // The file's bytes of each colormap index; a pixel past the colormap reads as black.
  uint8_t lut[256][3] = {};
  if (indexed)
    for (int32_t i = 0; i < 256 && i < img->cmap_length; ++i) {
      lut[i][0] = static_cast<uint8_t>(img->cmap[i].red >> 8);
      lut[i][1] = static_cast<uint8_t>(img->cmap[i].green >> 8);
      lut[i][2] = static_cast<uint8_t>(img->cmap[i].blue >> 8);
    }
  for (int32_t y = 0; y < img->height && w->status == 0; ++y) {
    const uint8_t* in = img->data + y * bpl;
    if (bilevel) {
      const int64_t n = row_bytes;
      for (int64_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(~in[i]);
      if (width % 8) row[n - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
    } else if (grey) {
      for (int32_t x = 0; x < width; ++x) row[x] = lut[in[x]][0];
    } else if (indexed) {
      for (int32_t x = 0; x < width; ++x) memcpy(row + 3 * x, lut[in[x]], 3);
    } else {
      for (int32_t x = 0; x < width; ++x) memcpy(row + 3 * x, in + 4 * x, 3);
    }
    w->put(row, row_bytes);
  }
  return w->flush();
}

}  // namespace

VYR_FORMAT_MODULE_ATTACH();
VYR_FORMAT_MODULE_ENTRY(pnm_query, pnm_read, pnm_write);
