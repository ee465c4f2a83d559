// The host's display layer end to end: the display setting, the virtual display's colours
// (shared cells, references, a full table), system palettes, realized images in the task's
// image slots, and the module's colormap and display operations on it.
#include <gtest/gtest.h>

#include <set>

#include "host_fixture.h"
#include "support/check_alloc.h"
#include "support/test_image.h"

namespace {

// A plain struct and not a fixture, so that one test can open a host for each of several settings.
// When the open fails, v and task stay null, so a test must check rc before it uses slot or
// service.
struct display_run {
  captured_log log;
  vyr_host* host = nullptr;
  img_vector* v = nullptr;
  host_task* task = nullptr;
  int32_t rc = 0;

  explicit display_run(const char* setting) {
    vyr_host_config cfg;
    vyr_host_config_default(&cfg);
    cfg.module_path = VYR_MODULE_DIR;
    cfg.log_sink = &captured_log::sink;
    cfg.log_user = &log;
    cfg.display = setting;
    rc = vyr_host_open(&cfg, &host);
    if (rc == 0) {
      v = vyr_host_vector(host);
      task = vyr_host_task(host);
    }
  }
  ~display_run() {
    if (host) vyr_host_close(host);
  }
  // The cast is unchecked: Fn has to be the type that belongs to the index. slot reads the
  // module's operations, while service below reads the host's own tables.
  template <class Fn>
  Fn slot(int i) {
    return reinterpret_cast<Fn>(v->slot[i]);
  }
  template <class Fn>
  Fn service(int c, int f) {
    return reinterpret_cast<Fn>(vyr_host_tables(host)->components[c][f]);
  }
  // This counts references and not cells, over all tasks of the host. Two requests that share a
  // cell count as two.
  int64_t colours() { return vyr_host_display_colors_in_use(host); }
  bool errors_logged() const {
    for (auto& l : log.lines)
      if (l.first == VYR_LOG_ERROR) return true;
    return false;
  }
};
// The type and both indices are built from the one name, so they can't disagree.
#define SERVICE(r, name) (r).service<name##_fn>(HOST_C_##name, HOST_F_##name)

// A class may be given by word, in either case, or by number, and options follow after commas. A
// cell is 8 by 16 unless the setting says otherwise, and a palette may be given a size, as with
// colors=16.
TEST(Display, TheSettingChoosesTheBackend) {
  struct row {
    const char* setting;
    uint32_t caps;
    int32_t colours, cell_w, cell_h;
  } good[] = {
      {"virtual:mono", DISP_CAP_BILEVEL, 2, 8, 16},
      {"virtual:2", DISP_CAP_BILEVEL2, 2, 8, 16},
      {"VIRTUAL:Grey,cell=6x12", DISP_CAP_BILEVEL_TRY, 256, 6, 12},
      {"virtual:static", DISP_CAP_SYSPALETTE, 256, 8, 16},
      {"virtual:truecolor,alpha", DISP_CAP_TRUECOLOR | DISP_CAP_ALPHA, 1 << 24, 8, 16},
      {"virtual:palette,colors=16", DISP_CAP_PALETTE, 16, 8, 16},
      {"virtual:7", DISP_CAP_TRUECOLOR2, 1 << 24, 8, 16},
  };
  for (const row& r : good) {
    SCOPED_TRACE(r.setting);
    display_run d(r.setting);
    ASSERT_EQ(d.rc, 0) << vyr_host_last_error(nullptr);
    ASSERT_NE(d.task->display, nullptr);
    EXPECT_EQ(d.task->display->caps, r.caps);
    EXPECT_EQ(d.task->display->color_count, r.colours);
    EXPECT_EQ(d.task->display->cell_width, r.cell_w);
    EXPECT_EQ(d.task->display->cell_height, r.cell_h);
    EXPECT_NE(d.task->surface, nullptr);
    EXPECT_EQ(d.task->state->slot_count, 0);
  }
  // The refusals cover an unknown class, a palette size of 1 or 300, options that the class
  // doesn't take, a cell with a zero or a missing side, an unknown option and an unknown backend.
  for (const char* bad : {"virtual:nine", "virtual:8", "virtual:palette,colors=1",
                          "virtual:palette,colors=300", "virtual:grey,colors=4",
                          "virtual:mono,alpha", "virtual:palette,cell=0x3",
                          "virtual:palette,cell=8", "virtual:palette,bright", "x11-ish"}) {
    SCOPED_TRACE(bad);
    display_run d(bad);
    EXPECT_EQ(d.rc, VYR_HOST_E_BADDISPLAY);
    // There is no host to ask after a failed open, so the message is read with a null host.
    EXPECT_NE(std::string(vyr_host_last_error(nullptr)), "");
  }
}

TEST(Display, WithoutADisplayTheTaskHasNoDisplayInformation) {
  display_run d("none");
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.task->display, nullptr);
  EXPECT_EQ(d.task->surface, nullptr);
  cmap_entry* c = nullptr;
  int32_t n = 0;
  // The named colormap needs a display and fails without one, while "BEST" still delivers its 129
  // entries.
  EXPECT_EQ(d.slot<igstdcmap_fn>(IMG_SLOT_IGSTDCMAP)(d.task, &c, &n, "$VARIZAZ_TEST"),
            IMG_E_NODISPLAYCMAP);
  EXPECT_EQ(d.slot<igstdcmap_fn>(IMG_SLOT_IGSTDCMAP)(d.task, &c, &n, "BEST"), 0);
  EXPECT_EQ(n, 129);
  // An entry is three 16-bit values, so the block is n * 6 bytes, here 774. It goes back to the
  // task's display allocator.
  d.task->disp_allocator->free(d.task->disp_allocator, c, n * 6, 0);
  EXPECT_EQ(SERVICE(d, host_system_palette)(d.task->disp_allocator, &c, &n),
            VYR_HOST_E_NOTDISPLAY);
}

