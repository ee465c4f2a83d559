// Duplicating and destroying images.
#include <gtest/gtest.h>

#include "image/image_fixture.h"
#include "image/output.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

struct lifetime : ::testing::Test {
  test_host th;
  check_alloc alloc;
  void SetUp() override { display_releases::attach(th); }
  void TearDown() override { EXPECT_TRUE(alloc.clean()) << alloc.report(); }
};

}  // namespace

TEST_F(lifetime, DupCopiesEveryBlock) {
  img_record* src = make_filled(alloc, {.cmap_length = 3, .aux = true});
  src->display = 4;
  img_record* copy = nullptr;
  ASSERT_EQ(0, igdup(alloc, src, &copy));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->display, 0u);
  for (void* p : {(void*)copy->data, (void*)copy->cmap, (void*)copy->aux}) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(alloc.live[p].flags, 0x2002u);
  }
  EXPECT_NE(copy->data, src->data);
  EXPECT_NE(copy->cmap, src->cmap);
  EXPECT_NE(copy->aux, src->aux);
  // Apart from the owned pointers and the display word, the copy is the source.
  image_snapshot a(src), b(copy);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.cmap, b.cmap);
  EXPECT_EQ(a.aux, b.aux);
  img_record fields = *src;
  fields.data = copy->data;
  fields.cmap = copy->cmap;
  fields.aux = copy->aux;
  fields.display = 0;
  EXPECT_EQ(0, memcmp(&fields, copy, sizeof fields));
  src->display = 0;
  igfree(alloc, copy);
  igfree(alloc, src);
  EXPECT_TRUE(display_releases::calls.empty());
}

TEST_F(lifetime, DupOfOddRecords) {
  // Data claimed but missing: the copy gets a zero-filled buffer of that length.
  img_record* src = make_filled(alloc, {});
  uint8_t* data = src->data;
  src->data = nullptr;
  img_record* copy = nullptr;
  ASSERT_EQ(0, igdup(alloc, src, &copy));
  ASSERT_NE(copy->data, nullptr);
  EXPECT_EQ(copy->data[0], 0);
  igfree(alloc, copy);
  src->data = data;
  // A colormap pointer without entries is not copied.
  cmap_entry stray{1, 2, 3};
  src->cmap = &stray;
  copy = nullptr;
  ASSERT_EQ(0, igdup(alloc, src, &copy));
  EXPECT_EQ(copy->cmap, nullptr);
  src->cmap = nullptr;
  igfree(alloc, copy);
  igfree(alloc, src);
}

TEST_F(lifetime, DupRefusesAnOccupiedOutput) {
  img_record* src = make_filled(alloc, {.cmap_length = 2});
  const image_snapshot before(src);

  // The image the output pointer held is destroyed (its display released first).
  img_record* occupied = make_filled(alloc, {.aux = true});
  occupied->display = 12;
  img_record* out = occupied;
  EXPECT_EQ(IMG_E_NOTEMPTY, igdup(alloc, src, &out));
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(display_releases::calls.size(), 1u);
  EXPECT_EQ(display_releases::calls[0].image, occupied);
  EXPECT_EQ(display_releases::calls[0].display, 12u);

  // No source: the occupant goes too.
  out = make_filled(alloc, {});
  EXPECT_EQ(IMG_E_NOTEMPTY, igdup(alloc, nullptr, &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(IMG_E_NOTEMPTY, igdup(alloc, src, nullptr));

  // The output pointer holding the source itself: refused, and the source is kept.
  out = src;
  EXPECT_EQ(IMG_E_NOTEMPTY, igdup(alloc, src, &out));
  EXPECT_EQ(out, src);
  EXPECT_EQ(image_snapshot(src), before);
  EXPECT_TRUE(th.logged("ERROR: igdup"));
  igfree(alloc, src);
}

TEST_F(lifetime, DupAllocationSweep) {
  check_alloc home;
  img_record* src = make_filled(home, {.cmap_length = 5, .aux = true});
  const image_snapshot before(src);
  const int failures = run_alloc_sweep(
      [&](check_alloc& a) {
        img_record* out = nullptr;
        const int32_t rc = igdup(a, src, &out);
        if (rc == 0) {
          igfree(a, out);
        } else {
          EXPECT_EQ(out, nullptr);
        }
        return rc;
      },
      IMG_E_NOMEM);
  EXPECT_EQ(failures, 4);  // record, data, aux, colormap
  EXPECT_EQ(image_snapshot(src), before);
  igfree(home, src);
}

TEST_F(lifetime, FreeReleasesEveryBlockWithItsSize) {
  EXPECT_EQ(0, igfree(alloc, nullptr));
  img_record* img = make_filled(alloc, {.width = 7, .depth = 1, .cmap_length = 2, .aux = true});
  img->display = 3;
  EXPECT_EQ(0, igfree(alloc, img));
  ASSERT_EQ(display_releases::calls.size(), 1u);
  EXPECT_EQ(display_releases::calls[0].display, 3u);
  EXPECT_EQ(alloc.live_count(), 0u);

  // The contents alone: the record and its display word stay.
  img = make_filled(alloc, {.cmap_length = 2, .aux = true});
  img->display = 8;
  img_free_contents(alloc, img);
  EXPECT_EQ(img->data, nullptr);
  EXPECT_EQ(img->cmap, nullptr);
  EXPECT_EQ(img->aux, nullptr);
  EXPECT_EQ(img->display, 8u);
  EXPECT_EQ(alloc.live_count(), 1u);
  img->display = 0;
  igfree(alloc, img);
}
