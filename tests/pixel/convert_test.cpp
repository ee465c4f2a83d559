// igconvert: the TYPE option, each conversion path, the exact colormap of a 32-bit image up
// to 256 colours, transparency kept through the quantizer, refusals, allocation failures.
#include <gtest/gtest.h>

#include <string>

#include "pixel/patterns.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// igconvert takes a writable char pointer, so the literal is copied into a string that lives until
// the call returns. The default of -1 names no transparent index.
int32_t convert(check_alloc& a, img_record* src, img_record** out, const char* options,
                int32_t transparent = -1) {
  std::string text = options;
  return igconvert(a, src, out, text.data(), transparent);
}

// A 32-bit image of w x h pixels with `colours` distinct opaque colours, pixel i of colour
// i mod colours.
img_record* many_colours(check_alloc& a, int w, int h, int colours) {
  img_record* img = make_image(a, w, h, IMG_RGBA, 32);
  for (int i = 0; i < w * h; ++i) {
    const int c = i % colours;
    // The pointer steps straight from one row to the next, which relies on rows of exactly 4 * w
    // bytes.
    uint8_t* p = img->data + 4 * i;
    // Multiplying by 5 is one-to-one modulo 256, so red alone separates the first 256 colours.
    // Colour 256 has red 0 again, but its green of 200 and blue of 120 keep it apart from the
    // black of colour 0.
    p[0] = static_cast<uint8_t>(c * 5);
    p[1] = static_cast<uint8_t>(c / 51 * 40);
    p[2] = static_cast<uint8_t>(c % 7 * 30);
    p[3] = 255;
  }
  // Non-zero depth fields let a test see whether a conversion clears them.
  img->r_depth = img->g_depth = img->b_depth = img->a_depth = 8;
  return img;
}

}  // namespace