TEST(Display, APaletteDisplaySharesEqualColoursAndCountsReferences) {
  display_run d("virtual:palette,colors=4");
  ASSERT_EQ(d.rc, 0);
  auto alloc = SERVICE(d, host_colors_alloc);
  auto query = SERVICE(d, host_color_query);
  auto give_back = SERVICE(d, host_colors_free);
  host_surface* s = d.task->surface;

  // Only the high byte of each component decides whether colours are equal. 65280 and 65535 both
  // have 255 there, and a green of 0x00FF has 0, so the first two records are the same red.
  disp_color rec[5] = {{0, 65280, 0, 0, 0, 0, {}},
                       {0, 65535, 0x00FF, 0, 0, 0, {}},  // the same high bytes
                       {0, 0, 0, 65535, 0, 0, {}},
                       {0, 0, 65535, 0, 0, 0, {}},
                       {0, 30000, 30000, 30000, 0, 0, {}}};
  ASSERT_EQ(alloc(s, rec, 4), 0);
  EXPECT_EQ(rec[0].pixel, rec[1].pixel);
  EXPECT_EQ(rec[1].red, 65535);  // what the display shows
  EXPECT_EQ(rec[0].status, 0);
  // Four requests count as four references although they occupy three cells.
  EXPECT_EQ(d.colours(), 4);
  // Three cells used, one free; a fifth colour takes it, a sixth gets the nearest.
  ASSERT_EQ(alloc(s, &rec[4], 1), 0);
  // The high bytes are 128, 128 and 140, which match no cell, and the table is full by now. The
  // grey of 117 is the nearest, and the status tells the caller that the colour shown is not the
  // one asked for.
  disp_color grey2{0, 32768, 32768, 36000, 0, 0, {}};
  ASSERT_EQ(alloc(s, &grey2, 1), 0);
  EXPECT_EQ(grey2.status, DISP_COLOR_DIFFERENT);
  EXPECT_EQ(grey2.pixel, rec[4].pixel);
  cmap_entry shown{};
  ASSERT_EQ(query(s, grey2.pixel, &shown), 0);
  // A component is shown as its high byte spread over 16 bits: 30000 >> 8 is 117, and 117 * 257 is
  // 30069.
  EXPECT_EQ(shown.red, (30000 >> 8) * 257);
  EXPECT_EQ(d.colours(), 6);

  // A free names allocated references only; a bad one gives nothing back.
  disp_color twice[3] = {rec[2], rec[2], rec[3]};
  EXPECT_EQ(give_back(s, twice, 3), VYR_HOST_E_BADCOLOR);
  EXPECT_TRUE(d.errors_logged());
  EXPECT_EQ(d.colours(), 6);
  // rec[0] and rec[1] name the same cell, which is right here because each of them took a
  // reference. The grey's second reference is given back separately.
  ASSERT_EQ(give_back(s, rec, 5), 0);
  ASSERT_EQ(give_back(s, &grey2, 1), 0);
  EXPECT_EQ(d.colours(), 0);
  // With its last reference gone, the cell can no longer be queried.
  EXPECT_EQ(query(s, rec[2].pixel, &shown), VYR_HOST_E_BADCOLOR);
  EXPECT_EQ(alloc(reinterpret_cast<host_surface*>(&shown), rec, 1), VYR_HOST_E_NOTDISPLAY);
}

