// igdisplay on every class of the virtual display: what is realized unchanged, the prepared
// copies (1-bit, colour-mapped within the display's palette, 24-bit from 32-bit), the
// "BEST" bracket of the palette class, the black-and-white fall-back of the static palette,
// and allocation failures.
#include <gtest/gtest.h>

#include <string.h>

#include <set>

#include "cmap/palettes.h"
#include "support/display/display_host.h"
#include "support/test_image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

enum source_kind { RGB24, RGB32, CMAP_GREY, CMAP_COLOUR, BITS };

// A 16 x 8 source with a colour ramp (or greys), made with its own allocator.
img_record* make_source(check_alloc& a, source_kind k) {
  if (k == BITS) return make_bits(a, {"#.#.#.#.", ".#.#.#.#"});
  const bool cmap = k == CMAP_GREY || k == CMAP_COLOUR;
  img_record* img = make_image(a, 16, 8, cmap ? IMG_CMAP : IMG_RGBA,
                               cmap ? 8 : k == RGB32 ? 32 : 24, 0, cmap ? 16 : 0);
  for (int i = 0; cmap && i < 16; ++i) {
    const uint16_t v = static_cast<uint16_t>(i * 4369);
    img->cmap[i] = k == CMAP_GREY ? cmap_entry{v, v, v}
                                  : cmap_entry{v, static_cast<uint16_t>(65535 - v), 20000};
  }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      if (cmap) {
        set_pixel(img, x, y, static_cast<uint32_t>((x + y) % 16));
      } else {
        const uint32_t rgb = uint32_t(x * 16) << 16 | uint32_t(y * 32) << 8 | uint32_t(255 - x * 8);
        set_pixel(img, x, y, k == RGB32 ? rgb << 8 | 0x80 : rgb);
      }
    }
  return img;
}

struct DisplayTest : ::testing::Test {
  check_alloc src_alloc;
  // Frees a prepared image and releases the source's resource; the display must then hold
  // nothing of this call.
  void finish(display_host& dh, img_record* src, img_record* prepared) {
    if (prepared) igfree(dh.dalloc, prepared);
    igfree(src_alloc, src);  // gives its display resource back too
    EXPECT_TRUE(dh.dalloc.clean()) << dh.dalloc.report();
    EXPECT_TRUE(dh.forms.empty());
    EXPECT_EQ(dh.colours_in_use(), 0);
    EXPECT_EQ(dh.th.state.palette_count, 0);
    EXPECT_EQ(dh.th.state.palette, nullptr);
    EXPECT_EQ(dh.th.state.held.count, 0);
  }
};

TEST_F(DisplayTest, OneBitImagesAreRealizedUnchangedOnEveryClass) {
  for (const char* cls : {"mono", "bilevel", "grey", "static", "truecolor", "palette",
                          "directcolor", "truecolor,alpha"}) {
    SCOPED_TRACE(cls);
    display_host dh(cls);
    img_record* src = make_source(src_alloc, BITS);
    const image_snapshot before(src);
    img_record* prepared = nullptr;
    ASSERT_EQ(igdisplay(&dh.th.task, dh.surface(), src, &prepared), 0);
    EXPECT_EQ(prepared, nullptr);
    const uint32_t resource = src->display;
    EXPECT_NE(resource, 0u);
    src->display = 0;
    EXPECT_TRUE(image_snapshot(src) == before);
    src->display = resource;
    finish(dh, src, prepared);
  }
}

TEST_F(DisplayTest, RefusesWhatCannotBeDisplayed) {
  struct row {
    const char* what;
    const char* cls;  // "" no display
    uint32_t caps;    // replaces the display's when not 0xFFFFFFFF
    source_kind kind;
    bool gray8, no_prepared;
    int32_t rc;
  } rows[] = {
      {"no display", "", 0xFFFFFFFFu, RGB24, false, false, IMG_E_BADARG},
      {"no class bit", "truecolor", DISP_CAP_ALPHA, RGB24, false, false, IMG_E_BADARG},
      {"grey deeper than 1 bit", "truecolor", 0xFFFFFFFFu, RGB24, true, false,
       IMG_E_UNSUPPORTED},
      {"no place for the prepared image", "mono", 0xFFFFFFFFu, RGB24, false, true,
       IMG_E_BADARG},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    display_host dh(r.cls);
    if (r.caps != 0xFFFFFFFFu) dh.info.caps = r.caps;
    img_record* src = r.gray8 ? make_image(src_alloc, 4, 4, IMG_GRAY, 8)
                              : make_source(src_alloc, r.kind);
    const image_snapshot before(src);
    img_record* prepared = nullptr;
    EXPECT_EQ(igdisplay(&dh.th.task, dh.surface(), src, r.no_prepared ? nullptr : &prepared),
              r.rc);
    EXPECT_EQ(prepared, nullptr);
    EXPECT_TRUE(image_snapshot(src) == before);
    EXPECT_EQ(dh.realize_calls, 0);
    EXPECT_FALSE(dh.th.log.empty());
    finish(dh, src, nullptr);
  }
  display_host dh("mono");
  img_record* prepared = nullptr;
  EXPECT_EQ(igdisplay(&dh.th.task, dh.surface(), nullptr, &prepared), IMG_E_NULLIMG);
}