TEST(Igconvert, TypeOption) {
  test_host th;
  check_alloc a;
  img_record* cm = patterned(a, 3, 2, IMG_CMAP, 8);
  const image_snapshot before(cm);
  img_record* out = nullptr;
  EXPECT_EQ(IMG_OK, convert(a, cm, &out, "TYPE=CMAP"));
  EXPECT_EQ(out, nullptr) << "already the target type: nothing is made";
  EXPECT_EQ(IMG_OK, convert(a, cm, &out, "type=cmap"));
  EXPECT_EQ(out, nullptr);
  for (const char* bad : {"TYPE=RGBX", "", "TYPE=RGBAX"}) {
    SCOPED_TRACE(bad);
    // Old messages are dropped so that the checks below see what this value alone produced.
    th.msg_args.clear();
    EXPECT_EQ(IMG_E_BADVALUE, convert(a, cm, &out, bad));
    ASSERT_FALSE(th.msg_args.empty());
    ASSERT_EQ(th.msg_args.back().size(), 2u);
    EXPECT_EQ(th.msg_args.back()[1], "TYPE");
    EXPECT_EQ(th.error_signals.back(), 1);
  }
  // The last value tried has five characters and arrives with two blanks, seven in all. This has
  // to be read before the next call can add a message.
  EXPECT_EQ(th.msg_args.back()[0], "RGBAX  ") << "the value cut to 7 characters";
  EXPECT_EQ(IMG_E_UNKKEY, convert(a, cm, &out, "KIND=GRAY"));
  EXPECT_EQ(IMG_E_NULLIMG, convert(a, nullptr, &out, "TYPE=RGBA"));
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(image_snapshot(cm) == before);
  EXPECT_EQ(a.calls, 0);

  img_record* g8 = patterned(a, 3, 2, IMG_GRAY, 8);
  // With a null output pointer the source itself would be converted. As it is grey already, it
  // must not be dithered down to 1 bit.
  EXPECT_EQ(IMG_OK, convert(a, g8, nullptr, "TYPE=GRAY"));
  EXPECT_EQ(g8->depth, 8) << "an 8-bit grey image stays 8-bit";
  igfree(a, g8);
  igfree(a, cm);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igconvert, CmapToRgbaWithAndWithoutTransparency) {
  test_host th;
  check_alloc a;
  img_record* cm = make_image(a, 5, 2, IMG_CMAP, 4, 0, 4);
  // Entries are 16 bits per channel and the conversion keeps the high byte: 65280 becomes 255, and
  // 0x1234 below becomes 0x12.
  cm->cmap[3] = {65280, 0, 0};
  cm->cmap[1] = {0x1234, 0x5678, 0x9ABC};
  for (int x = 0; x < 5; ++x) set_pixel(cm, x, 0, x % 2 ? 3 : 1);
  set_pixel(cm, 4, 1, 9);  // past the colormap: black
  const image_snapshot before(cm);
  img_record* out = nullptr;
  // Naming index 3 as transparent makes the output 32-bit. Pixels of that index get alpha 0 but
  // keep their red, as the expected row shows.
  ASSERT_EQ(IMG_OK, convert(a, cm, &out, "TYPE=RGBA", 3));
  EXPECT_EQ(out->type, IMG_RGBA);
  EXPECT_EQ(out->depth, 32);
  EXPECT_EQ(out->a_depth, 8);
  EXPECT_EQ(out->r_depth, 8);
  EXPECT_EQ(out->bytes_line, 20);
  EXPECT_EQ(out->cmap, nullptr);
  EXPECT_EQ(out->cmap_length, 0);
  const uint8_t row0[20] = {0x12, 0x56, 0x9A, 255, 255, 0, 0, 0, 0x12, 0x56, 0x9A, 255,
                            255,  0,    0,    0,   0x12, 0x56, 0x9A, 255};
  EXPECT_EQ(0, memcmp(out->data, row0, 20));
  // Row 1 starts at byte 20 and its pixel 4 lies 16 bytes further on. The index outside the
  // colormap comes out as opaque black.
  EXPECT_EQ(0, memcmp(out->data + 20 + 16, "\0\0\0\xFF", 4));
  igfree(a, out);

  out = nullptr;
  // With no transparent index there is no alpha channel, so a row of 5 pixels shrinks from 20
  // bytes to 15.
  ASSERT_EQ(IMG_OK, convert(a, cm, &out, "TYPE=RGBA"));
  EXPECT_EQ(out->depth, 24);
  EXPECT_EQ(out->a_depth, 0);
  EXPECT_EQ(out->bytes_line, 15);
  EXPECT_EQ(0, memcmp(out->data + 3, "\xFF\0\0", 3));
  igfree(a, out);
  EXPECT_TRUE(image_snapshot(cm) == before);

  ASSERT_EQ(IMG_OK, convert(a, cm, nullptr, "TYPE=RGBA"));  // in place
  EXPECT_EQ(cm->type, IMG_RGBA);
  EXPECT_EQ(cm->cmap, nullptr);
  EXPECT_EQ(cm->data_length, 30);
  igfree(a, cm);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igconvert, GrayToRgbaAndCmap) {
  test_host th;
  check_alloc a;
  img_record* g2 = make_image(a, 4, 1, IMG_GRAY, 2);
  g2->data[0] = 0x1B;  // 0 1 2 3
  img_record* out = nullptr;
  ASSERT_EQ(IMG_OK, convert(a, g2, &out, "TYPE=RGBA"));
  // Two-bit levels are spread over the full range in steps of 255 / 3 = 85.
  const uint8_t ramp[12] = {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255};
  EXPECT_EQ(0, memcmp(out->data, ramp, 12));
  igfree(a, out);
  out = nullptr;
  // Passing index 0 still selects a 32-bit output, yet the pixel of level 0 keeps alpha 255.
  ASSERT_EQ(IMG_OK, convert(a, g2, &out, "TYPE=RGBA", 0));
  const uint8_t opaque[16] = {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255};
  EXPECT_EQ(0, memcmp(out->data, opaque, 16)) << "a 32-bit output of a grey source is opaque";
  igfree(a, out);

  out = nullptr;
  g2->r_depth = g2->g_depth = g2->b_depth = 2;  // as a reader may record them
  ASSERT_EQ(IMG_OK, convert(a, g2, &out, "TYPE=CMAP"));
  EXPECT_EQ(out->type, IMG_CMAP);
  EXPECT_EQ(out->depth, 8);
  EXPECT_EQ(out->r_depth, 2) << "only colours taken from RGBA pixels clear the depth fields";
  EXPECT_EQ(out->b_depth, 2);
  ASSERT_EQ(out->cmap_length, 4);
  // The colormap is a grey ramp over 16 bits, 65535 / 3 = 21845 per step, and the pixel values
  // carry over as indexes.
  EXPECT_EQ(out->cmap[1].red, 21845);
  EXPECT_EQ(out->cmap[3].blue, 65535);
  EXPECT_EQ(0, memcmp(out->data, "\0\1\2\3", 4));
  igfree(a, out);

  img_record* g1 = make_bits(a, {"#.#."});
  ASSERT_EQ(IMG_OK, convert(a, g1, nullptr, "TYPE=RGBA"));
  EXPECT_EQ(0, memcmp(g1->data, "\0\0\0\xFF\xFF\xFF\0\0\0\xFF\xFF\xFF", 12));
  igfree(a, g1);

  img_record* g16 = patterned(a, 2, 2, IMG_GRAY, 16);
  EXPECT_EQ(IMG_E_UNSUPPORTED, convert(a, g16, nullptr, "TYPE=RGBA"));
  igfree(a, g16);
  igfree(a, g2);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igconvert, ThirtyTwoBitExactUpTo256Colours) {
  test_host th;
  check_alloc a;
  // The 512 pixels hold each of the 256 colours twice, the largest number that still gets an exact
  // colormap.
  img_record* src = many_colours(a, 32, 16, 256);
  const image_snapshot before(src);
  img_record* out = nullptr;
  ASSERT_EQ(IMG_OK, convert(a, src, &out, "TYPE=CMAP"));
  ASSERT_EQ(out->cmap_length, 256);
  ASSERT_NE(out->aux, nullptr);
  // The aux record is made even when nothing is transparent; bit 2 of its flags tells the cases
  // apart.
  EXPECT_EQ(out->aux->transp_flags & 2u, 0u);
  EXPECT_EQ(out->a_depth, 0);
  EXPECT_EQ(out->r_depth, 0);
  for (int i = 0; i < 32 * 16; ++i) {
    // Colours are numbered in order of first appearance, so pixel i has index i mod 256.
    ASSERT_EQ(out->data[i], i % 256);
    const cmap_entry e = out->cmap[out->data[i]];
    // A channel byte is multiplied by 256, so 255 gives 65280 and not 65535 as in the grey ramp.
    ASSERT_EQ(e.red, src->data[4 * i] * 256);
    ASSERT_EQ(e.green, src->data[4 * i + 1] * 256);
    ASSERT_EQ(e.blue, src->data[4 * i + 2] * 256);
  }
  EXPECT_TRUE(image_snapshot(src) == before);
  igfree(a, out);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igconvert, TransparentPixelsShareTheFirstTransparentColour) {
  test_host th;
  check_alloc a;
  img_record* src = make_image(a, 4, 1, IMG_RGBA, 32);
  const uint8_t px[16] = {1, 2, 3, 255, 9, 9, 9, 0, 1, 2, 3, 255, 7, 7, 7, 0};
  memcpy(src->data, px, 16);
  const image_snapshot before(src);
  img_record* out = nullptr;
  ASSERT_EQ(IMG_OK, convert(a, src, &out, "TYPE=CMAP"));
  // Opaque (1, 2, 3) takes entry 0 and transparent (9, 9, 9) entry 1. The later transparent (7, 7,
  // 7) adds no entry but reuses index 1.
  ASSERT_EQ(out->cmap_length, 2);
  EXPECT_EQ(0, memcmp(out->data, "\0\1\0\1", 4));
  EXPECT_EQ(out->cmap[1].red, 9 * 256);
  ASSERT_NE(out->aux, nullptr);
  EXPECT_EQ(out->aux->transp_kind, 2);
  EXPECT_EQ(out->aux->transp_flags & 2u, 2u);
  EXPECT_EQ(out->aux->transp_index, 1);
  EXPECT_TRUE(image_snapshot(src) == before) << "the source is only read";
  igfree(a, out);

  // In place, the record's old colormap and aux give way to the new ones.
  ASSERT_EQ(IMG_OK, convert(a, src, &src, "TYPE=CMAP"));
  // Passing the source's own pointer as the output converts that record in place, so one igfree
  // releases everything.
  EXPECT_EQ(src->type, IMG_CMAP);
  EXPECT_EQ(src->aux->transp_index, 1);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igconvert, PathsThroughTheQuantizerAndTheDither) {
  test_host th;
  check_alloc a;
  // 257 colours: the quantizer chooses at most 256.
  img_record* src = many_colours(a, 32, 16, 257);
  img_record* out = nullptr;
  ASSERT_EQ(IMG_OK, convert(a, src, &out, "TYPE=CMAP"));
  EXPECT_LE(out->cmap_length, 256);
  EXPECT_GT(out->cmap_length, 1);
  EXPECT_NE(out->aux, nullptr);
  igfree(a, out);

  // Transparent pixels whose colour an opaque pixel also has get a colour of their own,
  // and the entry chosen as transparent shows the first transparent colour.
  for (int i = 0; i < 8; ++i) src->data[4 * i + 3] = 0;  // pixels 0..7 transparent
  out = nullptr;
  ASSERT_EQ(IMG_OK, convert(a, src, &out, "TYPE=CMAP"));
  ASSERT_NE(out->aux, nullptr);
  ASSERT_EQ(out->aux->transp_kind, 2);
  // Which entry the quantizer picks is not fixed, so the checks below use the index it reports.
  const int32_t ti = out->aux->transp_index;
  EXPECT_EQ(out->cmap[ti].red, 0) << "pixel 0 was (0, 0, 0)";
  EXPECT_EQ(out->cmap[ti].green, 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out->data[i], ti);
  // Colours repeat after 257 pixels, so pixel 257 has the same (0, 0, 0) as the transparent pixel
  // 0 but is opaque.
  EXPECT_NE(out->data[257], ti) << "the opaque (0, 0, 0) pixel keeps a colour of its own";
  igfree(a, out);

  // When an opaque pixel already has (249, 125, 3), the transparent pixels take the next
  // colour of the list and stay apart from it.
  uint8_t* taken = src->data + 4 * 100;
  taken[0] = 249;
  taken[1] = 125;
  taken[2] = 3;
  out = nullptr;
  ASSERT_EQ(IMG_OK, convert(a, src, &out, "TYPE=CMAP"));
  // Pixel 100 is the opaque one that was just given the clashing colour, while pixels 0 and 7 are
  // both transparent and must still share an entry.
  EXPECT_NE(out->data[0], out->data[100]);
  EXPECT_EQ(out->data[0], out->data[7]);
  igfree(a, out);

  // Grey targets go through the black-and-white dither.
  img_record* rgb = patterned(a, 9, 4, IMG_RGBA, 24);
  out = nullptr;
  ASSERT_EQ(IMG_OK, convert(a, rgb, &out, "TYPE=GRAY"));
  EXPECT_EQ(out->type, IMG_GRAY);
  EXPECT_EQ(out->depth, 1);
  // Nine 1-bit pixels need 2 bytes; the 32-pixel source further down needs 4.
  EXPECT_EQ(out->bytes_line, 2);
  EXPECT_EQ(out->cmap, nullptr);
  igfree(a, out);
  out = nullptr;
  ASSERT_EQ(IMG_OK, convert(a, src, &out, "TYPE=GRAY"));
  EXPECT_EQ(out->bytes_line, 4);
  igfree(a, out);
  img_record* cm = patterned(a, 9, 4, IMG_CMAP, 8);
  // The depth fields are set first so that the check after the conversion can tell kept from
  // cleared.
  cm->r_depth = cm->g_depth = cm->b_depth = 8;
  ASSERT_EQ(IMG_OK, convert(a, cm, nullptr, "TYPE=GRAY"));
  EXPECT_EQ(cm->cmap, nullptr);
  EXPECT_EQ(cm->depth, 1);
  EXPECT_EQ(cm->g_depth, 8) << "a colour-mapped source keeps its depth fields";
  igfree(a, cm);
  igfree(a, rgb);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igconvert, RefusalsComeFromThePathTaken) {
  test_host th;
  check_alloc a;
  // Each case pairs a source and target with the code and a piece of the log text expected from
  // the step that refuses it. 16-bit grey shows the difference: towards RGBA the depth is
  // unsupported, while towards CMAP its 2^16 levels would need 65536 colormap entries.
  const struct {
    int type, depth;
    const char* option;
    int32_t want;
    const char* logged;
  } cases[] = {
      {IMG_GRAY, 16, "TYPE=RGBA", IMG_E_UNSUPPORTED, "a GRAY image of depth 16 cannot be converted"},
      {IMG_GRAY, 16, "TYPE=CMAP", IMG_E_CMAPSIZE, "65536 entries"},
      {IMG_CMAP, 4, "TYPE=GRAY", IMG_E_BADARG, "B/W Dither does not support image type=0 with depth=4"},
      {IMG_RGBA, 16, "TYPE=GRAY", IMG_E_BADARG, "type=1 with depth=16"},
      {IMG_RGBA, 16, "TYPE=CMAP", IMG_E_UNSUPPORTED, "igquantbuf"},
      {7, 8, "TYPE=RGBA", IMG_E_UNSUPPORTED, "UNKNOWN image of depth 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.logged));
    img_record* src = patterned(a, 5, 3, c.type, c.depth);
    const image_snapshot before(src);
    img_record* out = nullptr;
    // Without this, text logged for an earlier case could satisfy the search.
    th.log.clear();
    EXPECT_EQ(c.want, convert(a, src, &out, c.option));
    EXPECT_TRUE(th.logged(c.logged)) << th.log_text();
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(image_snapshot(src) == before);
    igfree(a, src);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igconvert, AllocationFailuresLeaveNothing) {
  test_host th;
  // The 20 x 16 picture has 320 pixels, so 300 colours really occur and exceed the 256 that can be
  // mapped exactly, while 20 stay on the exact path.
  struct { const char* name; int colours; const char* type; bool transparent; } cases[] = {
      {"exact 32-bit", 20, "TYPE=CMAP", true},
      {"quantized 32-bit", 300, "TYPE=CMAP", true},
      {"32-bit to grey", 20, "TYPE=GRAY", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GT(run_alloc_sweep(
                  [&](check_alloc& a) {
                    img_record* src = many_colours(a, 20, 16, c.colours);
                    // Pixel 0 turns transparent while later pixels of the same colour stay opaque,
                    // so the run also covers the allocations made for transparency.
                    if (c.transparent) src->data[3] = 0;
                    const image_snapshot before(src);
                    img_record* out = nullptr;
                    const int32_t rc = convert(a, src, &out, c.type);
                    // Wherever the allocation fails, the source must be unchanged and no
                    // half-built output handed back.
                    if (rc != IMG_OK) {
                      EXPECT_TRUE(image_snapshot(src) == before);
                      EXPECT_EQ(out, nullptr);
                    }
                    // After a failure out is null, so this call relies on igfree accepting a null
                    // record.
                    igfree(a, out);
                    igfree(a, src);
                    return rc;
                  },
                  IMG_E_NOMEM),
              0);
  }
  // These two sources cover the remaining directions: 8-bit colour-mapped to RGBA, and 2-bit grey
  // to a colormap.
  for (int type : {IMG_CMAP, IMG_GRAY}) {
    EXPECT_GT(run_alloc_sweep(
                  [&](check_alloc& a) {
                    img_record* src = patterned(a, 5, 3, type, type == IMG_CMAP ? 8 : 2);
                    img_record* out = nullptr;
                    const int32_t rc = convert(a, src, &out, type == IMG_CMAP ? "TYPE=RGBA" : "TYPE=CMAP");
                    igfree(a, out);
                    igfree(a, src);
                    return rc;
                  },
                  IMG_E_NOMEM),
              0);
  }
}
