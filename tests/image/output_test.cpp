// Output preparation and finishing: the four out-statuses, the refusals, what a failure
// leaves behind, and the guard that undoes a half-made output.
#include "image/output.h"

#include <gtest/gtest.h>

#include "image/image_fixture.h"
#include "support/test_host.h"

namespace {

struct prepout : ::testing::Test {
  test_host th;
  check_alloc alloc;
  img_record* src = nullptr;
  img_record* rec = nullptr;
  uint8_t* data = nullptr;
  int32_t status = -9;

  void SetUp() override { src = make_filled(alloc, {.cmap_length = 4, .aux = true}); }
  void TearDown() override {
    igfree(alloc, src);
    EXPECT_TRUE(alloc.clean()) << alloc.report();
  }
  int32_t prep(img_record** out, int32_t size, uint32_t flags = 0) {
    rec = nullptr;
    data = nullptr;
    status = -9;
    return igprepout(alloc, src, out, &rec, &data, size, &status, flags);
  }
};

}  // namespace

TEST_F(prepout, OutStatuses) {
  // In place through a null output argument, and through a pointer to the source.
  ASSERT_EQ(0, prep(nullptr, 12));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(rec, src);
  ASSERT_NE(data, nullptr);
  EXPECT_NE(data, src->data);
  alloc.pair.free(alloc, data, 12, 0);
  img_record* out = src;
  ASSERT_EQ(0, prep(&out, 12));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(rec, src);
  EXPECT_EQ(out, src);
  alloc.pair.free(alloc, data, 12, 0);

  // A new record, with and without a buffer.
  out = nullptr;
  ASSERT_EQ(0, prep(&out, 12));
  EXPECT_EQ(status, 2);
  EXPECT_EQ(rec, out);
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(alloc.live[out].size, IMG_RECORD_SIZE);
  EXPECT_EQ(alloc.live[out].flags, 0x2002u);
  EXPECT_EQ(alloc.live[data].size, 12);
  alloc.pair.free(alloc, data, 12, 0);
  alloc.pair.free(alloc, out, IMG_RECORD_SIZE, 0);
  out = nullptr;
  ASSERT_EQ(0, prep(&out, 12, IMG_PREP_NODATA | 0x4));
  EXPECT_EQ(status, 2);
  EXPECT_EQ(data, nullptr);
  alloc.pair.free(alloc, out, IMG_RECORD_SIZE, 0);

  // Another record without data gets a buffer (3); one with the right length keeps its own (0).
  img_record* other = make_filled(alloc, {.width = 0});
  out = other;
  ASSERT_EQ(0, prep(&out, 12));
  EXPECT_EQ(status, 3);
  EXPECT_EQ(rec, other);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(other->data, nullptr);  // the buffer is installed by the operation, not here
  alloc.pair.free(alloc, data, 12, 0);
  igfree(alloc, other);
  other = make_filled(alloc, {});
  uint8_t* own = other->data;
  out = other;
  ASSERT_EQ(0, prep(&out, other->data_length));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(data, own);
  igfree(alloc, other);
}

TEST_F(prepout, CallerBufferIsUsedAsGiven) {
  uint8_t mine[12] = {};
  for (bool new_record : {false, true}) {
    img_record* out = nullptr;
    rec = nullptr;
    data = mine;
    const int64_t calls = alloc.calls;
    ASSERT_EQ(0, igprepout(alloc, src, new_record ? &out : nullptr, &rec, &data, 12, &status, 0));
    EXPECT_EQ(data, mine);
    EXPECT_EQ(status, new_record ? 2 : 1);
    EXPECT_EQ(alloc.calls, calls + (new_record ? 1 : 0));  // at most the record
    if (out) alloc.pair.free(alloc, out, IMG_RECORD_SIZE, 0);
  }
}

TEST_F(prepout, RefusalsChangeNothing) {
  const image_snapshot before(src);
  src->display = 77;
  EXPECT_EQ(IMG_E_BADARG, prep(nullptr, 12));
  EXPECT_TRUE(th.logged("displayed"));
  // Through a pointer to the source the displayed image may still be worked on.
  img_record* out = src;
  ASSERT_EQ(0, prep(&out, 12));
  EXPECT_EQ(status, 1);
  alloc.pair.free(alloc, data, 12, 0);
  src->display = 0;

  img_record* other = make_filled(alloc, {});
  const image_snapshot other_before(other);
  out = other;
  EXPECT_EQ(IMG_E_BADARG, prep(&out, other->data_length + 1));
  // A record claiming no data while holding a buffer is not written into either.
  other->data_length = 0;
  EXPECT_EQ(IMG_E_BADARG, prep(&out, 12));
  other->data_length = other_before.data.size();
  EXPECT_EQ(out, other);
  EXPECT_EQ(image_snapshot(other), other_before);
  igfree(alloc, other);
  EXPECT_EQ(image_snapshot(src), before);

  EXPECT_EQ(IMG_E_NULLIMG, igprepout(alloc, nullptr, nullptr, &rec, &data, 4, &status, 0));
}