// A palette display succeeds with no entries, since its colours are not fixed, while a true-colour
// display has no palette to give and returns an error.
TEST(Display, SystemPalettesByClass) {
  struct row {
    const char* setting;
    int32_t rc, count;
  } rows[] = {{"virtual:static", 0, 256},
              {"virtual:mono", 0, 2},
              {"virtual:grey", 0, 256},
              {"virtual:palette", 0, 0},
              {"virtual:truecolor", VYR_HOST_E_NOPALETTE, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.setting);
    display_run d(r.setting);
    check_alloc a;
    cmap_entry* pal = nullptr;
    // Starting at -1 shows that the count is written in each case, also when the service fails and
    // leaves 0.
    int32_t n = -1;
    EXPECT_EQ(SERVICE(d, host_system_palette)(a.get(), &pal, &n), r.rc);
    EXPECT_EQ(n, r.count);
    if (strcmp(r.setting, "virtual:static") == 0) {
      // The high bytes are packed into one 24-bit key, so the set's size tells whether two entries
      // would look the same.
      std::set<uint32_t> distinct;
      for (int i = 0; i < n; ++i)
        distinct.insert(uint32_t(pal[i].red >> 8) << 16 | uint32_t(pal[i].green >> 8) << 8 |
                        uint32_t(pal[i].blue >> 8));
      EXPECT_EQ(distinct.size(), 256u);
      EXPECT_EQ(pal[1].blue, 51 * 257);
      EXPECT_EQ(pal[255].red, 252 * 257);
    }
    if (pal) a.pair.free(&a.pair, pal, -1, 4);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

// A CMAP image of `n` colours (pixel i % n) with transparent index t, or none when t < 0.
img_record* colours_image(check_alloc& a, int n, int t = -1) {
  img_record* img = make_image(a, 16, 16, IMG_CMAP, 8, 0, n);
  // The colours must differ in their high bytes, or a display would let them share a cell. Red
  // takes the odd values 1 to 255 and green changes from 7 to 9 after 128 entries: entry 2 has red
  // 5 and green 7, entry 130 red 5 and green 9. That keeps up to 256 colours apart.
  for (int i = 0; i < n; ++i)
    img->cmap[i] = cmap_entry{static_cast<uint16_t>((2 * (i % 128) + 1) << 8),
                              static_cast<uint16_t>((i / 128 * 2 + 7) << 8), 0x0900};
  for (int i = 0; i < 256; ++i) img->data[i] = static_cast<uint8_t>(i % n);
  if (t >= 0) {
    // The auxiliary record comes from the image's own allocator, so that freeing the image there
    // leaves nothing behind.
    img->aux = static_cast<img_aux*>(a.pair.alloc(&a.pair, 44, IMG_AF_RECORD));
    img->aux->transp_flags = 2;
    img->aux->transp_index = t;
  }
  return img;
}

TEST(Display, RealizedImagesAreTheTasksImageSlots) {
  display_run d("virtual:palette");
  ASSERT_EQ(d.rc, 0);
  check_alloc a;
  auto realize = SERVICE(d, host_img_realize);
  img_record* img = colours_image(a, 40, 7);
  ASSERT_EQ(realize(d.task->surface, img), 0);
  ASSERT_NE(img->display, 0u);
  ASSERT_EQ(d.task->state->slot_count, 1);
  EXPECT_EQ(d.task->state->slots[0]->image, img);
  EXPECT_EQ(d.colours(), 40);
  const uint32_t* px = nullptr;
  int64_t count = 0;
  ASSERT_EQ(vyr_host_display_pixels(d.host, img, &px, &count), 0);
  ASSERT_EQ(count, 256);
  // Pixels hold i % 40, so 1 and 41 have the same index and must show the same cell, while 2 has
  // another.
  EXPECT_EQ(px[1], px[41]);
  EXPECT_NE(px[1], px[2]);

  // The merges see the image on display: its transparent colour comes first.
  std::vector<cmap_entry> cmap(256);
  // n goes in as the room in cmap and comes back as the number of colours merged.
  int32_t n = 256;
  ASSERT_EQ(d.slot<LOAD_CMAP2_fn>(IMG_SLOT_LOAD_CMAP2)(nullptr, d.task, cmap.data(), nullptr,
                                                       nullptr, 0, &n, 2 | 4),
            0);
  EXPECT_EQ(cmap[0].red, img->cmap[7].red);
  EXPECT_EQ(n, 40);  // the image's colours fit: no filler

  // What does not suit the class is refused without an error; a broken record with one.
  img_record* rgb = make_image(a, 4, 4, IMG_RGBA, 24);
  EXPECT_EQ(realize(d.task->surface, rgb), VYR_HOST_S_UNSUITED);
  EXPECT_FALSE(d.errors_logged());
  // Four 24-bit pixels need 12 bytes a line, so 2 makes the record itself invalid. That is an
  // error and is logged, unlike the image that merely doesn't suit the class.
  rgb->bytes_line = 2;
  EXPECT_EQ(realize(d.task->surface, rgb), VYR_HOST_E_BADARG);
  EXPECT_TRUE(d.errors_logged());
  EXPECT_EQ(rgb->display, 0u);
  EXPECT_EQ(d.task->state->slot_count, 1);

  // igfree gives the resource back: the slot goes, and the image's colours.
  d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), img);
  d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), rgb);
  EXPECT_EQ(d.task->state->slot_count, 0);
  EXPECT_EQ(d.colours(), 0);
  EXPECT_TRUE(a.clean()) << a.report();
}

