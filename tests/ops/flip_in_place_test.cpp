// Mirroring in place gives igflip's pixels exactly, and leaves alone what it does not take.
#include "ops_fixture.h"

namespace {

// Mirrors pictures in place and compares the bytes with what igflip, called through the vector's
// slot, puts in a new image. The in-place call returns 1 when it has mirrored the picture and 0
// when it declines, and then the pixels must be as they were.
class FlipInPlace : public OpsTest {};

TEST_F(FlipInPlace, GivesIgflipsPixels) {
  const auto flip = reinterpret_cast<igflip_fn>(vector->slot[IMG_SLOT_IGFLIP]);
  for (int ch : {1, 3, 4})
    for (int w : {1, 2, 3, 16, 17, 33})
      for (int h : {1, 2, 5})
        for (int dir : {0, 1}) {
          img_record* img = record_of(alloc, photo_like(w, h, ch));
          img_record* ref = nullptr;
          // The reference has to be made first, because the in-place call overwrites the source.
          ASSERT_EQ(flip(alloc, img, &ref, dir, 0), IMG_OK);
          ASSERT_EQ(vyrops_flip_in_place(alloc, img, dir), 1);
          ASSERT_EQ(img->data_length, ref->data_length);
          EXPECT_EQ(memcmp(img->data, ref->data, size_t(ref->data_length)), 0)
              << "ch " << ch << " " << w << "x" << h << " direction " << dir;
          free_image(ref);
          free_image(img);
        }
}

TEST_F(FlipInPlace, LeavesWhatItDoesNotTakeUntouched) {
  img_record* img = record_of(alloc, photo_like(9, 4, 3));
  const std::vector<uint8_t> before(img->data, img->data + img->data_length);
  auto untouched = [&] { return std::equal(before.begin(), before.end(), img->data); };
  EXPECT_EQ(vyrops_flip_in_place(alloc, img, 2), 0);  // no such direction
  img->display = 7;                                   // on display
  EXPECT_EQ(vyrops_flip_in_place(alloc, img, 0), 0);
  img->display = 0;
  // A row of 9 RGB pixels takes 27 bytes. With 28 a row, the height drops to 3 so that 84 bytes
  // still fit in the 108 allocated.
  img->bytes_line = 28;                               // rows padded: igflip's layout differs
  img->height = 3;
  EXPECT_EQ(vyrops_flip_in_place(alloc, img, 1), 0);
  img->bytes_line = 27;
  img->height = 4;
  img->depth = 4;                                     // packed pixels
  EXPECT_EQ(vyrops_flip_in_place(alloc, img, 0), 0);
  img->depth = 24;
  EXPECT_TRUE(untouched());
  free_image(img);
}

}  // namespace
