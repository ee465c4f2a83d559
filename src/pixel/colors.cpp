// igcolors and igrgbcount: how many distinct colours an image uses. True-colour images are
// counted in a chained hash table of 20023 buckets, one node per distinct colour.
#include <string.h>

#include "image/record.h"
#include "module/bridge.h"
#include "pixel/pixels.h"
#include "vyrimgu/vector.h"

namespace {

// Counts the distinct colours of an image. igcolors handles 1-bit grey and 8-bit colour-mapped
// pixels itself and passes RGBA images to igrgbcount. There each pixel goes through
// colour_table::add, which finds or creates the node of its colour and raises that node's count. A
// walk over the chains then fills the caller's arrays, so colours come out in bucket order, newest
// first within a bucket, not in pixel order. The table's destructors release nodes, chains and
// index on success and failure alike.
constexpr int32_t kBuckets = 20023;

struct colour_node {
  colour_node* next;
  uint16_t red, green, blue, alpha;
  uint32_t count;
};

// A side index over the nodes: an open-addressed table from the packed colour to its node,
// so that a pixel finds its node in about one probe instead of walking a chain of the 20023
// buckets (a photograph's chains run to dozens of nodes). The chains, the nodes and their
// order stay exactly as they are; the index only finds nodes sooner.
struct colour_index {
  // A null node marks an empty slot. The key cannot, because 0 is a real colour: black, with alpha
  // 0 or none.
  struct slot {
    colour_node* node;
    uint32_t key;
  };
  img_allocator* alloc;
  slot* slots = nullptr;
  uint32_t bits = 0;
  int64_t used = 0;

  explicit colour_index(img_allocator* a) : alloc(a) {}
  colour_index(const colour_index&) = delete;
  colour_index& operator=(const colour_index&) = delete;
  ~colour_index() { drop(); }

  static int64_t bytes_for(uint32_t b) { return (int64_t{1} << b) * int64_t{sizeof(slot)}; }
  // The size passed to free is derived from bits, so bits must still describe these slots.
  void drop() {
    if (slots) alloc->free(alloc, slots, static_cast<int32_t>(bytes_for(bits)), 0);
    slots = nullptr;
  }
  // Keeps the top bits of the 64-bit product: with bits = 12 the result is 0 to 4095. bits must
  // not be 0, as a shift by 64 is undefined, so reserve() has to succeed before the first lookup.
  uint32_t home(uint32_t key) const {
    return static_cast<uint32_t>((uint64_t{key} * 0x9E3779B97F4A7C15ull) >> (64 - bits));
  }
  // Linear probing that stops at the first empty slot. It ends because reserve() keeps at least
  // half the slots empty, and nothing is ever removed, so no gap can hide a key.
  colour_node* find(uint32_t key) const {
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t i = home(key);; i = (i + 1) & mask) {
      if (!slots[i].node) return nullptr;
      if (slots[i].key == key) return slots[i].node;
    }
  }
  // Does not look for an existing key; callers insert only keys that are not yet in the table.
  void put(uint32_t key, colour_node* n) {
    const uint32_t mask = (1u << bits) - 1;
    uint32_t i = home(key);
    while (slots[i].node) i = (i + 1) & mask;
    slots[i] = slot{n, key};
    ++used;
  }
  // Room for one more node, growing at half full; false when the larger table cannot be
  // had (the old one stays).
  bool reserve() {
    // With 4096 slots, 2048 nodes fit; the request for the next one computes 4098 and doubles the
    // table.
    if (slots && (used + 1) * 2 <= (int64_t{1} << bits)) return true;
    const uint32_t nbits = slots ? bits + 1 : 12;
    // free takes the size as a 32-bit integer, so a larger table could not be released correctly.
    if (bytes_for(nbits) > INT32_MAX) return false;
    auto* fresh = static_cast<slot*>(
        img_alloc(alloc, bytes_for(nbits), IMG_AF_RECORD));  // zero-filled: every slot empty
    if (!fresh) return false;
    slot* old = slots;
    const uint32_t obits = bits;
    // The new table must be in place before the loop, since put() works on slots, bits and used;
    // used restarts at 0 because put() counts each node again.
    slots = fresh;
    bits = nbits;
    used = 0;
    if (old) {
      for (int64_t i = 0; i < (int64_t{1} << obits); ++i)
        if (old[i].node) put(old[i].key, old[i].node);
      alloc->free(alloc, old, static_cast<int32_t>(bytes_for(obits)), 0);
    }
    return true;
  }
};