// A table nearly filled by an image on display: the display palette of the standard
// colormaps gets cells of its own for some colours and gives duplicates back.
TEST(Display, DisplayPalettesOnANearlyFullTable) {
  display_run d("virtual:palette,colors=140");
  ASSERT_EQ(d.rc, 0);
  check_alloc a;
  // The image takes 135 of the 140 cells, so the standard colormap finds only five free.
  img_record* img = colours_image(a, 135);
  ASSERT_EQ(SERVICE(d, host_img_realize)(d.task->surface, img), 0);
  ASSERT_EQ(d.colours(), 135);

  auto stdcmap = d.slot<igstdcmap_fn>(IMG_SLOT_IGSTDCMAP);
  ASSERT_EQ(stdcmap(d.task, nullptr, nullptr, "$VARIZAZ_TEST"), 0);
  // A reference to the live state and not a copy, so the same name shows the count drop after
  // igdisplay further down.
  const held_colors& h = d.task->state->held;
  // More than five held colours can't all have cells of their own, so some share those of the
  // image. Each still counts as a reference, and no pixel is held twice.
  ASSERT_GT(h.count, 5);
  EXPECT_EQ(d.colours(), 135 + h.count);
  std::set<uint32_t> pixels(h.pixels, h.pixels + h.count);
  EXPECT_EQ(pixels.size(), static_cast<size_t>(h.count));

  // igdisplay's "BEST" replaces the held colours and "NONE" gives them back.
  img_record* rgb = make_image(a, 8, 8, IMG_RGBA, 24);
  for (int i = 0; i < 64 * 3; ++i) rgb->data[i] = static_cast<uint8_t>(i * 37);
  img_record* prepared = nullptr;
  ASSERT_EQ(d.slot<igdisplay_fn>(IMG_SLOT_IGDISPLAY)(d.task, d.task->surface, rgb, &prepared),
            0);
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(h.count, 0);
  EXPECT_EQ(d.task->state->palette_count, 0);
  // The first image is still on display, and the prepared one has joined it.
  EXPECT_EQ(d.task->state->slot_count, 2);

  // The prepared image was made with the task's display allocator and has to go back there, while
  // the test's own images go back to `a`. The host's block count at the end would show a mix-up or
  // a leak.
  d.slot<igfree_fn>(IMG_SLOT_IGFREE)(d.task->disp_allocator, prepared);
  d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), img);
  d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), rgb);
  EXPECT_EQ(d.colours(), 0);
  EXPECT_EQ(d.task->state->slot_count, 0);
  EXPECT_TRUE(a.clean()) << a.report();
  int64_t blocks = 0, bytes = 0;
  vyr_host_allocator_stats(d.host, &blocks, &bytes);
  EXPECT_EQ(blocks, 0);
}

