// igcrop: rectangles of every depth, corner order, outputs in place and reused, refusals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "support/test_host.h"
#include "support/test_image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// A pattern whose every pixel differs from its neighbours at every depth.
uint32_t pattern(int x, int y, int depth) {
  // The unsigned product wraps modulo 2^32, which is well defined. The multiplier is odd, so at
  // depth 1 the bit that is kept is the low bit of x + y + 1: pixel 0,0 gives 1 and pixel 1,0
  // gives 0.
  const uint32_t v = static_cast<uint32_t>(x * 7 + y * 13 + 5) * 2654435761u;
  // Depth 32 is returned whole because shifting a 32-bit 1 by 32 is undefined. Depth 4 masks with
  // 15.
  return depth >= 32 ? v : v & ((1u << depth) - 1);
}

// Builds a source whose pixels can be recognised after a move. A colour-mapped one gets four
// colormap entries while its 8-bit pixel values may lie far past them, so it suits tests that copy
// indexes. The caller releases the record with igfree.
img_record* patterned(check_alloc& a, int w, int h, int type, int depth, int bytes_line = 0) {
  img_record* img = make_image(a, w, h, type, depth, bytes_line, type == IMG_CMAP ? 4 : 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) set_pixel(img, x, y, pattern(x, y, depth));
  if (img->cmap) img->cmap[2] = {1, 2, 3};
  return img;
}

}  // namespace