// The table and its nodes, released together whatever path the count takes.
struct colour_table {
  img_allocator* alloc;
  colour_node** heads = nullptr;
  int32_t nodes = 0;
  colour_index index;
  colour_node* last = nullptr;  // the node of the previous pixel
  uint32_t last_key = 0;

  explicit colour_table(img_allocator* a) : alloc(a), index(a) {}
  colour_table(const colour_table&) = delete;
  colour_table& operator=(const colour_table&) = delete;
  // Null heads mean init() got no further, so there are no nodes. The index is destroyed after
  // this body and frees only its slots, without following their node pointers.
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
    return heads != nullptr && index.reserve();
  }

  // Counts one pixel; false when a new node (or room for it in the index) cannot be had.
  bool add(const uint8_t* p, bool alpha) {
    // A 24-bit pixel has no fourth byte; reading it could run past the end of the data.
    const uint16_t a = alpha ? p[3] : 0;
    // Each channel has its own byte, so equal keys mean equal colours: red 1, green 2, blue 3 give
    // 0x00030201.
    const uint32_t key = p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{a} << 24;
    // Runs of one colour skip the index. last is tested first because the initial last_key of 0 is
    // also the key of black.
    colour_node* n = last && key == last_key ? last : index.find(key);
    if (!n) {
      // The bucket fixes the output order, so changing these factors reorders the results. Red 1
      // alone gives 33023 % 20023 = bucket 13000.
      uint32_t h = p[0] * 33023u + p[1] * 30013u + p[2] * 27011u;
      if (alpha) h += p[3] * 24007u;
      colour_node*& head = heads[h % kBuckets];
      // Room is secured before the node exists, so a failure here leaves no node that the index
      // lacks.
      if (!index.reserve()) return false;
      n = static_cast<colour_node*>(alloc->alloc(alloc, sizeof(colour_node), IMG_AF_NODE));
      if (!n) return false;
      *n = colour_node{head, p[0], p[1], p[2], a, 0};
      head = n;
      ++nodes;
      index.put(key, n);
    }
    ++n->count;
    last = n;
    last_key = key;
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
  // Outputs are cleared before any check, so an early return leaves zeros and nulls. Each pointer
  // may be null.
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
  // Two bytes per channel: 10 colours of a 32-bit image take 10 * 4 * 2 = 80 bytes, and their
  // counts 40.
  const int64_t colour_bytes = int64_t{t.nodes} * n * 2;
  const int64_t count_bytes = int64_t{t.nodes} * 4;
  if (colors_out) {
    colours = static_cast<uint16_t*>(img_alloc(alloc, colour_bytes));
    if (!colours) return IMG_E_NOMEM;
  }
  if (pixel_counts_out) {
    counts = static_cast<uint32_t*>(img_alloc(alloc, count_bytes));
    if (!counts) {
      // The caller has not been given this array yet, so it must be released here.
      if (colours) img_free(alloc, colours, static_cast<int32_t>(colour_bytes));
      return IMG_E_NOMEM;
    }
  }
  int32_t transparent = 0, translucent = 0, i = 0;
  for (int32_t b = 0; b < kBuckets; ++b) {
    // i runs on across the buckets, so entry i of both arrays describes the same colour.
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
  // Handed over only when nothing can fail any more; from here the arrays are the caller's.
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
      // One flag per possible byte value. This counts the indexes in use, so two colormap entries
      // with the same colour count as two.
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