// What each class makes of a source: shown as it is, or a prepared copy of a given form.
TEST_F(DisplayTest, PreparesTheImageForEachClass) {
  enum made { AS_IS, BITS1, CMAP8, RGB24_COPY };
  struct row {
    const char* cls;
    source_kind kind;
    made expect;
  } rows[] = {
      {"mono", RGB24, BITS1},           {"bilevel", CMAP_COLOUR, BITS1},
      {"grey", CMAP_GREY, AS_IS},       {"grey", CMAP_COLOUR, BITS1},
      {"grey", RGB32, BITS1},           {"static", RGB24, CMAP8},
      {"static", CMAP_COLOUR, CMAP8},   {"truecolor", RGB24, AS_IS},
      {"truecolor", CMAP_COLOUR, AS_IS}, {"truecolor", RGB32, RGB24_COPY},
      {"truecolor,alpha", RGB32, AS_IS}, {"directcolor", RGB32, RGB24_COPY},
      {"palette", RGB24, CMAP8},        {"palette", CMAP_COLOUR, CMAP8},
      {"palette,colors=64", RGB32, CMAP8},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.cls) + " source " + std::to_string(r.kind));
    display_host dh(r.cls);
    img_record* src = make_source(src_alloc, r.kind);
    const image_snapshot before(src);
    img_record* prepared = nullptr;
    ASSERT_EQ(igdisplay(&dh.th.task, dh.surface(), src, &prepared), 0) << dh.th.log_text();
    if (r.expect == AS_IS) {
      EXPECT_EQ(prepared, nullptr);
      EXPECT_NE(src->display, 0u);
      finish(dh, src, nullptr);
      continue;
    }
    EXPECT_TRUE(image_snapshot(src) == before);
    ASSERT_NE(prepared, nullptr);
    EXPECT_NE(prepared->display, 0u);
    EXPECT_EQ(prepared->width, 16);
    EXPECT_EQ(prepared->height, 8);
    switch (r.expect) {
      case BITS1:
        EXPECT_EQ(prepared->type, IMG_GRAY);
        EXPECT_EQ(prepared->depth, 1);
        break;
      case RGB24_COPY:
        EXPECT_EQ(prepared->type, IMG_RGBA);
        EXPECT_EQ(prepared->depth, 24);
        EXPECT_EQ(get_pixel(prepared, 3, 2), get_pixel(src, 3, 2) >> 8);
        break;
      default: {
        EXPECT_EQ(prepared->type, IMG_CMAP);
        EXPECT_EQ(prepared->depth, 8);
        ASSERT_GT(prepared->cmap_length, 0);
        EXPECT_LE(prepared->cmap_length, dh.info.color_count);
        // Every colour is one the display has: on the palette class one of the colours
        // "BEST" allocated (the built-in palette), on the static class one of its own.
        const bool palette = strncmp(r.cls, "palette", 7) == 0;
        for (int32_t i = 0; palette && i < prepared->cmap_length; ++i) {
          const cmap_entry& e = prepared->cmap[i];
          bool found = false;
          for (int j = 0; j < kBuiltinCount; ++j) {
            const cmap_entry& b = builtin_palette()[j];
            found |= (b.red >> 8) == (e.red >> 8) && (b.green >> 8) == (e.green >> 8) &&
                     (b.blue >> 8) == (e.blue >> 8);
          }
          EXPECT_TRUE(found) << "entry " << i;
        }
        for (int32_t i = 0; !palette && i < prepared->cmap_length; ++i) {
          disp_color rec{0, prepared->cmap[i].red, prepared->cmap[i].green,
                         prepared->cmap[i].blue, 0, 0, {}};
          ASSERT_EQ(dh.display->colors_alloc(&rec, 1), 0);
          EXPECT_EQ(rec.status, 0) << "entry " << i;
          ASSERT_EQ(dh.display->colors_free(&rec, 1), 0);
        }
      }
    }
    finish(dh, src, prepared);
  }
}

