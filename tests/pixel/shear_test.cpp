// igoshr and the pixel-access class: widths and row shifts of both signs, area weighting,
// fill colours and the descriptor, vertical shear as turn-shear-turn, refusals, allocation
// failures.
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "pixel/img_class.h"
#include "pixel/patterns.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Lists one colour channel of a row as decimal numbers. It steps three bytes per pixel, so it
// suits only 24-bit images; c is 0 to 2.
std::string row_of(const img_record* img, int y, int c) {
  std::string s;
  for (int x = 0; x < img->width; ++x) {
    if (x) s += ' ';
    s += std::to_string(img->data[y * img->bytes_line + 3 * x + c]);
  }
  return s;
}

// A flat image makes the area weights readable, since a value other than v in the output comes
// from an edge blend or the fill.
img_record* uniform(check_alloc& a, int w, int h, uint8_t v) {
  img_record* img = make_image(a, w, h, IMG_RGBA, 24);
  memset(img->data, v, static_cast<size_t>(img->data_length));
  return img;
}

}  // namespace

// The width grows by height times the size of the factor: 3 + 4 * 0.5 = 5. A row shifts by factor
// * (y + 0.5), so row 0 moves 0.25 and row 3 moves 1.75. The whole part d skips columns and the
// fraction f splits edge pixels against black: 200 * 0.75 = 150 and 200 * 0.25 = 50.
TEST(Igoshr, WidthsAndRowShifts) {
  test_host th;
  check_alloc a;
  img_record* src = uniform(a, 3, 4, 200);
  img_transparency t{};
  img_record* out = nullptr;
  ASSERT_EQ(IMG_OK, igoshr(a, src, &t, &out, 0, 0.5, 0));
  EXPECT_EQ(out->width, 5);
  EXPECT_EQ(out->height, 4);
  EXPECT_EQ(out->type, IMG_RGBA);
  EXPECT_EQ(out->depth, 24);
  EXPECT_EQ(out->bytes_line, 15);
  EXPECT_EQ(out->data_length, 60);
  EXPECT_EQ(row_of(out, 0, 0), "150 200 50 1 1");  // sh 0.25: d 0, f 0.25
  EXPECT_EQ(row_of(out, 3, 0), "1 50 200 150 1");  // sh 1.75: d 1, f 0.75
  EXPECT_EQ(t.flags, 3u);
  EXPECT_EQ(t.fill.rgb[0], 1);
  EXPECT_EQ(t.fill.rgb[2], 1);
  igfree(a, out);

  out = nullptr;
  // A negative factor counts rows from the bottom, so row 0 now has the largest shift. The
  // descriptor still carries the fill of 1 that the first call stored, and these rows show it
  // again.
  ASSERT_EQ(IMG_OK, igoshr(a, src, &t, &out, 0, -0.5, 0));
  EXPECT_EQ(out->width, 5);
  EXPECT_EQ(row_of(out, 0, 1), "1 50 200 150 1");  // sh 1.75
  EXPECT_EQ(row_of(out, 3, 1), "150 200 50 1 1");  // sh 0.25
  igfree(a, out);

  // Factor 0: no shift; the last column is the carry, black.
  img_record* p = patterned(a, 4, 2, IMG_RGBA, 24);
  out = nullptr;
  ASSERT_EQ(IMG_OK, igoshr(a, p, &t, &out, 0, 0.0, 0));
  EXPECT_EQ(out->width, 4);
  for (int y = 0; y < 2; ++y) {
    // Nine bytes are the first three pixels of a 12-byte row; the fourth is checked on its own
    // below.
    EXPECT_EQ(0, memcmp(out->data + y * 12, p->data + y * 12, 9));
    // Cutting the text at its last blank leaves only the final column's value.
    EXPECT_EQ(row_of(out, y, 0).substr(row_of(out, y, 0).rfind(' ')), " 0");
  }
  igfree(a, out);
  igfree(a, p);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igoshr, FillColours) {
  test_host th;
  check_alloc a;
  img_record* cm = make_image(a, 2, 2, IMG_CMAP, 8, 0, 3);
  cm->cmap[2] = {0x1200, 0x3400, 0x5600};
  img_transparency t{};
  t.flags = 2;
  t.fill.index = 2;
  img_record* out = nullptr;
  ASSERT_EQ(IMG_OK, igoshr(a, cm, &t, &out, 0, 1.0, 0));
  EXPECT_EQ(out->width, 4);
  EXPECT_EQ(out->cmap, nullptr);
  EXPECT_EQ(out->cmap_length, 0);
  // Column 3 starts at byte 9. The fill comes from colormap entry 2, whose 16-bit intensities are
  // reduced to their high byte: 0x1200 gives 0x12.
  EXPECT_EQ(out->data[3 * 3 + 0], 0x12) << "row 0 ends with the fill colour";
  EXPECT_EQ(out->data[3 * 3 + 2], 0x56);
  EXPECT_EQ(t.flags, 3u);
  EXPECT_EQ(t.fill.index, 2) << "a CMAP descriptor keeps its index";
  igfree(a, out);

  img_record* rgb = uniform(a, 2, 2, 9);
  t = img_transparency{};
  t.flags = 2;
  t.fill.rgb[0] = 7;
  t.fill.rgb[1] = 300;  // past a byte: stored as 255
  t.fill.rgb[2] = 11;
  out = nullptr;
  ASSERT_EQ(IMG_OK, igoshr(a, rgb, &t, &out, 0, 1.0, 0));
  EXPECT_EQ(out->data[9], 7);
  EXPECT_EQ(out->data[10], 255);
  EXPECT_EQ(out->data[11], 11);
  igfree(a, out);

  // A 1-bit source: black and white with grey where the weighting meets an edge.
  img_record* bits = make_bits(a, {"#..", "#.."});
  t = img_transparency{};
  t.flags = 2;
  out = nullptr;
  ASSERT_EQ(IMG_OK, igoshr(a, bits, &t, &out, 0, 0.5, 0));
  EXPECT_TRUE(th.logged("igoshr: transparency ignored: type not CMAP or RGBA"));
  // Black is 0 and white 255. Column 1 is 255 * 0.75 = 191.25 and column 2 is 255 * 0.25 = 63.75,
  // both cut to whole numbers. The last column is the default fill of 1, not the 0 in the ignored
  // descriptor.
  EXPECT_EQ(row_of(out, 0, 0), "0 191 63 1");  // sh 0.25
  igfree(a, out);
  igfree(a, bits);
  igfree(a, rgb);
  igfree(a, cm);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igoshr, VerticalIsTurnShearTurn) {
  test_host th;
  check_alloc a;
  for (double factor : {0.3, -0.7, 1.5}) {
    SCOPED_TRACE(factor);
    img_record* src = patterned(a, 6, 4, IMG_RGBA, 24);
    const image_snapshot before(src);
    img_transparency t{};
    img_record* out = nullptr;
    ASSERT_EQ(IMG_OK, igoshr(a, src, &t, &out, 1, factor, 0));
    EXPECT_EQ(out->width, 6);
    // Height grows by the width times the factor, with the fraction dropped: 6 * 0.3 = 1.8 adds 1
    // row, 6 * 0.7 = 4.2 adds 4, and 6 * 1.5 adds 9.
    EXPECT_EQ(out->height, 4 + static_cast<int>(fabs(6 * factor)));

    // Repeats the vertical shear by hand with public calls. Turning by 90 makes columns into rows,
    // the horizontal shear moves them, and 270 turns the image back, so the bytes must agree
    // exactly.
    img_record* turned = nullptr;
    ASSERT_EQ(IMG_OK, igrot90(a, src, &turned, 90, 0));
    ASSERT_EQ(IMG_OK, igoshr(a, turned, &t, nullptr, 0, factor, 0));
    ASSERT_EQ(IMG_OK, igrot90(a, turned, nullptr, 270, 0));
    ASSERT_EQ(turned->width, out->width);
    ASSERT_EQ(turned->height, out->height);
    EXPECT_EQ(0, memcmp(turned->data, out->data, static_cast<size_t>(out->data_length)));
    EXPECT_TRUE(image_snapshot(src) == before);
    igfree(a, turned);
    igfree(a, out);
    igfree(a, src);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igoshr, InPlaceMakesTheRecordTrueColour) {
  test_host th;
  check_alloc a;
  img_record* cm = patterned(a, 3, 3, IMG_CMAP, 8);
  // The block comes from the test's own allocator because igfree releases it along with the image,
  // and the final check would report it if it stayed behind.
  cm->aux = static_cast<img_aux*>(a.pair.alloc(a.get(), IMG_AUX_SIZE, 0x2002));
  memcpy(cm->aux->from_format, "GIF     ", 8);
  cm->aux->transp_kind = 2;
  cm->aux->transp_flags = 2;
  cm->aux->transp_index = 1;
  img_transparency t{};
  ASSERT_EQ(IMG_OK, igoshr(a, cm, &t, nullptr, 0, 1.0, 0));
  EXPECT_EQ(cm->width, 6);
  EXPECT_EQ(cm->type, IMG_RGBA);
  EXPECT_EQ(cm->cmap, nullptr);
  // It keeps where it came from; without a colormap it has no transparent index.
  ASSERT_NE(cm->aux, nullptr);
  EXPECT_EQ(std::string(cm->aux->from_format, 8), "GIF     ");
  EXPECT_EQ(cm->aux->transp_flags & 2, 0u);
  EXPECT_TRUE(th.logged("NOTE: igoshr: the output has no colormap")) << th.log_text();
  EXPECT_EQ(cm->r_depth, 8);
  igfree(a, cm);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igoshr, Refusals) {
  test_host th;
  check_alloc a;
  img_record* src = patterned(a, 3, 3, IMG_RGBA, 24);
  img_transparency t{};
  t.flags = 2;
  t.fill.rgb[0] = 5;
  // A copy of the whole descriptor lets the check at the end catch a refused call that wrote to
  // it.
  const img_transparency t_before = t;
  img_record* out = nullptr;
  EXPECT_EQ(IMG_E_NULLIMG, igoshr(a, nullptr, &t, &out, 0, 1.0, 0));
  EXPECT_EQ(IMG_E_BADARG, igoshr(a, src, nullptr, &out, 0, 1.0, 0));
  EXPECT_EQ(IMG_E_BADOPT, igoshr(a, src, &t, &out, 0, NAN, 0));
  // Three rows at this factor would make the output 3 + 60000 = 60003 columns wide.
  EXPECT_EQ(IMG_E_BADOPT, igoshr(a, src, &t, &out, 0, 20000.0, 0)) << "too wide";
  img_record* packed = patterned(a, 3, 3, IMG_GRAY, 4);
  EXPECT_EQ(IMG_E_UNSUPPORTED, igoshr(a, packed, &t, &out, 0, 1.0, 0));
  EXPECT_TRUE(th.logged("init_img_class: Incorrect image depth = 4"));
  img_record* bare = make_image(a, 3, 3, IMG_CMAP, 8);
  EXPECT_EQ(IMG_E_UNSUPPORTED, igoshr(a, bare, &t, &out, 0, 1.0, 0)) << "no colormap";
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(0, memcmp(&t, &t_before, sizeof t)) << "the descriptor is unchanged";
  // None of the refused calls may reach the allocator. The counter is expected to be 0 even though
  // the test has built three images, so those do not count towards it.
  EXPECT_EQ(a.calls, 0);
  igfree(a, bare);
  igfree(a, packed);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igoshr, AllocationFailuresLeaveNothing) {
  test_host th;
  // Direction 1 goes through the turns as well as the shear, so it has further allocations that
  // can fail.
  for (int dir : {0, 1}) {
    for (bool in_place : {false, true}) {
      EXPECT_GT(run_alloc_sweep(
                    [&](check_alloc& a) {
                      img_record* src = patterned(a, 4, 3, IMG_CMAP, 8);
                      const image_snapshot before(src);
                      img_transparency t{};
                      img_record* out = in_place ? src : nullptr;
                      const int32_t rc = igoshr(a, src, &t, &out, dir, 0.7, 0);
                      if (rc != IMG_OK) {
                        EXPECT_TRUE(image_snapshot(src) == before);
                        // A successful call sets the flags to 3, so a 0 here shows that the
                        // descriptor is written only once nothing more can fail.
                        EXPECT_EQ(t.flags, 0u);
                      }
                      // In the in-place run out is the source, which the next line frees.
                      if (out != src) igfree(a, out);
                      igfree(a, src);
                      return rc;
                    },
                    IMG_E_NOMEM),
                0);
    }
  }
}
