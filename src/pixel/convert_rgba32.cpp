// Colour table of the 32-bit path: 20023 chained buckets keyed by red, green and blue (the
// alpha key, 0 for a fully transparent pixel and 255 for any other, is compared but not
// hashed), one node per distinct colour numbered in order of first appearance.
#include "pixel/convert_rgba32.h"

#include <string.h>

#include "image/output.h"
#include "image/record.h"
#include "module/bridge.h"
#include "image/scratch.h"
#include "pixel/pixels.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

constexpr int32_t kBuckets = 20023;

struct node {
  node* next;
  uint16_t red, green, blue, akey;
  uint32_t count;
  int32_t index;
};

uint32_t bucket_of(uint32_t r, uint32_t g, uint32_t b) {
  return ((r * 33023u + g * 30013u + b * 27011u) & 0x7FFFFFFFu) % kBuckets;
}

struct table {
  img_allocator* alloc;
  node** heads = nullptr;
  int32_t colours = 0;
  explicit table(img_allocator* a) : alloc(a) {}
  table(const table&) = delete;
  table& operator=(const table&) = delete;
  ~table() {
    if (!heads) return;
    for (int32_t i = 0; i < kBuckets; ++i) {
      for (node* n = heads[i]; n;) {
        node* next = n->next;
        alloc->free(alloc, n, sizeof(node), 0);
        n = next;
      }
    }
    alloc->free(alloc, heads, kBuckets * int32_t{sizeof(node*)}, 0);
  }
  bool init() {
    heads = static_cast<node**>(img_alloc(alloc, int64_t{kBuckets} * int64_t{sizeof(node*)}));
    return heads != nullptr;
  }
  // The node of a colour, made when new (null when it cannot be had).
  node* find_or_add(const uint8_t rgb[3], uint16_t akey, bool* added) {
    node*& head = heads[bucket_of(rgb[0], rgb[1], rgb[2])];
    *added = false;
    for (node* n = head; n; n = n->next) {
      if (n->red == rgb[0] && n->green == rgb[1] && n->blue == rgb[2] && n->akey == akey) return n;
    }
    auto* n = static_cast<node*>(alloc->alloc(alloc, sizeof(node), IMG_AF_NODE));
    if (!n) return nullptr;
    *n = node{head, rgb[0], rgb[1], rgb[2], akey, 0, colours++};
    head = n;
    *added = true;
    return n;
  }
  // Whether any node, whatever its alpha key, holds the colour.
  bool holds(uint32_t r, uint32_t g, uint32_t b) const {
    for (const node* n = heads[bucket_of(r, g, b)]; n; n = n->next) {
      if (n->red == r && n->green == g && n->blue == b) return true;
    }
    return false;
  }
};

// A colour for the transparent pixels that no opaque or transparent colour of the image has.
void free_colour(const table& t, uint8_t out[3]) {
  static constexpr uint8_t kTries[3][3] = {{249, 125, 3}, {9, 14, 19}, {3, 249, 125}};
  for (const auto& c : kTries) {
    if (!t.holds(c[0], c[1], c[2])) {
      memcpy(out, c, 3);
      return;
    }
  }
  for (uint32_t r = 0; r <= 255; r += 3) {
    for (uint32_t g = 0; g <= 255; g += 3) {
      for (uint32_t b = 0; b <= 255; b += 3) {
        if (!t.holds(r, g, b)) {
          out[0] = static_cast<uint8_t>(r);
          out[1] = static_cast<uint8_t>(g);
          out[2] = static_cast<uint8_t>(b);
          return;
        }
      }
    }
  }
}

bool near(uint16_t intensity, uint8_t v) {
  const int d = (intensity >> 8) - v;
  return d >= -1 && d <= 1;
}

}  // namespace

