// igcolors and igrgbcount: how many distinct colours an image uses. True-colour images are
// counted in a chained hash table of 20023 buckets, one node per distinct colour.
#include <string.h>

#include "image/record.h"
#include "module/bridge.h"
#include "pixel/pixels.h"
#include "vyrimgu/vector.h"

namespace {

constexpr int32_t kBuckets = 20023;

struct colour_node {
  colour_node* next;
  uint16_t red, green, blue, alpha;
  uint32_t count;
};

// The table and its nodes, released together whatever path the count takes.
struct colour_table {
  img_allocator* alloc;
  colour_node** heads = nullptr;
  int32_t nodes = 0;

  explicit colour_table(img_allocator* a) : alloc(a) {}
  colour_table(const colour_table&) = delete;
  colour_table& operator=(const colour_table&) = delete;
  ~colour_table() {
    if (!heads) return;
    for (int32_t b = 0; b < kBuckets; ++b) {
      for (colour_node* n = heads[b]; n;) {
        colour_node* next = n->next;
        alloc->free(alloc, n, sizeof(colour_node), 0);
        n = next;
      }
    }
    alloc->free(alloc, heads, kBuckets * int32_t{sizeof(colour_node*)}, 0);
  }

  bool init() {
    heads = static_cast<colour_node**>(
        img_alloc(alloc, int64_t{kBuckets} * int64_t{sizeof(colour_node*)}, IMG_AF_RECORD));
    return heads != nullptr;
  }

  // Counts one pixel; false when a new node cannot be had.
  bool add(const uint8_t* p, bool alpha) {
    uint32_t h = p[0] * 33023u + p[1] * 30013u + p[2] * 27011u;
    if (alpha) h += p[3] * 24007u;
    colour_node*& head = heads[h % kBuckets];
    const uint16_t a = alpha ? p[3] : 0;
    for (colour_node* n = head; n; n = n->next) {
      if (n->red == p[0] && n->green == p[1] && n->blue == p[2] && n->alpha == a) {
        ++n->count;
        return true;
      }
    }
    auto* n = static_cast<colour_node*>(alloc->alloc(alloc, sizeof(colour_node), IMG_AF_NODE));
    if (!n) return false;
    *n = colour_node{head, p[0], p[1], p[2], a, 1};
    head = n;
    ++nodes;
    return true;
  }
};

bool gray_uniform(const img_record* img) {
  const int64_t w = img->width;
  if (w < 1 || img->height < 1) return true;
  const uint32_t first = img->data[0] >> 7;
  for (int64_t y = 0; y < img->height; ++y) {
    const uint8_t* row = img->data + y * img->bytes_line;
    for (int64_t x = 0; x < w; ++x) {
      if (px_packed_get(row, x, 1) != first) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int32_t igrgbcount(img_allocator* alloc, img_record* image, int32_t* count_out,
                              uint16_t** colors_out, uint32_t** pixel_counts_out,
                              int32_t* reserved_out, int32_t* transparent_out,
                              int32_t* translucent_out, int32_t /*reserved*/) {
  if (count_out) *count_out = 0;
  if (colors_out) *colors_out = nullptr;
  if (pixel_counts_out) *pixel_counts_out = nullptr;
  if (reserved_out) *reserved_out = 0;
  if (transparent_out) *transparent_out = 0;
  if (translucent_out) *translucent_out = 0;
  if (!image) return px_no_image("igrgbcount");
  if (image->type == IMG_CMAP) {
    host_log("%1zigrgbcount: a CMAP image has no RGBA colours to count");
    return IMG_E_NOTAVAIL;
  }
  if (image->type != IMG_RGBA) {
    host_log("%1zigrgbcount: image type %s is not RGBA", img_type_name(image->type));
    return IMG_E_BADDATA;
  }
  if (image->depth != 24 && image->depth != 32) {
    host_log("%-3zImage type and depth not currently supported.");
    return IMG_E_UNSUPPORTED;
  }
  int32_t rc = img_check_data("igrgbcount", image);
  if (rc != IMG_OK) return rc;

  const bool alpha = image->depth == 32;
  const int n = alpha ? 4 : 3;
  colour_table t(alloc);
  if (!t.init()) return IMG_E_NOMEM;
  for (int64_t y = 0; y < image->height; ++y) {
    const uint8_t* p = image->data + y * image->bytes_line;
    for (int64_t x = 0; x < image->width; ++x, p += n) {
      if (!t.add(p, alpha)) return IMG_E_NOMEM;
    }
  }

  uint16_t* colours = nullptr;
  uint32_t* counts = nullptr;
  const int64_t colour_bytes = int64_t{t.nodes} * n * 2;
  const int64_t count_bytes = int64_t{t.nodes} * 4;
  if (colors_out) {
    colours = static_cast<uint16_t*>(img_alloc(alloc, colour_bytes));
    if (!colours) return IMG_E_NOMEM;
  }
  if (pixel_counts_out) {
    counts = static_cast<uint32_t*>(img_alloc(alloc, count_bytes));
    if (!counts) {
      if (colours) img_free(alloc, colours, static_cast<int32_t>(colour_bytes));
      return IMG_E_NOMEM;
    }
  }
  int32_t transparent = 0, translucent = 0, i = 0;
  for (int32_t b = 0; b < kBuckets; ++b) {
    for (const colour_node* c = t.heads[b]; c; c = c->next, ++i) {
      if (alpha && c->alpha == 0) ++transparent;
      if (alpha && c->alpha > 0 && c->alpha < 255) ++translucent;
      if (colours) {
        uint16_t* e = colours + int64_t{i} * n;
        e[0] = c->red;
        e[1] = c->green;
        e[2] = c->blue;
        if (alpha) e[3] = c->alpha;
      }
      if (counts) counts[i] = c->count;
    }
  }
  if (count_out) *count_out = t.nodes;
  if (transparent_out) *transparent_out = transparent;
  if (translucent_out) *translucent_out = translucent;
  if (colors_out) *colors_out = colours;
  if (pixel_counts_out) *pixel_counts_out = counts;
  return IMG_OK;
}

extern "C" int32_t igcolors(img_allocator* alloc, img_record* image, int32_t* count_out) {
  if (count_out) *count_out = 0;
  if (!image) return px_no_image("igcolors");
  if (image->data_length == 0 || !image->data) {
    host_log("%1zigcolors: the image has no data");
    return IMG_E_BADDATA;
  }
  int32_t rc = img_check_data("igcolors", image);
  if (rc != IMG_OK) return rc;
  int32_t count = 0;
  switch (image->type) {
    case IMG_GRAY:
      if (image->depth != 1) {
        host_log("%-3zImage type and depth not currently supported.");
        return IMG_E_UNSUPPORTED;
      }
      count = gray_uniform(image) ? 1 : 2;
      break;
    case IMG_CMAP: {
      if (image->depth != 8) {
        host_log("%-3zImage type and depth not currently supported.");
        return IMG_E_UNSUPPORTED;
      }
      bool seen[256] = {};
      for (int64_t y = 0; y < image->height; ++y) {
        const uint8_t* row = image->data + y * image->bytes_line;
        for (int64_t x = 0; x < image->width; ++x) {
          if (!seen[row[x]]) {
            seen[row[x]] = true;
            ++count;
          }
        }
      }
      break;
    }
    case IMG_RGBA:
      rc = igrgbcount(alloc, image, &count, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      if (rc != IMG_OK) return rc;
      break;
    default:
      host_log("%1zigcolors: image type %s cannot be counted", img_type_name(image->type));
      return IMG_E_BADDATA;
  }
  if (count_out) *count_out = count;
  return IMG_OK;
}
