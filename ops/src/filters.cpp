// Named convolution filters, run by igfilter: a binomial blur (the integer kernel nearest a
// Gaussian), sharpening, Laplacian edges and emboss. Each kernel's divisor is the sum of its
// coefficients, so a flat area keeps its brightness (edges, whose sum is 0, divide by 1).
#include <stdio.h>

#include "ops_internal.h"

namespace {

// Rows of Pascal's triangle for kernels of 3, 5 and 7.
constexpr int32_t kBinomial[3][7] = {{1, 2, 1}, {1, 4, 6, 4, 1}, {1, 6, 15, 20, 15, 6, 1}};

struct fixed_kernel {
  // Nine coefficients, row by row, for a 3 by 3 kernel.
  int32_t coef[9];
  // Bias and absolute are not used in any sum here; they go out unchanged as the last two numbers
  // of the text.
  int32_t bias;
  int32_t absolute;
};

constexpr fixed_kernel kSharpen{{0, -1, 0, -1, 5, -1, 0, -1, 0}, 0, 0};
constexpr fixed_kernel kEdge{{-1, -1, -1, -1, 8, -1, -1, -1, -1}, 0, 1};
constexpr fixed_kernel kEmboss{{-2, -1, 0, -1, 1, 1, 0, 1, 2}, 0, 0};

// Writes one number at offset `at` and returns the new offset, with a space before all but the
// first. A negative offset is passed straight through, so callers can chain calls and test only
// the last result.
int32_t append(char* text, int32_t size, int32_t at, int32_t v) {
  if (at < 0) return at;
  const int n = snprintf(text + at, static_cast<size_t>(size - at), at ? " %d" : "%d", v);
  // snprintf returns the length it wanted, so a value that reaches the remaining size means the
  // text was cut short.
  return n < 0 || n >= size - at ? -1 : at + n;
}

}  // namespace

// The text is the kernel size, the coefficients, the divisor, the bias and the absolute flag. Blur
// of radius 1 gives "3 1 2 1 2 4 2 1 2 1 16 0 0". The return value is the length without the
// terminator, or -1 for a bad filter, a bad blur radius or too small a buffer.
extern "C" int32_t vyrops_filter_text(int32_t filter, int32_t radius, char* text, int32_t size) {
  if (!text || size < 1) return -1;
  int32_t at = 0;
  if (filter == VYROPS_BLUR) {
    if (radius < 1 || radius > 3) return -1;
    const int32_t k = 2 * radius + 1;
    const int32_t* row = kBinomial[radius - 1];
    at = append(text, size, at, k);
    int32_t sum = 0;
    for (int32_t j = 0; j < k; ++j)
      for (int32_t i = 0; i < k; ++i) {
        // The 2D kernel is the outer product of the row with itself. At radius 3 the centre is 20
        // * 20 = 400 and the sum 64 * 64 = 4096.
        at = append(text, size, at, row[j] * row[i]);
        sum += row[j] * row[i];
      }
    at = append(text, size, at, sum);
    at = append(text, size, at, 0);
    at = append(text, size, at, 0);
    return at;
  }
  // The radius is ignored for these three filters.
  const fixed_kernel* f = filter == VYROPS_SHARPEN ? &kSharpen
                          : filter == VYROPS_EDGE  ? &kEdge
                          : filter == VYROPS_EMBOSS ? &kEmboss
                                                   : nullptr;
  if (!f) return -1;
  at = append(text, size, at, 3);
  int32_t sum = 0;
  for (int32_t v : f->coef) {
    at = append(text, size, at, v);
    sum += v;
  }
  at = append(text, size, at, sum == 0 ? 1 : sum);
  at = append(text, size, at, f->bias);
  at = append(text, size, at, f->absolute);
  return at;
}

extern "C" int32_t vyrops_filter(const vyrops_env* env, img_allocator* alloc, img_record* src,
                                 img_record** out, int32_t filter, int32_t radius) {
  using namespace vyrops;
  int32_t rc = check_out(env, out, "filter");
  if (rc == IMG_OK) rc = check_source(env, src, "filter");
  if (rc != IMG_OK) return rc;
  // The longest text is the blur of radius 3: 53 numbers of at most four digits, well within the
  // buffer.
  char text[600];
  if (vyrops_filter_text(filter, radius, text, sizeof text) < 0) {
    log(env, "%1zFilter %d with radius %d is not one of blur 1..3, sharpen, edge, emboss.",
        filter, radius);
    return IMG_E_BADOPT;
  }
  auto igfilter = op<igfilter_fn>(env, IMG_SLOT_IGFILTER);
  if (!igfilter) return IMG_E_NOTAVAIL;
  img_record* rgb = nullptr;
  rc = igfilter(alloc, src, &rgb, text);
  // Without an alpha to restore, the filtered record itself becomes the caller's result.
  if (rc != IMG_OK || kind_of(src) != source_kind::rgba) {
    if (rc == IMG_OK) *out = rgb;
    return rc;
  }
  // The filtered colour takes the source's alpha back.
  img_record* r = nullptr;
  rc = new_record(env, alloc, IMG_RGBA, 32, src->width, src->height, &r);
  if (rc == IMG_OK) {
    // Colour is read at three bytes a pixel and alpha at four, each row from its own stride.
    for (int32_t y = 0; y < src->height; ++y) {
      const uint8_t* c = rgb->data + int64_t{y} * rgb->bytes_line;
      const uint8_t* a = src->data + int64_t{y} * src->bytes_line;
      uint8_t* o = r->data + int64_t{y} * r->bytes_line;
      for (int32_t x = 0; x < src->width; ++x, c += 3, a += 4, o += 4) {
        memcpy(o, c, 3);
        o[3] = a[3];
      }
    }
    keep_resolution(src, r);
    *out = r;
  }
  // Its colours have been copied, or the new record failed; either way this intermediate is still
  // owned here.
  free_record(env, alloc, rgb);
  return rc;
}