TEST(Display, EveryClassShowsAPreparedRgbImage) {
  for (const char* setting : {"virtual:mono", "virtual:bilevel", "virtual:grey",
                              "virtual:static", "virtual:truecolor", "virtual:palette",
                              "virtual:directcolor,alpha"}) {
    SCOPED_TRACE(setting);
    display_run d(setting);
    ASSERT_EQ(d.rc, 0);
    check_alloc a;
    img_record* rgb = make_image(a, 8, 4, IMG_RGBA, 24);
    for (int i = 0; i < 32 * 3; ++i) rgb->data[i] = static_cast<uint8_t>(i * 29);
    img_record* prepared = nullptr;
    ASSERT_EQ(d.slot<igdisplay_fn>(IMG_SLOT_IGDISPLAY)(d.task, d.task->surface, rgb, &prepared),
              0)
        << d.log.lines.size();
    // prepared stays null when the class can show the image as it is, and then the caller's own
    // record is the one on display. Either way there is one slot and 8 * 4 pixels.
    const img_record* shown = prepared ? prepared : rgb;
    const uint32_t* px = nullptr;
    int64_t count = 0;
    ASSERT_EQ(vyr_host_display_pixels(d.host, shown, &px, &count), 0);
    EXPECT_EQ(count, 32);
    EXPECT_EQ(d.task->state->slot_count, 1);
    if (prepared) d.slot<igfree_fn>(IMG_SLOT_IGFREE)(d.task->disp_allocator, prepared);
    d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), rgb);
    EXPECT_EQ(d.colours(), 0);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST(Display, EachTaskHasItsSurfaceAndGivesItsColoursBackWhenFreed) {
  display_run d("virtual:palette");
  ASSERT_EQ(d.rc, 0);
  host_task* t = vyr_host_task_new(d.host);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t->surface, d.task->surface);
  EXPECT_EQ(t->display->caps, d.task->display->caps);
  ASSERT_EQ(d.slot<igstdcmap_fn>(IMG_SLOT_IGSTDCMAP)(t, nullptr, nullptr, "$VARIZAZ_TEST2"), 0);
  ASSERT_EQ(d.slot<igstdcmap_fn>(IMG_SLOT_IGSTDCMAP)(t, nullptr, nullptr, "$VARIZAZ_TEST"), 0);
  // The colours are held by `t`, but the count is asked of the host and so includes them.
  EXPECT_EQ(d.colours(), 129);
  check_alloc a;
  img_record* img = colours_image(a, 10);
  ASSERT_EQ(SERVICE(d, host_img_realize)(t->surface, img), 0);
  EXPECT_EQ(d.task->state->slot_count, 0);
  EXPECT_EQ(t->state->slot_count, 1);
  // Freeing the task gives back both the colormap it holds and the ten colours of its image.
  vyr_host_task_free(d.host, t);
  EXPECT_EQ(d.colours(), 0);
  // The record outlived its task's resource: its display word names nothing now.
  EXPECT_EQ(SERVICE(d, host_display_release)(img), VYR_HOST_E_NORESOURCE);
  // The stale word is cleared by hand, so that igfree finds no display resource to release and
  // frees only the memory.
  img->display = 0;
  d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), img);
  EXPECT_TRUE(a.clean()) << a.report();
}

}  // namespace