TEST_F(DisplayTest, TheAlphaNoteIsWrittenOnlyWhenTracing) {
  for (uint32_t options : {0u, static_cast<uint32_t>(TASK_OPT_TRACE)}) {
    display_host dh("truecolor");
    dh.th.task.options = options;
    img_record* src = make_source(src_alloc, RGB32);
    img_record* prepared = nullptr;
    ASSERT_EQ(igdisplay(&dh.th.task, dh.surface(), src, &prepared), 0);
    EXPECT_EQ(dh.th.logged("NOTE: Alpha Transparency ignored for displaying."), options != 0);
    finish(dh, src, prepared);
  }
}

// The first class bit decides; class 3 shows what the display accepts, a 24-bit copy of a
// 32-bit image included, which the caller then keeps as the prepared image.
TEST_F(DisplayTest, TheFirstClassBitDecides) {
  display_host dh("truecolor");
  dh.info.caps |= DISP_CAP_BILEVEL;
  img_record* src = make_source(src_alloc, RGB24);
  img_record* prepared = nullptr;
  ASSERT_EQ(igdisplay(&dh.th.task, dh.surface(), src, &prepared), 0);
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(prepared->depth, 1);
  finish(dh, src, prepared);

  display_host dh3("truecolor");
  dh3.info.caps = DISP_CAP_BILEVEL_TRY;
  for (source_kind k : {RGB24, RGB32}) {
    img_record* s = make_source(src_alloc, k);
    img_record* p = nullptr;
    ASSERT_EQ(igdisplay(&dh3.th.task, dh3.surface(), s, &p), 0);
    if (k == RGB24) {
      EXPECT_EQ(p, nullptr);
      EXPECT_NE(s->display, 0u);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->depth, 24);
      EXPECT_NE(p->display, 0u);
    }
    finish(dh3, s, p);
  }
}

// An empty task palette is filled with "BEST" for the call and emptied again, also when the
// dithering fails; the colours "BEST" held go back to the display.
TEST_F(DisplayTest, ThePaletteClassBracketsItsDitherWithBestAndNone) {
  {
    display_host dh("palette");
    img_record* src = make_source(src_alloc, RGB24);
    img_record* prepared = nullptr;
    ASSERT_EQ(igdisplay(&dh.th.task, dh.surface(), src, &prepared), 0);
    EXPECT_FALSE(dh.alloc_calls.empty());  // "BEST" allocated its colours
    EXPECT_GT(dh.colours_freed, 0);        // "NONE" gave them back
    EXPECT_EQ(dh.th.state.palette_count, 0);
    EXPECT_EQ(dh.th.state.held.count, 0);
    finish(dh, src, prepared);
  }
  {
    display_host dh("palette");
    img_record* src = make_image(src_alloc, 4, 4, IMG_RGBA, 16);  // no dither takes it
    img_record* prepared = nullptr;
    EXPECT_NE(igdisplay(&dh.th.task, dh.surface(), src, &prepared), 0);
    EXPECT_EQ(prepared, nullptr);
    EXPECT_FALSE(dh.alloc_calls.empty());
    finish(dh, src, nullptr);
  }
}

TEST_F(DisplayTest, ThePaletteClassDithersOntoTheTasksOwnPalette) {
  display_host dh("palette");
  std::vector<cmap_entry> pal = {{0, 0, 0}, {65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535},
                                 {65535, 65535, 65535}};
  dh.th.state.palette = pal.data();
  dh.th.state.palette_count = 5;
  img_record* src = make_source(src_alloc, CMAP_COLOUR);
  img_record* prepared = nullptr;
  ASSERT_EQ(igdisplay(&dh.th.task, dh.surface(), src, &prepared), 0);
  EXPECT_TRUE(dh.alloc_calls.empty());
  EXPECT_EQ(dh.th.state.palette, pal.data());
  ASSERT_NE(prepared, nullptr);
  for (int32_t i = 0; i < prepared->cmap_length; ++i) {
    bool found = false;
    for (const cmap_entry& e : pal)
      found |= e.red == prepared->cmap[i].red && e.green == prepared->cmap[i].green &&
               e.blue == prepared->cmap[i].blue;
    EXPECT_TRUE(found) << "entry " << i;
  }
  dh.th.state.palette = nullptr;
  dh.th.state.palette_count = 0;
  finish(dh, src, prepared);
}

