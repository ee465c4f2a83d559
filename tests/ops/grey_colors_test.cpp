// Grey by luminance, colour reduction and colormap mapping that keep transparency, and
// flattening over a background.
#include "ops_fixture.h"
#include "support/test_image.h"

namespace {

// Turns small pictures into grey, reduced or mapped palettes, and flattens or shears pictures with
// alpha, checking what becomes of the transparent pixels. Palette results carry transparency as
// one index in the aux record, so it takes up an entry that no visible colour can use; much of the
// checking is about where that entry goes and what happens when none is free. RGBA results are
// read back through rgba_of. Refused calls are expected to return an error code, and several
// checks also want a null output.
class Grey : public OpsTest {};
class Colours : public OpsTest {};

pixels primaries() {
  // red, green, blue, white, black, mid grey
  return pixels{6, 1, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 128, 128, 128}};
}

TEST_F(Grey, PrimariesByRec601And709) {
  img_record* src = record_of(alloc, primaries());
  const struct {
    int weights;
    // Each primary gives its weight times 255: for 601 red is 0.299 * 255 = 76, green 150 and blue
    // 29; for 709 they are 54, 182 and 18. White, black and grey stay put because the weights add
    // up to 1.
    int expect[6];
  } cases[] = {{601, {76, 150, 29, 255, 0, 128}}, {709, {54, 182, 18, 255, 0, 128}}};
  for (const auto& c : cases) {
    img_record* out = nullptr;
    ASSERT_EQ(vyrops_grey(&env, alloc, src, &out, c.weights, nullptr, nullptr), IMG_OK);
    EXPECT_EQ(out->type, IMG_CMAP);
    EXPECT_EQ(out->depth, 8);
    ASSERT_EQ(out->cmap_length, 256);
    // The colormap is a straight ramp, with 255 * 257 = 65535 at the top, so a pixel's index is
    // its grey level and the data bytes can be compared directly.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(out->cmap[i].green, i * 257);
    for (int x = 0; x < 6; ++x) EXPECT_NEAR(out->data[x], c.expect[x], 1) << c.weights << " x " << x;
    free_image(out);
  }
  img_record* out = nullptr;
  EXPECT_EQ(vyrops_grey(&env, alloc, src, &out, 2020, nullptr, nullptr), IMG_E_BADOPT);
  EXPECT_EQ(out, nullptr);
  free_image(src);
}

// Transparent pixels take an unused grey level as the transparent index; with every level
// used they are put on the background instead, and the caller is told.
TEST_F(Grey, TransparencyKeptOrFlattened) {
  pixels p{4, 1, 4, {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255, 10, 10, 10, 255}};
  img_record* src = record_of(alloc, p);
  img_record* out = nullptr;
  int32_t flat = -1;
  ASSERT_EQ(vyrops_grey(&env, alloc, src, &out, 601, nullptr, &flat), IMG_OK);
  EXPECT_EQ(flat, 0);
  ASSERT_NE(out->aux, nullptr);
  const int t = out->aux->transp_index;
  EXPECT_EQ(out->data[1], t);
  EXPECT_NE(out->data[0], t);
  // The visible pixels use about 76, 29 and 10, so 255 is free. No background was passed, and
  // white is then assumed.
  EXPECT_EQ(t, 255) << "the unused level nearest the white background";
  free_image(out);
  free_image(src);

  pixels all{257, 1, 4, {}};
  // Pixels 0 to 255 are opaque and use up every grey level; pixel 256 is transparent and finds no
  // free index.
  for (int i = 0; i < 257; ++i) {
    const uint8_t v = uint8_t(i < 256 ? i : 0);
    const uint8_t px[4] = {v, v, v, uint8_t(i < 256 ? 255 : 0)};
    all.px.insert(all.px.end(), px, px + 4);
  }
  src = record_of(alloc, all);
  const uint8_t bg[3] = {50, 50, 50};
  ASSERT_EQ(vyrops_grey(&env, alloc, src, &out, 709, bg, &flat), IMG_OK);
  EXPECT_EQ(flat, 1);
  EXPECT_EQ(out->data[256], 50);
  // No aux record, or one with this flag bit clear, both count as having no transparent index.
  EXPECT_TRUE(out->aux == nullptr || !(out->aux->transp_flags & 2));
  free_image(out);
  free_image(src);
}

