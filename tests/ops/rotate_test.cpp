// Any-angle rotation: right angles are igrot90's result exactly, 30 degrees agrees with
// ImageMagick's -rotate, the canvas holds the whole turned picture, and bad angles are
// refused.
#include <cmath>

#include "ops_fixture.h"
#include "support/test_image.h"

namespace {

class Rotate : public OpsTest {};

TEST_F(Rotate, RightAnglesAreIgrot90Exactly) {
  const auto rot90 = reinterpret_cast<igrot90_fn>(vector->slot[IMG_SLOT_IGROT90]);
  for (int ch : {1, 3, 4}) {
    img_record* src = record_of(alloc, photo_like(13, 7, ch));
    for (double deg : {90.0, 180.0, 270.0, -90.0, 450.0}) {
      img_record* ours = nullptr;
      img_record* ref = nullptr;
      ASSERT_EQ(vyrops_rotate(&env, alloc, src, &ours, deg, VYROPS_INTERP_BICUBIC, nullptr), IMG_OK);
      const int turn = ((int(deg) % 360) + 360) % 360;
      ASSERT_EQ(rot90(alloc, src, &ref, turn, 0), IMG_OK);
      EXPECT_EQ(ours->width, ref->width);
      EXPECT_EQ(ours->depth, ref->depth);
      ASSERT_EQ(ours->data_length, ref->data_length);
      EXPECT_EQ(memcmp(ours->data, ref->data, size_t(ref->data_length)), 0) << deg << " ch " << ch;
      free_image(ours);
      free_image(ref);
    }
    img_record* same = nullptr;
    ASSERT_EQ(vyrops_rotate(&env, alloc, src, &same, 360, VYROPS_INTERP_BILINEAR, nullptr), IMG_OK);
    EXPECT_EQ(memcmp(same->data, src->data, size_t(src->data_length)), 0);
    free_image(same);
    free_image(src);
  }
}

// 30 degrees against ImageMagick's -rotate 30, which turns by three shears, each
// interpolating between neighbours, onto a canvas a pixel or two larger than the turned
// rectangle's bounding box (ours is that box), so the two lie up to half a pixel apart.
// Placed at the offset that fits best, they agree within 4 levels on average (3.3 measured
// on this picture of hard edges and fine texture), three pixels in from its edges; turned
// the wrong way the same measure gives tens of levels.
TEST_F(Rotate, ThirtyDegreesMatchesImageMagick) {
  const pixels src = photo_like(90, 60, 3);
  const pixels ref = magick(src, "-background white -rotate 30");
  ASSERT_FALSE(ref.px.empty()) << "ImageMagick did not run";
  img_record* rec = record_of(alloc, src);
  const struct {
    int interp;
    double degrees, low, high;
  } cases[] = {{VYROPS_INTERP_BILINEAR, 30, 0, 4},
               {VYROPS_INTERP_BICUBIC, 30, 0, 4},
               {VYROPS_INTERP_BILINEAR, -30, 20, 1e9}};
  for (const auto& t : cases) {
    const int interp = t.interp;
    img_record* out = nullptr;
    const uint8_t white[4] = {255, 255, 255, 255};
    ASSERT_EQ(vyrops_rotate(&env, alloc, rec, &out, t.degrees, interp, white), IMG_OK);
    EXPECT_EQ(out->depth, 24);
    EXPECT_EQ(out->width, 108);  // 90 cos 30 + 60 sin 30 = 107.9
    EXPECT_EQ(out->height, 97);  // 90 sin 30 + 60 cos 30 = 96.96
    const pixels ours = rgba_of(out);
    free_image(out);
    ASSERT_GE(ref.w, ours.w);
    ASSERT_GE(ref.h, ours.h);
    double best = 1e9;
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    for (int oy = 0; oy <= ref.h - ours.h; ++oy)
      for (int ox = 0; ox <= ref.w - ours.w; ++ox) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < ours.h; ++y)
          for (int x = 0; x < ours.w; ++x) {
            const double dx = x + 0.5 - ours.w / 2.0, dy = y + 0.5 - ours.h / 2.0;
            const double u = c * dx + s * dy, v = -s * dx + c * dy;
            if (std::fabs(u) > 45 - 3 || std::fabs(v) > 30 - 3) continue;
            for (int k = 0; k < 3; ++k)
              sum += std::abs(int(ours.at(x, y, k)) - int(ref.at(x + ox, y + oy, k)));
            n += 3;
          }
        ASSERT_GT(n, 3 * 3000);
        best = std::min(best, sum / n);
      }
    EXPECT_LT(best, t.high) << "interpolation " << interp << ", " << t.degrees << " degrees";
    EXPECT_GE(best, t.low) << "interpolation " << interp << ", " << t.degrees << " degrees";
  }
  free_image(rec);
}

TEST_F(Rotate, CanvasHoldsTheTurnedPicture) {
  img_record* src = record_of(alloc, photo_like(40, 20, 4));
  img_record* out = nullptr;
  ASSERT_EQ(vyrops_rotate(&env, alloc, src, &out, 45, VYROPS_INTERP_BILINEAR, nullptr), IMG_OK);
  EXPECT_EQ(out->width, 43);  // (40 + 20) / sqrt(2) = 42.4
  EXPECT_EQ(out->height, 43);
  EXPECT_EQ(out->depth, 32) << "alpha is kept";
  free_image(out);
  // A transparent background makes RGBA 32 of an opaque image; the corners are clear.
  img_record* rgb = record_of(alloc, photo_like(40, 20, 3));
  const uint8_t clear[4] = {0, 0, 0, 0};
  ASSERT_EQ(vyrops_rotate(&env, alloc, rgb, &out, 10, VYROPS_INTERP_BICUBIC, clear), IMG_OK);
  EXPECT_EQ(out->depth, 32);
  EXPECT_EQ(rgba_of(out).at(0, 0, 3), 0);
  EXPECT_EQ(rgba_of(out).at(out->width / 2, out->height / 2, 3), 255);
  free_image(out);
  free_image(rgb);
  free_image(src);
}

TEST_F(Rotate, RefusesBadAnglesAndSizes) {
  img_record* src = record_of(alloc, photo_like(8, 8, 3));
  const image_snapshot before(src);
  img_record* out = nullptr;
  EXPECT_EQ(vyrops_rotate(&env, alloc, src, &out, NAN, VYROPS_INTERP_BILINEAR, nullptr), IMG_E_BADOPT);
  EXPECT_EQ(vyrops_rotate(&env, alloc, src, &out, INFINITY, VYROPS_INTERP_BILINEAR, nullptr),
            IMG_E_BADOPT);
  EXPECT_EQ(vyrops_rotate(&env, alloc, src, &out, 30, 7, nullptr), IMG_E_BADOPT);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(image_snapshot(src) == before);
  free_image(src);
  // A colour image 20000 wide turned by 45 degrees needs rows of 14143 pixels: 42429 bytes.
  img_record* big = make_image(alloc, 20000, 2, IMG_CMAP, 8, 0, 2);
  big->cmap[0].red = 65535;
  EXPECT_EQ(vyrops_rotate(&env, alloc, big, &out, 45, VYROPS_INTERP_BILINEAR, nullptr), IMG_E_BADOPT);
  EXPECT_TRUE(log.contains("past what an image record holds"));
  free_image(big);
}

}  // namespace