TEST_F(DisplayTest, WithoutAnyPaletteTheImageIsQuantizedForTheDisplay) {
  display_host dh("palette,colors=30");
  dh.refuse_from = 0;  // "BEST" cannot allocate
  img_record* src = make_source(src_alloc, RGB24);
  img_record* prepared = nullptr;
  ASSERT_EQ(igdisplay(&dh.th.task, dh.surface(), src, &prepared), 0);
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(prepared->type, IMG_CMAP);
  EXPECT_LE(prepared->cmap_length, 10);
  finish(dh, src, prepared);
}

// The fall-back dithers the caller's image: a 32-bit one (whose 24-bit copy is gone by
// then) cannot be dithered, and the call fails with nothing left.
TEST_F(DisplayTest, TheStaticClassFallsBackToBlackAndWhite) {
  for (source_kind k : {RGB24, CMAP_COLOUR, RGB32}) {
    SCOPED_TRACE(k);
    display_host dh("static");
    dh.system_palette_status = static_cast<int32_t>(0x80007777u);
    img_record* src = make_source(src_alloc, k);
    img_record* prepared = nullptr;
    const int32_t rc = igdisplay(&dh.th.task, dh.surface(), src, &prepared);
    EXPECT_EQ(dh.status_msgs, (std::vector<std::pair<int32_t, int32_t>>{{0, IMG_E_SYSPALETTE}}));
    if (k == RGB32) {
      EXPECT_EQ(rc, IMG_E_BADARG);
      EXPECT_EQ(prepared, nullptr);
    } else {
      ASSERT_EQ(rc, 0);
      ASSERT_NE(prepared, nullptr);
      EXPECT_EQ(prepared->type, IMG_GRAY);
      EXPECT_EQ(prepared->depth, 1);
    }
    finish(dh, src, prepared);
  }
}

TEST_F(DisplayTest, AnEarlierPreparedImageIsDestroyedButTheImageItselfIsKept) {
  display_host dh("mono");
  img_record* src = make_source(src_alloc, RGB24);
  img_record* prepared = nullptr;
  ASSERT_EQ(igdisplay(&dh.th.task, dh.surface(), src, &prepared), 0);
  img_record* first = prepared;
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(igdisplay(&dh.th.task, dh.surface(), src, &prepared), 0);
  EXPECT_EQ(dh.forms.size(), 1u);  // the first copy and its resource are gone
  img_record* second = prepared;
  prepared = src;
  ASSERT_EQ(igdisplay(&dh.th.task, dh.surface(), src, &prepared), 0);
  EXPECT_NE(prepared, src);
  EXPECT_EQ(src_alloc.live_count(), 2u);  // the source's record and data stay
  igfree(dh.dalloc, second);
  finish(dh, src, prepared);
}

// Every allocation of a call may fail: the result is IMG_E_NOMEM or, where the class has a
// fall-back, success; either way nothing is left behind.
TEST_F(DisplayTest, EveryAllocationFailureLeavesNothingBehind) {
  struct row {
    const char* cls;
    source_kind kind;
    bool rescued;  // a fall-back makes every single failure a success
  } rows[] = {{"mono", RGB24, false},      {"grey", RGB32, false},
              {"static", RGB24, true},     {"truecolor", RGB32, false},
              {"palette", CMAP_COLOUR, false}, {"palette,colors=40", RGB32, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.cls);
    int nomem = 0;
    for (int n = 1; n < 10000; ++n) {
      display_host dh(r.cls);
      dh.dalloc.fail_at = n;
      img_record* src = make_source(src_alloc, r.kind);
      img_record* prepared = nullptr;
      const int32_t rc = igdisplay(&dh.th.task, dh.surface(), src, &prepared);
      const bool failed = dh.dalloc.calls >= n;
      if (rc == IMG_E_NOMEM) {
        ++nomem;
        EXPECT_EQ(prepared, nullptr);
        EXPECT_EQ(src->display, 0u);
      } else {
        EXPECT_EQ(rc, 0) << "allocation " << n;
      }
      finish(dh, src, prepared);
      if (!failed || ::testing::Test::HasFailure()) break;
    }
    if (!r.rescued) {
      EXPECT_GT(nomem, 0);
    }
  }
}

}  // namespace