// Quantized, a picture with holes keeps every transparent pixel transparent and the rest
// visible, with `colors` counting the transparent entry.
TEST_F(Colours, QuantizingKeepsTransparentPixels) {
  const pixels p = with_alpha(64, 48);
  img_record* src = record_of(alloc, p);
  for (int dither : {VYROPS_DITHER_NONE, VYROPS_DITHER_FS}) {
    img_record* out = nullptr;
    ASSERT_EQ(vyrops_colors(&env, alloc, src, &out, 16, dither), IMG_OK);
    EXPECT_EQ(out->type, IMG_CMAP);
    EXPECT_LE(out->cmap_length, 16);
    ASSERT_NE(out->aux, nullptr);
    // The transparent entry comes last, after at most 15 colours.
    EXPECT_EQ(out->aux->transp_index, out->cmap_length - 1);
    const pixels seen = rgba_of(out);
    int wrong = 0;
    double err = 0;
    for (int i = 0; i < p.w * p.h; ++i) {
      // Counts pixels that are transparent on one side only, so both lost holes and new ones are
      // caught.
      wrong += (p.px[i * 4 + 3] == 0) != (seen.px[i * 4 + 3] == 0);
      if (p.px[i * 4 + 3]) err += std::abs(int(p.px[i * 4 + 1]) - int(seen.px[i * 4 + 1]));
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_LT(err / (p.w * p.h), 20) << "the visible colours stay near";
    free_image(out);
  }
  // Without transparency all 16 entries are colours.
  img_record* rgb = record_of(alloc, photo_like(64, 48, 3));
  img_record* out = nullptr;
  ASSERT_EQ(vyrops_colors(&env, alloc, rgb, &out, 16, VYROPS_DITHER_FS), IMG_OK);
  EXPECT_EQ(out->cmap_length, 16);
  EXPECT_TRUE(out->aux == nullptr || !(out->aux->transp_flags & 2));
  free_image(out);
  EXPECT_EQ(vyrops_colors(&env, alloc, rgb, &out, 1, VYROPS_DITHER_FS), IMG_E_BADOPT);
  EXPECT_EQ(vyrops_colors(&env, alloc, rgb, &out, 300, VYROPS_DITHER_NONE), IMG_E_BADOPT);
  EXPECT_EQ(vyrops_colors(&env, alloc, rgb, &out, 8, 5), IMG_E_BADOPT);
  // A refused call leaves null here, so there is no image to free.
  EXPECT_EQ(out, nullptr);
  free_image(rgb);
  free_image(src);
}

// Error diffusion keeps the mean colour of a flat area that no palette entry matches.
TEST_F(Colours, DiffusionKeepsTheMeanOfFlatAreas) {
  pixels p{32, 32, 3, std::vector<uint8_t>(32 * 32 * 3, 100)};
  img_record* src = record_of(alloc, p);
  const cmap_entry bw[2] = {{0, 0, 0}, {65535, 65535, 65535}};
  for (int dither : {VYROPS_DITHER_NONE, VYROPS_DITHER_FS}) {
    img_record* out = nullptr;
    ASSERT_EQ(vyrops_map_onto(&env, alloc, src, &out, 2, bw, dither), IMG_OK);
    const pixels seen = rgba_of(out);
    double mean = 0;
    // The red channel is enough, since both palette entries are neutral.
    for (int i = 0; i < 32 * 32; ++i) mean += seen.px[i * 4];
    mean /= 32 * 32;
    // 100 is nearer to black than to white, so without diffusion every pixel turns black and the
    // mean is 0. With it about 100 / 255 of the 1024 pixels, some 402, must be white; the
    // tolerance of 4 allows for about 16 pixels more or fewer.
    if (dither == VYROPS_DITHER_FS) EXPECT_NEAR(mean, 100, 4);
    else EXPECT_EQ(mean, 0);
    free_image(out);
  }
  free_image(src);
}

TEST_F(Colours, MappingOntoAColormapKeepsTransparency) {
  img_record* src = record_of(alloc, with_alpha(24, 24));
  const cmap_entry three[3] = {{65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}};
  img_record* out = nullptr;
  ASSERT_EQ(vyrops_map_onto(&env, alloc, src, &out, 3, three, VYROPS_DITHER_NONE), IMG_OK);
  EXPECT_EQ(out->cmap_length, 4);
  // The three given colours keep indexes 0 to 2 and the transparent entry is added behind them.
  ASSERT_NE(out->aux, nullptr);
  EXPECT_EQ(out->aux->transp_index, 3);
  EXPECT_EQ(vyrops_transparent_pixels(out), vyrops_transparent_pixels(src));
  free_image(out);
  // The number of entries matters here, not their colours: 256 use up all the indexes of an 8-bit
  // pixel.
  std::vector<cmap_entry> full(256);
  EXPECT_EQ(vyrops_map_onto(&env, alloc, src, &out, 256, full.data(), VYROPS_DITHER_FS),
            IMG_E_CMAPSIZE);
  EXPECT_TRUE(log.contains("none is left for the image's transparent pixels"));
  EXPECT_EQ(out, nullptr);
  free_image(src);
}

TEST_F(Colours, FlattenPutsPixelsOnTheBackground) {
  pixels p{3, 1, 4, {200, 100, 0, 255, 200, 100, 0, 0, 200, 100, 0, 128}};
  img_record* src = record_of(alloc, p);
  img_record* out = nullptr;
  const uint8_t bg[3] = {0, 0, 255};
  ASSERT_EQ(vyrops_flatten(&env, alloc, src, &out, bg), IMG_OK);
  EXPECT_EQ(out->depth, 24);
  // The opaque pixel stays, the transparent one becomes the background, and the third mixes by 128
  // / 255: red 200 gives 100, green 100 gives 50, and the blue background adds 127.
  const uint8_t expect[9] = {200, 100, 0, 0, 0, 255, 100, 50, 127};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out->data[i], expect[i], 1) << i;
  free_image(out);
  img_record* rgb = record_of(alloc, primaries());
  EXPECT_EQ(vyrops_flatten(&env, alloc, rgb, &out, bg), IMG_E_UNSUPPORTED);
  free_image(rgb);
  free_image(src);
}

