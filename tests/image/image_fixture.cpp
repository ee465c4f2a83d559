/*
 * Builds test images whose bytes follow fixed formulas, so a copy can be compared with its source,
 * and logs display releases through a host callback. The log is static and shared between tests,
 * so attach empties it before it installs the callback. Setup allocations are taken back out of
 * the allocator's count.
 */
#include "image/image_fixture.h"

#include <string.h>

#include "support/test_host.h"

img_record* make_filled(check_alloc& a, const image_shape& s) {
  img_record* r = make_image(a, s.width, s.height, s.type, s.depth, s.bytes_line, s.cmap_length);
  const int64_t calls = a.calls;
  r->reserved0[0] = 0x5A;
  r->reserved37[1] = 0x77;
  r->reserved56[3] = 0xC3;
  r->xdpi = 300;
  r->ydpi = 150;
  for (int32_t i = 0; i < r->data_length; ++i) r->data[i] = static_cast<uint8_t>(i * 7 + 3);
  for (int32_t i = 0; i < r->cmap_length; ++i)
    r->cmap[i] = cmap_entry{static_cast<uint16_t>(i * 257), static_cast<uint16_t>(i * 514),
                            static_cast<uint16_t>(65535 - i)};
  if (s.aux) {
    r->aux = static_cast<img_aux*>(a.pair.alloc(a, IMG_AUX_SIZE, IMG_AF_RECORD));
    memcpy(r->aux->from_format, "GIF     ", 8);
    memcpy(r->aux->from_device, "        ", 8);
    r->aux->transp_kind = 2;
    r->aux->transp_flags = 2;
    r->aux->transp_index = 5;
  }
  a.calls = calls;  // a sweep counts only the operation's own allocations
  return r;
}

std::vector<display_releases::call> display_releases::calls;

namespace {
int32_t record_release(img_record* image) {
  // The display word is saved before it is cleared, since the tests check which value was
  // released.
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
