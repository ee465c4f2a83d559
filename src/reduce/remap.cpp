// igremap: gives an image a colormap the caller chooses, without dithering. Every colour of
// the image's colormap is replaced by its nearest given colour (the pixels follow when the
// whole given colormap is kept); with 0x80 the given entries simply take the places of the
// first colormap entries. A true-colour source is quantized first.
#include <string.h>

#include "image/output.h"
#include "image/record.h"
#include "module/bridge.h"
#include "reduce/pixels.h"

namespace {

enum : uint32_t { REMAP_KEEP_ALL = 0x40, REMAP_SUBSTITUTE = 0x80 };

// The given colour nearest to c at 8-bit precision; the lowest index wins a tie.
int nearest_given(const cmap_entry& c, int32_t n, const cmap_entry* given) {
  const int r = c.red >> 8, g = c.green >> 8, b = c.blue >> 8;
  int best = 0x30000, j = 0;
  for (int k = 0; k < n; ++k) {
    const int dr = r - (given[k].red >> 8), dg = g - (given[k].green >> 8),
              db = b - (given[k].blue >> 8);
    const int d = dr * dr + dg * dg + db * db;
    if (d < best) {
      best = d;
      j = k;
      if (d == 0) break;
    }
  }
  return j;
}

// Releases an image igquant made here.
void free_temp(img_allocator* alloc, img_record* t) {
  if (!t) return;
  img_free_contents(alloc, t);
  alloc->free(alloc, t, IMG_RECORD_SIZE, 0);
}

struct temp_image {
  img_allocator* alloc;
  img_record* rec = nullptr;
  ~temp_image() { free_temp(alloc, rec); }
};

}  // namespace

extern "C" int32_t igremap(img_allocator* alloc, img_record* src, img_record** out, int32_t n,
                           const cmap_entry* cmap, uint32_t flags) {
  if (!src) return IMG_E_NULLIMG;
  if (src->type == IMG_GRAY && src->depth == 1) {
    host_log("%1zigremap does not apply to a black-and-white image");
    return IMG_E_BILEVEL;
  }
  if (!cmap || n < 1 || n > 256) {
    if (!cmap)
      host_log("%1zigremap: no colormap given");
    else
      host_log("%1zigremap: colormap of %d entries is outside 1..256", n);
    return IMG_E_BADCMAP;
  }
  temp_image temp{alloc};
  img_record* work = src;
  int32_t rc;
  if (src->type == IMG_RGBA) {
    rc = igquant(alloc, src, &temp.rec, n);
    if (rc != IMG_OK) return rc;
    work = temp.rec;
  } else {
    if (!src->cmap || src->cmap_length < 1 || src->depth != 8) {
      host_log("%1zigremap: image type %s with depth %d and %d colormap entries is not supported",
               img_type_name(src->type), src->depth, src->cmap_length);
      return IMG_E_UNSUPPORTED;
    }
    rc = reduce_check_source("igremap", src);
    if (rc != IMG_OK) return rc;
  }

  const int32_t m = work->cmap_length;
  const int32_t K = (flags & REMAP_KEEP_ALL) ? n : (n < m ? n : m);
  const int32_t size = work->data_length;
  img_output o(alloc, src, out);
  rc = o.prepare(size);
  if (rc != IMG_OK) return rc;

  int32_t new_count;
  cmap_entry* new_cmap;
  bool remap_pixels = false;
  uint8_t index[256];
  if (flags & REMAP_SUBSTITUTE) {
    new_count = m;
    new_cmap = static_cast<cmap_entry*>(img_alloc(alloc, int64_t{m} * 6));
    if (!new_cmap) return IMG_E_NOMEM;
    const int32_t given = K < m ? K : m;
    memcpy(new_cmap, cmap, static_cast<size_t>(given) * 6);
    memcpy(new_cmap + given, work->cmap + given, static_cast<size_t>(m - given) * 6);
  } else {
    // Bytes past the colormap read as black, like every missing colormap entry.
    for (int i = 0; i < 256; ++i)
      index[i] = static_cast<uint8_t>(nearest_given(img_cmap_at(work, i), n, cmap));
    remap_pixels = (flags & REMAP_KEEP_ALL) || m >= n;
    new_count = remap_pixels ? n : m;
    new_cmap = static_cast<cmap_entry*>(img_alloc(alloc, int64_t{new_count} * 6));
    if (!new_cmap) return IMG_E_NOMEM;
    if (remap_pixels) {
      memcpy(new_cmap, cmap, static_cast<size_t>(n) * 6);
    } else {
      for (int i = 0; i < m; ++i) new_cmap[i] = cmap[index[i]];
    }
  }
  uint8_t* data = o.data();
  if (remap_pixels) {
    for (int32_t i = 0; i < size; ++i) data[i] = index[work->data[i]];
  } else if (size > 0 && data != work->data) {
    memcpy(data, work->data, static_cast<size_t>(size));
  }

  // Finishing: the output takes the working source's fields (and its auxiliary block, which
  // igquant copied from the source).
  const int32_t transparent = img_transparent_follow(work, data, work->bytes_line);
  img_record* r = o.record();
  if (o.in_place()) {
    img_free(alloc, src->cmap, src->cmap_length * 6);
    img_free(alloc, src->data, src->data_length);
    if (work != src) {
      // The source takes over the quantized image's fields and keeps its own aux block.
      img_aux* aux = src->aux;
      const uint32_t display = src->display;
      memcpy(src, work, IMG_RECORD_SIZE);
      src->aux = aux;
      src->display = display;
    }
  } else {
    rc = img_finish_output(alloc, work, r, o.status(), IMG_FLAG_SHARE_CMAP);
    if (rc != IMG_OK) {
      img_free(alloc, new_cmap, new_count * 6);
      return rc;
    }
  }
  // The quantized image, when there is one, is released whole as the call ends.
  o.release_data();
  o.commit();
  r->data = data;
  r->data_length = size;
  r->cmap = new_cmap;
  // The count is kept whole: the colormap block is freed with the size it was made with.
  r->cmap_length = new_count;
  img_transparent_settle("igremap", r, transparent);
  return IMG_OK;
}