TEST(Igcrop, EveryDepthCopiesTheRectangle) {
  test_host th;
  check_alloc a;
  struct tcase {
    int type, depth, x1, y1, x2, y2;
  } cases[] = {
      {IMG_GRAY, 1, 3, 1, 12, 4},   {IMG_GRAY, 1, 8, 0, 15, 2},  {IMG_GRAY, 1, 0, 0, 0, 0},
      {IMG_GRAY, 1, 16, 5, 5, 0},   {IMG_CMAP, 2, 3, 2, 9, 6},   {IMG_CMAP, 4, 1, 0, 6, 3},
      {IMG_CMAP, 4, 2, 1, 16, 1},   {IMG_CMAP, 8, 5, 7, 2, 3},   {IMG_GRAY, 16, 1, 1, 4, 2},
      {IMG_RGBA, 24, 4, 2, 13, 6},  {IMG_RGBA, 32, 0, 3, 16, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + " corners " + std::to_string(c.x1) + "," +
                 std::to_string(c.y1) + " " + std::to_string(c.x2) + "," + std::to_string(c.y2));
    // With pad 3 the source rows are longer than their pixels need: 17 one-bit pixels take 3 bytes
    // and the row takes 6. A crop that stepped by the width instead of bytes_line would read the
    // wrong rows.
    for (int pad : {0, 3}) {
      const int w = 17, h = 8;
      img_record* src = patterned(a, w, h, c.type, c.depth, (w * c.depth + 7) / 8 + pad);
      const image_snapshot before(src);
      img_record* out = nullptr;
      ASSERT_EQ(0, igcrop(a, src, &out, c.x1, c.y1, c.x2, c.y2, 0));
      // Corners come in either order and both belong to the rectangle, hence the + 1 below.
      // Corners 5,7 and 2,3 give a start at 2,3, a width of 4 and a height of 5.
      const int xlo = std::min(c.x1, c.x2), ylo = std::min(c.y1, c.y2);
      const int ow = std::abs(c.x2 - c.x1) + 1, oh = std::abs(c.y2 - c.y1) + 1;
      EXPECT_EQ(out->width, ow);
      EXPECT_EQ(out->height, oh);
      // Output rows are packed tight, whatever padding the source rows have.
      EXPECT_EQ(out->bytes_line, (ow * c.depth + 7) / 8);
      EXPECT_EQ(out->data_length, out->bytes_line * oh);
      EXPECT_EQ(out->depth, c.depth);
      EXPECT_EQ(out->type, c.type);
      for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x)
          ASSERT_EQ(get_pixel(out, x, y), get_pixel(src, xlo + x, ylo + y)) << x << "," << y;
        // Ten 1-bit pixels leave 2 bits in the last byte, so the mask is 0xFF >> 2 = 0x3F and
        // those six low bits must be 0.
        if ((ow * c.depth) % 8) {  // bits past the last pixel of a row are clear
          EXPECT_EQ(out->data[y * out->bytes_line + out->bytes_line - 1] &
                        (0xFF >> ((ow * c.depth) % 8)),
                    0);
        }
      }
      if (c.type == IMG_CMAP) {
        ASSERT_NE(out->cmap, src->cmap);  // a copy of its own
        EXPECT_EQ(out->cmap[2].blue, 3);
      }
      EXPECT_TRUE(image_snapshot(src) == before);
      igfree(a, out);
      igfree(a, src);
    }
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcrop, LayoutOfPackedPixels) {
  test_host th;
  check_alloc a;
  // 4-bit image cut at column 1: the output's first nibble is the low half of byte 0.
  img_record* nib = make_image(a, 4, 1, IMG_CMAP, 4);
  // The two bytes hold pixels 3, C, 5, A, the first of each pair in the high half. Columns 1 to 3
  // are C, 5, A, which pack into C5 and then A with a cleared low half.
  nib->data[0] = 0x3C;
  nib->data[1] = 0x5A;
  img_record* out = nullptr;
  ASSERT_EQ(0, igcrop(a, nib, &out, 1, 0, 3, 0, 0));
  EXPECT_EQ(out->bytes_line, 2);
  EXPECT_EQ(out->data[0], 0xC5);
  EXPECT_EQ(out->data[1], 0xA0);
  igfree(a, out);
  // 1-bit image cut at columns 3 to 12: rows of 2 bytes starting at source column 3.
  img_record* bits = make_bits(a, {"...#.##.#..###..#"});
  // Back to null, because a non-null record here would be taken as an output to reuse.
  out = nullptr;
  ASSERT_EQ(0, igcrop(a, bits, &out, 3, 0, 12, 0, 0));
  EXPECT_EQ(out->bytes_line, 2);
  EXPECT_EQ(out->data[0], 0x4B);  // # . # # . # . .  (dark is 0)
  EXPECT_EQ(out->data[1], 0x00);  // # # then clear padding
  igfree(a, out);
  igfree(a, nib);
  igfree(a, bits);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcrop, InPlaceAndReusedOutputs) {
  test_host th;
  check_alloc a;
  img_record* src = patterned(a, 10, 6, IMG_CMAP, 8);
  cmap_entry* cmap = src->cmap;
  const uint32_t corner = get_pixel(src, 2, 3);
  // A null output pointer crops the source itself. Columns 2 to 5 and rows 3 to 4 leave 4 x 2
  // one-byte pixels. The corner pixel is read before this call because the data buffer is
  // replaced.
  ASSERT_EQ(0, igcrop(a, src, nullptr, 2, 3, 5, 4, 0));
  EXPECT_EQ(src->width, 4);
  EXPECT_EQ(src->height, 2);
  EXPECT_EQ(src->bytes_line, 4);
  EXPECT_EQ(src->data_length, 8);
  EXPECT_EQ(src->cmap, cmap);
  EXPECT_EQ(get_pixel(src, 0, 0), corner);
  EXPECT_EQ(a.live_count(), 3u);  // record, new data, colormap

  // Asked not to copy the colormap, a new output still gets its own.
  img_record* shared = nullptr;
  ASSERT_EQ(0, igcrop(a, src, &shared, 0, 0, 1, 1, 1));
  EXPECT_NE(shared->cmap, src->cmap);
  EXPECT_EQ(shared->cmap_length, src->cmap_length);
  igfree(a, shared);

  // A reused record with a buffer of the right size keeps that buffer.
  img_record* reuse = make_image(a, 2, 2, IMG_CMAP, 8);
  uint8_t* buf = reuse->data;
  img_record* out = reuse;
  // The 2 x 2 rectangle needs 4 bytes, just what the reused record holds. Pixel 0,0 of the source
  // is still the corner saved above, since the first crop moved it there.
  ASSERT_EQ(0, igcrop(a, src, &out, 0, 0, 1, 1, 0));
  EXPECT_EQ(out, reuse);
  EXPECT_EQ(reuse->data, buf);
  EXPECT_EQ(get_pixel(reuse, 0, 0), corner);
  EXPECT_NE(reuse->cmap, src->cmap);
  igfree(a, reuse);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcrop, RefusedRectanglesAndSources) {
  test_host th;
  check_alloc a;
  img_record* src = patterned(a, 10, 6, IMG_CMAP, 8);
  img_record* odd = make_image(a, 4, 2, IMG_CMAP, 3);
  img_record* wrong = make_image(a, 3, 3, IMG_CMAP, 8);
  img_record* whole = nullptr;
  // Column 9 and row 5 are the last of a 10 x 6 image, so these reversed corners cover all of it.
  // The first two refusals below go one step past this limit.
  ASSERT_EQ(0, igcrop(a, src, &whole, 9, 5, 0, 0, 0));
  EXPECT_EQ(image_snapshot(whole).data, image_snapshot(src).data);
  igfree(a, whole);

  struct tcase {
    const char* what;
    img_record* img;
    int x1, y1, x2, y2;
    img_record* reuse;
    int32_t rc;
  } cases[] = {
      {"one column wider", src, 0, 0, 10, 5, nullptr, IMG_E_BADOPT},
      {"one row taller", src, 0, 0, 9, 6, nullptr, IMG_E_BADOPT},
      {"negative x", src, -1, 0, 3, 3, nullptr, IMG_E_BADOPT},
      {"negative y", src, 0, 2, 3, -1, nullptr, IMG_E_BADOPT},
      {"far outside", src, 100, 100, 200, 200, nullptr, IMG_E_BADOPT},
      {"null source", nullptr, 0, 0, 1, 1, nullptr, IMG_E_NULLIMG},
      {"3-bit pixels", odd, 0, 0, 1, 1, nullptr, IMG_E_UNSUPPORTED},
      {"reused output of another size", src, 0, 0, 1, 1, wrong, IMG_E_BADARG},
  };
  const image_snapshot before(src), before_wrong(wrong);
  // The count with the three sources alive is the baseline: a refusal that kept an allocation
  // would raise it.
  const size_t live = a.live_count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    th.log.clear();
    img_record* out = c.reuse;
    EXPECT_EQ(c.rc, igcrop(a, c.img, &out, c.x1, c.y1, c.x2, c.y2, 0));
    EXPECT_EQ(out, c.reuse);
    EXPECT_EQ(a.live_count(), live);
    if (c.rc == IMG_E_BADOPT) {
      EXPECT_TRUE(th.logged("ERROR: igcrop: rectangle")) << th.log_text();
    }
  }
  EXPECT_TRUE(image_snapshot(src) == before);
  EXPECT_TRUE(image_snapshot(wrong) == before_wrong);
  // Ten one-byte pixels by 6 rows need 60 bytes. The true length is put back before the record is
  // freed.
  src->data_length = 59;  // one byte short of its rows
  EXPECT_EQ(IMG_E_BADDATA, igcrop(a, src, nullptr, 0, 0, 1, 1, 0));
  src->data_length = 60;
  for (img_record* i : {src, odd, wrong}) igfree(a, i);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcrop, AllocationFailuresLeaveNothing) {
  test_host th;
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "new output");
    const int runs = run_alloc_sweep(
        [&](check_alloc& a) {
          img_record* src = patterned(a, 9, 5, IMG_CMAP, 8);
          const image_snapshot before(src);
          img_record* out = nullptr;
          const int32_t rc = igcrop(a, src, in_place ? nullptr : &out, 1, 1, 4, 3, 0);
          // The source must survive a failure in both modes, so an in-place crop has to obtain its
          // new buffer before it changes the record.
          if (rc != 0) {
            EXPECT_EQ(out, nullptr);
            EXPECT_TRUE(image_snapshot(src) == before);
          }
          igfree(a, out);
          igfree(a, src);
          return rc;
        },
        IMG_E_NOMEM);
    EXPECT_EQ(runs, in_place ? 1 : 3);  // data; or record, data and colormap copy
  }
}
