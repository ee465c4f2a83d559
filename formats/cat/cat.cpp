// The catalog image module: an image kept whole in a catalog entry of type IMAGE, so that
// what is written comes back exactly (any type and depth, the colormap, the resolution and
// the transparent index).
//
// The entry: "VYRIMG01", then a 56-byte head of little-endian fields, then the colormap
// (6 bytes an entry: red, green, blue, 16 bits each) and the rows packed to the byte:
//   8 width   10 height  12 type  14 depth  15 r_depth  16 g_depth  17 b_depth  18 a_depth
//  19 (zero)  20 xdpi    22 ydpi  24 colormap entries (32-bit)  28 data bytes (32-bit)
//  32 transparency kind  36 transparency flags  40 transparent index  44..63 zero
#include "format_module.h"

namespace {

constexpr char kMagic[8] = {'V', 'Y', 'R', 'I', 'M', 'G', '0', '1'};
constexpr int32_t kHeadSize = 64;
constexpr int32_t kMaxColormap = 65536;

void put16(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, int64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
int16_t get16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
int32_t get32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

int32_t bad(const char* what) {
  fm::log("%1zThe catalog image entry is not valid: %s.", what);
  return IMG_E_BADDATA;
}

int32_t cat_query(loc_handle* h) {
  uint8_t head[8];
  return fm::read_head(h, head, 8) == 8 && memcmp(head, kMagic, 8) == 0 ? 0 : IMG_E_NOTMINE;
}

int32_t decode(img_record* img, img_allocator* a, const uint8_t* p, int64_t size) {
  if (size < kHeadSize || memcmp(p, kMagic, 8) != 0) return bad("it does not begin with VYRIMG01");
  const int32_t depth = p[14];
  if (depth < 1 || depth > 64) return bad("the depth is not within 1 to 64");
  int32_t length = 0;
  const int32_t rc = fm::set_geometry(img, get16(p + 8), get16(p + 10), depth, &length);
  if (rc) return rc;
  const int32_t cmap_length = get32(p + 24);
  if (cmap_length < 0 || cmap_length > kMaxColormap)
    return bad("the colormap length is out of range");
  if (get32(p + 28) != length) return bad("the data length does not match the image's size");
  // Every byte the head promises must be there before anything is allocated for it.
  if (size < kHeadSize + int64_t{cmap_length} * 6 + length)
    return bad("the entry is shorter than its head says");
  fm::block data(a), cmap(a);
  if (!data.take(length, IMG_AF_RECORD)) return IMG_E_NOMEM;
  if (cmap_length > 0 && !cmap.take(int64_t{cmap_length} * 6, IMG_AF_RECORD)) return IMG_E_NOMEM;
  const uint8_t* q = p + kHeadSize;
  auto* entries = reinterpret_cast<cmap_entry*>(cmap.data);
  for (int32_t i = 0; i < cmap_length; ++i, q += 6)
    entries[i] = {static_cast<uint16_t>(get16(q)), static_cast<uint16_t>(get16(q + 2)),
                  static_cast<uint16_t>(get16(q + 4))};
  memcpy(data.data, q, static_cast<size_t>(length));
  img->type = get16(p + 12);
  img->r_depth = p[15];
  img->g_depth = p[16];
  img->b_depth = p[17];
  img->a_depth = p[18];
  img->xdpi = get16(p + 20);
  img->ydpi = get16(p + 22);
  if (img->aux) {
    img->aux->transp_kind = get32(p + 32);
    img->aux->transp_flags = static_cast<uint32_t>(get32(p + 36));
    img->aux->transp_index = get32(p + 40);
  }
  img->data_length = length;
  img->data = data.release();
  img->cmap_length = cmap_length;
  img->cmap = reinterpret_cast<cmap_entry*>(cmap.release());
  return 0;
}

int32_t cat_read(img_record* img, img_allocator* a, loc_handle* h) {
  fm::block entry(a);
  int64_t size = 0;
  static const fm::signature kSig{8, [](const uint8_t* p) { return memcmp(p, kMagic, 8) == 0; }};
  int32_t rc = fm::read_all(h, a, entry, &size, fm::kMaxBytes, &kSig);
  if (rc == 0) rc = decode(img, a, entry.data, size);
  if (rc) fm::drop_contents(img, a);
  return rc;
}

int32_t cat_write(img_record* img, loc_handle* h) {
  int32_t rc = fm::check_image(img);
  if (rc) return rc;
  if (img->cmap_length > kMaxColormap) {
    fm::log("%1zA catalog image entry holds at most %d colormap entries.", kMaxColormap);
    return IMG_E_BADCMAP;
  }
  const int64_t row = (int64_t{img->width} * img->depth + 7) / 8;
  uint8_t head[kHeadSize] = {};
  memcpy(head, kMagic, 8);
  put16(head + 8, img->width);
  put16(head + 10, img->height);
  put16(head + 12, img->type);
  head[14] = img->depth;
  head[15] = img->r_depth;
  head[16] = img->g_depth;
  head[17] = img->b_depth;
  head[18] = img->a_depth;
  put16(head + 20, img->xdpi);
  put16(head + 22, img->ydpi);
  put32(head + 24, img->cmap_length);
  put32(head + 28, row * img->height);
  if (img->aux) {
    put32(head + 32, img->aux->transp_kind);
    put32(head + 36, img->aux->transp_flags);
    put32(head + 40, img->aux->transp_index);
  }
  fm::writer out(h);
  out.put(head, kHeadSize);
  for (int32_t i = 0; i < img->cmap_length; ++i) {
    uint8_t e[6];
    put16(e, img->cmap[i].red);
    put16(e + 2, img->cmap[i].green);
    put16(e + 4, img->cmap[i].blue);
    out.put(e, 6);
  }
  for (int32_t y = 0; y < img->height; ++y)
    out.put(img->data + int64_t{y} * img->bytes_line, row);
  return out.flush();
}

}  // namespace

VYR_FORMAT_MODULE_ATTACH();
VYR_FORMAT_MODULE_ENTRY(cat_query, cat_read, cat_write);