// A shear (24-bit only) on RGBA 32 through vyrops_keep_alpha: the colour sheared, the
// alpha with it, the corners it fills transparent.
TEST_F(Colours, KeepAlphaThroughAShear) {
  pixels p{10, 6, 4, {}};
  // The left five columns are opaque, which makes 5 * 6 = 30 covered pixels.
  for (int i = 0; i < 60; ++i) p.px.insert(p.px.end(), {200, 50, 10, uint8_t(i % 10 < 5 ? 255 : 0)});
  img_record* src = record_of(alloc, p);
  // The lambda captures nothing, so that it can be passed as a plain function pointer; what it
  // needs travels through the user pointer instead.
  struct ctx {
    const img_vector* v;
    check_alloc* a;
  } c{vector, &alloc};
  auto shear = [](void* user, img_record* rgb, img_record** result) -> int32_t {
    auto* k = static_cast<ctx*>(user);
    img_transparency fill{};
    return reinterpret_cast<igoshr_fn>(k->v->slot[IMG_SLOT_IGOSHR])(*k->a, rgb, &fill, result, 0, 1.0, 0);
  };
  img_record* out = nullptr;
  ASSERT_EQ(vyrops_keep_alpha(&env, alloc, src, &out, shear, &c), IMG_OK);
  ASSERT_EQ(out->depth, 32);
  EXPECT_GT(out->width, 10);
  const pixels seen = rgba_of(out);
  // The shear blends neighbours at fractional shifts, so coverage, not the count of
  // opaque pixels, is what it keeps.
  double coverage = 0;
  for (int y = 0; y < seen.h; ++y)
    for (int x = 0; x < seen.w; ++x) {
      coverage += seen.at(x, y, 3) / 255.0;
      // Only fully opaque pixels are held to the source's red of 200; partly covered ones count
      // towards coverage alone.
      if (seen.at(x, y, 3) == 255) {
        EXPECT_EQ(seen.at(x, y, 0), 200);
      }
    }
  EXPECT_NEAR(coverage, 30, 1) << "the opaque half covers as much as before, the corners clear";
  free_image(out);
  img_record* rgb = record_of(alloc, primaries());
  // An RGB picture has no alpha to keep and is refused.
  EXPECT_EQ(vyrops_keep_alpha(&env, alloc, rgb, &out, shear, &c), IMG_E_UNSUPPORTED);
  free_image(rgb);
  free_image(src);
}

}  // namespace