int32_t convert_rgba32_to_cmap(img_allocator* alloc, const img_record* src, uint8_t* indices,
                               int32_t bytes_line, cmap_entry** cmap_out, int32_t* count_out,
                               img_aux** aux_out) {
  *cmap_out = nullptr;
  *count_out = 0;
  *aux_out = nullptr;
  table t(alloc);
  if (!t.init()) return IMG_E_NOMEM;
  scratch_blocks scratch(alloc);
  auto* first = scratch.take<cmap_entry>(256 * 6);  // the first 256 colours
  if (!first) return IMG_E_NOMEM;

  // Every fully transparent pixel is taken as the colour of the first one met.
  bool transparent = false, collision = false;
  uint8_t tcolour[3] = {0, 0, 0};
  int32_t tindex = 0;
  const int64_t w = src->width, h = src->height;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* p = src->data + y * src->bytes_line;
    uint8_t* out = indices + y * bytes_line;
    for (int64_t x = 0; x < w; ++x, p += 4) {
      const uint8_t* rgb = p;
      if (p[3] == 0) {
        if (!transparent) {
          transparent = true;
          memcpy(tcolour, p, 3);
          tindex = t.colours;
        }
        rgb = tcolour;
      } else if (transparent && memcmp(p, tcolour, 3) == 0) {
        collision = true;
      }
      bool added = false;
      node* n = t.find_or_add(rgb, p[3] == 0 ? 0 : 255, &added);
      if (!n) return IMG_E_NOMEM;
      if (added && n->index < 256) {
        first[n->index] = cmap_entry{static_cast<uint16_t>(rgb[0] * 256),
                                     static_cast<uint16_t>(rgb[1] * 256),
                                     static_cast<uint16_t>(rgb[2] * 256)};
      }
      ++n->count;
      if (t.colours <= 256) out[x] = static_cast<uint8_t>(n->index);
    }
  }

  auto* aux = static_cast<img_aux*>(img_alloc(alloc, IMG_AUX_SIZE));
  if (!aux) return IMG_E_NOMEM;
  if (t.colours <= 256) {
    const int32_t n = t.colours;
    auto* cmap = static_cast<cmap_entry*>(img_alloc(alloc, int64_t{n} * 6));
    if (!cmap && n > 0) {
      img_free(alloc, aux, IMG_AUX_SIZE);
      return IMG_E_NOMEM;
    }
    if (n > 0) memcpy(cmap, first, static_cast<size_t>(n) * 6);
    if (transparent) {
      aux->transp_kind = 2;
      aux->transp_flags |= 2u;
      aux->transp_index = tindex;
    }
    *cmap_out = cmap;
    *count_out = n;
    *aux_out = aux;
    return IMG_OK;
  }

  // More than 256 colours: the quantizer chooses them from a 24-bit copy in which every
  // transparent pixel has the transparent colour. When an opaque pixel shares that colour,
  // the transparent pixels first get a colour of their own.
  const uint8_t first_t[3] = {tcolour[0], tcolour[1], tcolour[2]};
  if (transparent && collision) free_colour(t, tcolour);
  img_record* rgb = nullptr;
  int32_t rc = ig32to24(alloc, const_cast<img_record*>(src), &rgb);
  if (rc != IMG_OK) {
    igfree(alloc, rgb);
    img_free(alloc, aux, IMG_AUX_SIZE);
    return rc;
  }
  if (transparent) {
    for (int64_t y = 0; y < h; ++y) {
      const uint8_t* p = src->data + y * src->bytes_line;
      uint8_t* q = rgb->data + y * rgb->bytes_line;
      for (int64_t x = 0; x < w; ++x) {
        if (p[4 * x + 3] == 0) memcpy(q + 3 * x, tcolour, 3);
      }
    }
  }
  int32_t count = 256;
  cmap_entry* cmap = nullptr;
  rc = igquantbuf(alloc, rgb, indices, &count, &cmap, 0);
  igfree(alloc, rgb);
  if (rc != IMG_OK) {
    img_free(alloc, aux, IMG_AUX_SIZE);
    return rc;
  }
  if (transparent) {
    int32_t found = -1;
    for (int32_t i = 0; cmap && i < count && found < 0; ++i) {
      if (near(cmap[i].red, tcolour[0]) && near(cmap[i].green, tcolour[1]) &&
          near(cmap[i].blue, tcolour[2])) {
        found = i;
      }
    }
    if (found >= 0) {
      aux->transp_kind = 2;
      aux->transp_flags |= 2u;
      aux->transp_index = found;
      if (collision) {
        cmap[found] = cmap_entry{static_cast<uint16_t>(first_t[0] * 256),
                                 static_cast<uint16_t>(first_t[1] * 256),
                                 static_cast<uint16_t>(first_t[2] * 256)};
      }
    } else {
      aux->transp_index = 255;
      aux->transp_flags &= ~2u;
      aux->transp_kind = 0;
    }
  }
  *cmap_out = cmap;
  *count_out = count;
  *aux_out = aux;
  return IMG_OK;
}
