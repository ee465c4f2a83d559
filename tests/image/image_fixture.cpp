#include "image/image_fixture.h"

#include "support/test_host.h"

img_record* make_image(check_alloc& a, const image_spec& s) {
  auto* r = static_cast<img_record*>(a.pair.alloc(a, IMG_RECORD_SIZE, IMG_AF_RECORD));
  r->reserved0[0] = 0x5A;
  r->reserved56[3] = 0xC3;
  r->reserved37[1] = 0x77;
  r->xdpi = 300;
  r->ydpi = 150;
  r->width = s.width;
  r->height = s.height;
  r->type = s.type;
  r->depth = s.depth;
  r->r_depth = r->g_depth = r->b_depth = 8;
  r->a_depth = s.depth == 32 ? 8 : 0;
  r->bytes_line =
      s.bytes_line ? s.bytes_line : static_cast<int16_t>((s.width * s.depth + 7) / 8);
  r->data_length = r->bytes_line * s.height;
  if (r->data_length > 0) {
    r->data = static_cast<uint8_t*>(a.pair.alloc(a, r->data_length, IMG_AF_RECORD));
    for (int32_t i = 0; i < r->data_length; ++i) r->data[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  r->cmap_length = s.cmap_length;
  if (s.cmap_length > 0) {
    r->cmap = static_cast<cmap_entry*>(a.pair.alloc(a, s.cmap_length * 6, IMG_AF_RECORD));
    for (int32_t i = 0; i < s.cmap_length; ++i)
      r->cmap[i] = cmap_entry{static_cast<uint16_t>(i * 257), static_cast<uint16_t>(i * 514),
                              static_cast<uint16_t>(65535 - i)};
  }
  if (s.aux) {
    r->aux = static_cast<img_aux*>(a.pair.alloc(a, IMG_AUX_SIZE, IMG_AF_RECORD));
    memcpy(r->aux->from_format, "GIF     ", 8);
    memcpy(r->aux->from_device, "        ", 8);
    r->aux->transp_kind = 2;
    r->aux->transp_flags = 2;
    r->aux->transp_index = 5;
  }
  return r;
}

image_snapshot snapshot(const img_record* img) {
  image_snapshot s;
  const auto* rb = reinterpret_cast<const uint8_t*>(img);
  s.record.assign(rb, rb + sizeof(img_record));
  if (img->data && img->data_length > 0) s.data.assign(img->data, img->data + img->data_length);
  if (img->cmap && img->cmap_length > 0) {
    const auto* cb = reinterpret_cast<const uint8_t*>(img->cmap);
    s.cmap.assign(cb, cb + img->cmap_length * 6);
  }
  if (img->aux) {
    const auto* ab = reinterpret_cast<const uint8_t*>(img->aux);
    s.aux.assign(ab, ab + IMG_AUX_SIZE);
  }
  return s;
}

void free_image(check_alloc& a, img_record* img) {
  if (!img) return;
  if (img->data) a.pair.free(a, img->data, img->data_length, 0);
  if (img->cmap) a.pair.free(a, img->cmap, img->cmap_length * 6, 0);
  if (img->aux) a.pair.free(a, img->aux, IMG_AUX_SIZE, 0);
  a.pair.free(a, img, IMG_RECORD_SIZE, 0);
}

std::vector<display_releases::call> display_releases::calls;

namespace {
int32_t record_release(img_record* image) {
  display_releases::calls.push_back({image, image->display});
  image->display = 0;
  return 0;
}
}  // namespace

void display_releases::attach(test_host& th) {
  calls.clear();
  th.set(HOST_C_host_display_release, HOST_F_host_display_release,
         reinterpret_cast<void*>(&record_release));
}
