/*
 * Answers the colour, palette, status and realize services from a virtual display. The services
 * are plain functions, so they find their state through one global pointer, which the constructor
 * sets after installing them and the destructor clears. It is not restored to an earlier object,
 * so only one display_host may live at a time. Colours go straight to the display, while realized
 * images are kept in a map under the id written into the image record.
 */
#include "support/display/display_host.h"

#include <gtest/gtest.h>
#include <string.h>

#include "vyrhost.h"
#include "vyrimgu/result.h"

namespace {

display_host* g_dh = nullptr;

// The surface handle is merely the display_host's own address in another type, so comparing
// pointers identifies it.
bool ours(host_surface* s) { return g_dh && s == g_dh->surface() && g_dh->display; }

int32_t dh_colors_alloc(host_surface* s, disp_color* records, int32_t count) {
  if (!ours(s)) return VYR_HOST_E_NOTDISPLAY;
  // Taken before the count is recorded, which makes it 0-based: with refuse_from = 1 the first
  // call passes and the second is refused. Refused calls are recorded too.
  const int call = static_cast<int>(g_dh->alloc_calls.size());
  g_dh->alloc_calls.push_back(count);
  if (g_dh->refuse_from >= 0 && call >= g_dh->refuse_from) return g_dh->refuse_status;
  return g_dh->display->colors_alloc(records, count);
}

int32_t dh_color_query(host_surface* s, uint32_t pixel, cmap_entry* shown) {
  if (!ours(s)) return VYR_HOST_E_NOTDISPLAY;
  return g_dh->display->color_query(pixel, shown);
}

int32_t dh_colors_free(host_surface* s, const disp_color* records, int32_t count) {
  if (!ours(s)) return VYR_HOST_E_NOTDISPLAY;
  const int32_t rc = g_dh->display->colors_free(records, count);
  EXPECT_EQ(rc, 0) << "a colour given back that the display did not allocate";
  if (rc == 0) g_dh->colours_freed += count;
  return rc;
}

int32_t dh_system_palette(img_allocator* a, cmap_entry** palette, int32_t* count) {
  *palette = nullptr;
  *count = 0;
  if (!g_dh->display) return VYR_HOST_E_NOTDISPLAY;
  if (g_dh->system_palette_status) return g_dh->system_palette_status;
  std::vector<cmap_entry> v;
  const int32_t rc = g_dh->display->system_palette(&v);
  if (rc != 0 || v.empty()) return rc;
  // The block comes from the caller's allocator and is the caller's to free. Both the size and the
  // copy count on 6-byte entries.
  auto* block = static_cast<cmap_entry*>(a->alloc(a, static_cast<int32_t>(v.size() * 6), 0x2002));
  if (!block) return IMG_E_NOMEM;
  memcpy(block, v.data(), v.size() * 6);
  *palette = block;
  *count = static_cast<int32_t>(v.size());
  return 0;
}

int32_t dh_status_msg(int32_t code, int32_t status) {
  g_dh->status_msgs.emplace_back(code, status);
  return 0;
}

int32_t dh_realize(host_surface* s, img_record* image) {
  if (!ours(s)) return VYR_HOST_E_NOTDISPLAY;
  ++g_dh->realize_calls;
  std::string why;
  if (!image || !vh_image_readable(*image, &why)) return VYR_HOST_E_BADARG;
  std::unique_ptr<vh_display_image> form;
  const int32_t rc = g_dh->display->realize(*image, &form);
  if (rc != 0) return rc;
  // Ids start at 1 because 0 in the image's display word means it is not realized. The lowest free
  // id is taken, so released ones come back into use.
  uint32_t id = 1;
  while (g_dh->forms.count(id)) ++id;
  g_dh->forms[id] = std::move(form);
  image->display = id;
  return 0;
}

int32_t dh_release(img_record* image) {
  // Nothing erased means the id is unknown; a second release ends here, since the first one zeroed
  // the word.
  if (!image || !g_dh->forms.erase(image->display)) return VYR_HOST_E_NORESOURCE;
  image->display = 0;
  return 0;
}

}  // namespace

display_host::display_host(const std::string& options) {
  if (!options.empty()) {
    std::string why;
    EXPECT_EQ(vh_virtual_display_create(options, &display, &why), 0) << why;
    info.caps = display->caps();
    info.color_count = display->color_count();
    display->cell_size(&info.cell_width, &info.cell_height);
    th.task.display = &info;
    th.task.surface = surface();
  }
  th.task.disp_allocator = dalloc.get();
#define DH_SET(name, fn) th.set(HOST_C_##name, HOST_F_##name, reinterpret_cast<void*>(&fn))
  DH_SET(host_colors_alloc, dh_colors_alloc);
  DH_SET(host_color_query, dh_color_query);
  DH_SET(host_colors_free, dh_colors_free);
  DH_SET(host_system_palette, dh_system_palette);
  DH_SET(host_status_msg, dh_status_msg);
  DH_SET(host_img_realize, dh_realize);
  DH_SET(host_display_release, dh_release);
#undef DH_SET
  g_dh = this;
}

display_host::~display_host() {
  forms.clear();
  g_dh = nullptr;
}

void display_host::show(const std::vector<img_record*>& images) {
  // All nodes are created before pointers to them are taken, as growing the vector later would
  // move them. Another call to show replaces the earlier slots.
  nodes_.assign(images.size(), disp_node{nullptr});
  slots_.assign(images.size(), nullptr);
  for (size_t i = 0; i < images.size(); ++i) {
    nodes_[i].image = images[i];
    slots_[i] = &nodes_[i];
  }
  th.state.slots = slots_.data();
  th.state.slot_count = static_cast<int32_t>(slots_.size());
}

std::vector<disp_color> display_host::occupy(int n) {
  std::vector<disp_color> recs(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Odd 8-bit levels never meet the built-in palette's 0, 32, 64, ... 255 levels.
    recs[i].red = static_cast<uint16_t>(((2 * i + 1) % 256) << 8);
    // Red repeats after 128 colours, so green steps on then: colour 0 has levels (1, 10) and
    // colour 128 has (1, 30).
    recs[i].green = static_cast<uint16_t>(((2 * (i / 128) + 1) * 10 % 256) << 8 | 0x11);
    recs[i].blue = static_cast<uint16_t>(0x0300);
  }
  EXPECT_EQ(display->colors_alloc(recs.data(), n), 0);
  return recs;
}