TEST_F(prepout, AllocationFailures) {
  // The new record cannot be had.
  img_record* out = nullptr;
  alloc.fail_at = alloc.calls + 1;
  EXPECT_EQ(IMG_E_NOMEM, prep(&out, 12));
  EXPECT_EQ(out, nullptr);
  // The buffer of a new record cannot be had: the record goes again.
  alloc.fail_at = alloc.calls + 2;
  EXPECT_EQ(IMG_E_NOMEM, prep(&out, 12));
  EXPECT_EQ(out, nullptr);
  // In place and into an existing record: the caller's pointer stays as it was.
  out = src;
  alloc.fail_at = alloc.calls + 1;
  EXPECT_EQ(IMG_E_NOMEM, prep(&out, 12));
  EXPECT_EQ(out, src);
  img_record* other = make_filled(alloc, {.width = 0});
  out = other;
  alloc.fail_at = alloc.calls + 1;
  EXPECT_EQ(IMG_E_NOMEM, prep(&out, 12));
  EXPECT_EQ(out, other);
  EXPECT_EQ(status, 0);
  igfree(alloc, other);
}

TEST_F(prepout, FinishCopiesTheSourceAndItsColormap) {
  img_record* out = nullptr;
  ASSERT_EQ(0, prep(&out, 12));
  src->display = 5;
  ASSERT_EQ(0, img_finish_output(alloc, src, rec, status, 0x100));
  EXPECT_EQ(out->display, 0u);
  // Its own copy of the auxiliary block: where the image came from, its transparent index.
  ASSERT_NE(out->aux, nullptr);
  EXPECT_NE(out->aux, src->aux);
  EXPECT_EQ(0, memcmp(out->aux, src->aux, IMG_AUX_SIZE));
  EXPECT_EQ(out->reserved56[3], 0xC3);
  EXPECT_EQ(out->xdpi, 300);
  EXPECT_EQ(out->cmap_length, 4);
  ASSERT_NE(out->cmap, src->cmap);
  EXPECT_EQ(0, memcmp(out->cmap, src->cmap, 24));
  out->data = data;
  out->data_length = 12;
  src->display = 0;
  igfree(alloc, out);

  // Flag 1: the colormap is not duplicated.
  out = nullptr;
  ASSERT_EQ(0, prep(&out, 12));
  ASSERT_EQ(0, img_finish_output(alloc, src, rec, status, IMG_FLAG_SHARE_CMAP));
  EXPECT_EQ(out->cmap, src->cmap);
  out->cmap = nullptr;
  out->data = data;
  out->data_length = 12;
  igfree(alloc, out);
}

TEST_F(prepout, FinishIntoAReusedRecordReleasesWhatItHeld) {
  display_releases::attach(th);
  img_record* other = make_filled(alloc, {.cmap_length = 2, .aux = true});
  other->display = 9;
  uint8_t* own = other->data;
  img_record* out = other;
  ASSERT_EQ(0, prep(&out, other->data_length));
  ASSERT_EQ(status, 0);
  // A colormap copy that cannot be had leaves the reused record as it was.
  const image_snapshot before(other);
  alloc.fail_at = alloc.calls + 1;
  EXPECT_EQ(IMG_E_NOMEM, img_finish_output(alloc, src, rec, status, 0));
  EXPECT_EQ(image_snapshot(other), before);
  alloc.fail_at = 0;
  ASSERT_EQ(0, img_finish_output(alloc, src, rec, status, 0));
  ASSERT_EQ(display_releases::calls.size(), 1u);  // released through the host
  EXPECT_EQ(display_releases::calls[0].image, other);
  EXPECT_EQ(display_releases::calls[0].display, 9u);
  EXPECT_EQ(other->display, 0u);
  EXPECT_EQ(other->cmap_length, 4);
  other->data = own;
  igfree(alloc, other);
}

TEST_F(prepout, InPlaceFinishReleasesTheOldBuffer) {
  ASSERT_EQ(0, prep(nullptr, 20));
  ASSERT_EQ(0, img_finish_output(alloc, src, rec, status, 0));
  EXPECT_EQ(src->data, nullptr);
  src->data = data;
  src->data_length = 20;
}

TEST_F(prepout, GuardUndoesAHalfMadeOutput) {
  img_record* out = nullptr;
  {
    img_output o(alloc, src, &out);
    ASSERT_EQ(0, o.prepare(12));
    EXPECT_EQ(o.status(), 2);
  }
  EXPECT_EQ(out, nullptr);

  img_record* other = make_filled(alloc, {.width = 0});
  const image_snapshot before(other);
  out = other;
  {
    img_output o(alloc, src, &out);
    ASSERT_EQ(0, o.prepare(12));
    EXPECT_EQ(o.status(), 3);
  }
  EXPECT_EQ(out, other);
  EXPECT_EQ(image_snapshot(other), before);
  igfree(alloc, other);

  {
    img_output o(alloc, src, nullptr);
    ASSERT_EQ(0, o.prepare(12));
    EXPECT_TRUE(o.in_place());
  }
  // A finished output is the caller's.
  out = nullptr;
  {
    img_output o(alloc, src, &out);
    ASSERT_EQ(0, o.prepare(12));
    ASSERT_EQ(0, o.finish(0, 4, 3, 4));
  }
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->data_length, 12);
  EXPECT_EQ(out->bytes_line, 4);
  igfree(alloc, out);
}
