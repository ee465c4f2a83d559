// vyrops_grey: grey by luminance (Rec. 601 or Rec. 709 weights) into CMAP 8 on a grey ramp.
// Transparent pixels keep their transparency through a grey level the picture leaves unused.
#include "ops_internal.h"

extern "C" int32_t vyrops_grey(const vyrops_env* env, img_allocator* alloc, img_record* src,
                               img_record** out, int32_t weights, const uint8_t background[3],
                               int32_t* flattened) {
  using namespace vyrops;
  int32_t rc = check_out(env, out, "grey conversion");
  if (rc == IMG_OK) rc = check_source(env, src, "grey conversion");
  if (rc != IMG_OK) return rc;
  // Weights in parts of 10000, summing to it, so white stays 255.
  int32_t wr, wg, wb;
  // Both sets sum to 10000, and 255 * 10000 + 5000 fits easily in 32 bits.
  if (weights == 601) {
    wr = 2990, wg = 5870, wb = 1140;
  } else if (weights == 709) {
    wr = 2126, wg = 7152, wb = 722;
  } else {
    log(env, "%1zGrey weights %d are neither 601 nor 709.", weights);
    return IMG_E_BADOPT;
  }
  // The flag is optional and is raised only when transparency had to be given up.
  if (flattened) *flattened = 0;
  plane p(alloc);
  rc = unpack(src, 4, false, p);
  if (rc != IMG_OK) return rc;
  const uint8_t white[3] = {255, 255, 255};
  const uint8_t* bg = background ? background : white;
  const int64_t n = int64_t{p.w} * p.h;
  block<uint8_t> grey(alloc);
  if (!grey.take(n)) return IMG_E_NOMEM;
  bool used[256] = {};
  int64_t clear = 0;
  const uint8_t* s = p.px.get();
  for (int64_t i = 0; i < n; ++i, s += 4) {
    uint8_t px[3] = {s[0], s[1], s[2]};
    // Partly transparent pixels are blended over the background, as the result can only hold fully
    // transparent or opaque ones. Alpha 0 is left alone because its grey is replaced below.
    if (s[3] != 255 && s[3] != 0)
      for (int c = 0; c < 3; ++c)
        px[c] = static_cast<uint8_t>((s[c] * s[3] + bg[c] * (255 - s[3]) + 127) / 255);
    const uint8_t g = static_cast<uint8_t>((wr * px[0] + wg * px[1] + wb * px[2] + 5000) / 10000);
    grey[i] = g;
    // Levels of transparent pixels are not marked, so they stay free for the transparent index.
    if (s[3] == 0) clear++;
    else used[g] = true;
  }
  // The transparent index: the unused level nearest the background's grey.
  int32_t tindex = -1;
  if (clear) {
    const int32_t target = (wr * bg[0] + wg * bg[1] + wb * bg[2] + 5000) / 10000;
    // Searches outwards from the target, the darker level first: with 100 used and both 99 and 101
    // free, 99 is taken. The index stays -1 only when all 256 levels are in use.
    for (int32_t d = 0; d < 256 && tindex < 0; ++d) {
      if (target - d >= 0 && !used[target - d]) tindex = target - d;
      else if (target + d < 256 && !used[target + d]) tindex = target + d;
    }
    const uint8_t bgrey = static_cast<uint8_t>(target);
    s = p.px.get();
    // With no free level, transparent pixels turn into opaque background grey and the caller is
    // told through flattened.
    for (int64_t i = 0; i < n; ++i, s += 4)
      if (s[3] == 0) grey[i] = tindex >= 0 ? static_cast<uint8_t>(tindex) : bgrey;
    if (tindex < 0 && flattened) *flattened = 1;
  }
  // The unpacked pixels are no longer needed, so their memory is released before the result is
  // allocated; s must not be read after this.
  p.px.reset();
  img_record* r = nullptr;
  rc = new_record(env, alloc, IMG_CMAP, 8, src->width, src->height, &r);
  if (rc != IMG_OK) return rc;
  cmap_entry ramp[256];
  // Multiplying by 257 spreads 0..255 over the full 16 bits, 255 becoming 65535. Entry i is grey
  // i, so a grey level serves directly as its pixel index.
  for (int i = 0; i < 256; ++i) ramp[i].red = ramp[i].green = ramp[i].blue = static_cast<uint16_t>(i * 257);
  rc = attach_cmap(alloc, r, ramp, 256);
  if (rc == IMG_OK && tindex >= 0) rc = attach_transparent(alloc, r, tindex);
  if (rc != IMG_OK) {
    free_record(env, alloc, r);
    return rc;
  }
  for (int32_t y = 0; y < r->height; ++y)
    memcpy(r->data + int64_t{y} * r->bytes_line, grey.get() + int64_t{y} * r->width,
           static_cast<size_t>(r->width));
  keep_resolution(src, r);
  *out = r;
  return IMG_OK;
}
