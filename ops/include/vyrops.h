/* vyrops: operations of our own beyond the module's operation vector: resampling with proper
 * filters, any-angle rotation, grey by luminance, colour reduction that keeps transparency,
 * named convolution filters, comparison of what images show and a page scanner for barcodes.
 *
 * On the module's terms: every block comes from the caller's img_allocator, images come in
 * and go out as img_record, a result image is freed with igfree (slot IMG_SLOT_IGFREE),
 * failures are result codes (IMG_E_*) with a line through the host's log saying what was
 * wrong, and a failing call leaves its source and *out as they were. No threads of its own.
 * Where a described operation does the job (the quantizer, error diffusion, right-angle
 * rotation, convolution) it is called through the operation vector in the environment.
 *
 *   vyrops_env env = {vyr_host_vector(host), vyr_host_tables(host)};
 *   img_record* half = NULL;
 *   int32_t rc = vyrops_resample(&env, alloc, image, &half, image->width / 2, -1,
 *                                VYROPS_LANCZOS3);
 *
 * Pixels in and out: RGBA 24 and 32 (red, green, blue, alpha bytes), CMAP of depth 1, 2, 4
 * and 8 (a transparent index in the auxiliary block counts as transparent pixels) and GRAY
 * of depth 1, 2, 4 and 8. An alpha byte of 0 is a transparent pixel wherever a result has a
 * transparent index rather than alpha. */
#ifndef VYROPS_H
#define VYROPS_H

#include <stdint.h>

#include "vyrimgu/host.h"
#include "vyrimgu/image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

#if defined(__GNUC__)
#define VYROPS_API __attribute__((visibility("default")))
#else
#define VYROPS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vyrops_env {
  const img_vector* vector; /* the module's published operation vector */
  const host_tables* host;  /* the host's tables, for log lines; null: no lines */
} vyrops_env;

/* ---- Resampling ---------------------------------------------------------------------- */

/* Kernels. Pixel centres are aligned: output pixel x samples the source at
 * (x + 0.5) * src_width / width - 0.5; on reduction the kernel is widened by the factor. */
enum vyrops_kernel {
  VYROPS_BOX = 0,      /* area average (support 0.5) */
  VYROPS_LINEAR = 1,   /* triangle (bilinear), support 1 */
  VYROPS_CUBIC = 2,    /* Catmull-Rom cubic (B = 0, C = 0.5), support 2 */
  VYROPS_MITCHELL = 3, /* Mitchell-Netravali cubic (B = C = 1/3), support 2 */
  VYROPS_LANCZOS3 = 4  /* Lanczos, 3 lobes */
};

/* Resamples to width x height (-1 in one of them keeps the proportions, rounded). RGBA 32
 * is filtered with premultiplied alpha; RGBA 24 stays RGBA 24; grey images (GRAY, or CMAP
 * whose colormap holds only greys) become CMAP 8 on a 256-entry grey ramp; other colour-mapped
 * images are filtered in true colour and brought back to at most 256 colours by igquant
 * (with a transparent index: through RGBA 32, and the transparent index kept). A size past the
 * record's limits: IMG_E_BADOPT. */
VYROPS_API int32_t vyrops_resample(const vyrops_env* env, img_allocator* alloc, img_record* src,
                        img_record** out, int32_t width, int32_t height, int32_t kernel);

/* The kernel's name ("box", "linear", "cubic", "mitchell", "lanczos"), or null. */
VYROPS_API const char* vyrops_kernel_name(int32_t kernel);
/* The kernel of a name, or -1. */
VYROPS_API int32_t vyrops_kernel_of(const char* name);

/* ---- Rotation ------------------------------------------------------------------------ */

enum vyrops_interp { VYROPS_INTERP_BILINEAR = 1, VYROPS_INTERP_BICUBIC = 2 };

/* Rotates clockwise by `degrees` about the centre onto a canvas grown to hold the whole
 * result; the corners are `background` (red, green, blue, alpha bytes). Multiples of 90
 * degrees go to igrot90 (0 to igdup) and give its result exactly. An opaque background keeps
 * RGBA 24 (an alpha below 255 makes RGBA 32); RGBA 32 stays RGBA 32; grey and colour-mapped
 * images come back as vyrops_resample gives them. */
VYROPS_API int32_t vyrops_rotate(const vyrops_env* env, img_allocator* alloc, img_record* src,
                      img_record** out, double degrees, int32_t interp,
                      const uint8_t background[4]);

/* ---- Mirroring in place ----------------------------------------------------------------- */

/* Mirrors the image inside its own data, left to right (0) or top to bottom (1), giving the
 * pixels igflip gives. For a caller whose old pixels are not needed afterwards: no second
 * buffer is made. Taken for depths 8, 16, 24 and 32 whose rows are packed (bytes per line
 * width x depth / 8, data length height times that) and an image not on display: 1 when
 * mirrored; 0 when the image is not one of those (left untouched: use igflip);
 * IMG_E_NOMEM when a row's worth of memory cannot be had (untouched). */
VYROPS_API int32_t vyrops_flip_in_place(img_allocator* alloc, img_record* image,
                                        int32_t direction);

/* ---- Grey ---------------------------------------------------------------------------- */

/* Grey by luminance into CMAP 8 on a 256-entry grey ramp: weights 601 (0.299, 0.587, 0.114)
 * or 709 (0.2126, 0.7152, 0.0722). Transparent pixels (alpha 0, or the transparent index)
 * take a grey level the picture does not use, made the transparent index; when all 256 are
 * used they are put on `background` (and *flattened is set). */
VYROPS_API int32_t vyrops_grey(const vyrops_env* env, img_allocator* alloc, img_record* src,
                    img_record** out, int32_t weights, const uint8_t background[3],
                    int32_t* flattened);

/* ---- Transparency and colour reduction ------------------------------------------------ */

/* The number of transparent pixels (alpha 0 of RGBA 32, or the transparent index of CMAP). */
VYROPS_API int64_t vyrops_transparent_pixels(const img_record* image);

/* RGBA 32 to RGBA 24 with every pixel put over `background` by its alpha. */
VYROPS_API int32_t vyrops_flatten(const vyrops_env* env, img_allocator* alloc, img_record* src,
                       img_record** out, const uint8_t background[3]);

enum vyrops_dither { VYROPS_DITHER_NONE = 0, VYROPS_DITHER_FS = 1 };

/* At most `colors` (2..256) colours chosen by the quantizer (igquantbuf) from the visible
 * pixels, then each pixel mapped to its nearest one (VYROPS_DITHER_NONE) or by
 * Floyd-Steinberg error diffusion (VYROPS_DITHER_FS, igfsdit). Transparent pixels take one
 * more colormap entry, the transparent index (so `colors` counts it). CMAP 8 out. */
VYROPS_API int32_t vyrops_colors(const vyrops_env* env, img_allocator* alloc, img_record* src,
                      img_record** out, int32_t colors, int32_t dither);

/* Maps onto the given colormap (1..256 entries) by nearest colour or error diffusion.
 * Transparent pixels become one more entry made the transparent index; a colormap of 256
 * entries leaves no room for it: IMG_E_CMAPSIZE. CMAP 8 out. */
VYROPS_API int32_t vyrops_map_onto(const vyrops_env* env, img_allocator* alloc, img_record* src,
                        img_record** out, int32_t count, const cmap_entry* cmap,
                        int32_t dither);

/* Runs a geometric operation that takes only RGBA 24 on an RGBA 32 image, keeping its alpha:
 * `op` is called on the colour (RGBA 24) and on the alpha (an RGBA 24 image of grey levels),
 * both results must have one size, and *out is RGBA 32 of the first's colour and the
 * second's red as alpha. Where the operation fills new pixels with black, they are
 * transparent. `op` returns a result code and gives its result in *result. */
typedef int32_t (*vyrops_rgb_op)(void* user, img_record* rgb, img_record** result);
VYROPS_API int32_t vyrops_keep_alpha(const vyrops_env* env, img_allocator* alloc,
                                     img_record* src, img_record** out, vyrops_rgb_op op,
                                     void* user);

/* ---- Named filters --------------------------------------------------------------------- */

enum vyrops_named_filter {
  VYROPS_BLUR = 0,    /* binomial (Gaussian-like) blur of radius 1..3 */
  VYROPS_SHARPEN = 1, /* 3 x 3 sharpening */
  VYROPS_EDGE = 2,    /* 3 x 3 Laplacian edges */
  VYROPS_EMBOSS = 3   /* 3 x 3 emboss about mid grey */
};

/* The filter text igfilter takes for a named filter (radius only for VYROPS_BLUR), written to
 * text[size]; its length, or -1 for an unknown filter or radius, or a buffer too small. Every
 * kernel's divisor is its coefficients' sum (1 where they sum to 0), so flat areas keep their
 * brightness. */
VYROPS_API int32_t vyrops_filter_text(int32_t filter, int32_t radius, char* text, int32_t size);

/* Runs the named filter through igfilter; an RGBA 32 source keeps its alpha. */
VYROPS_API int32_t vyrops_filter(const vyrops_env* env, img_allocator* alloc, img_record* src,
                      img_record** out, int32_t filter, int32_t radius);

/* ---- Comparison ------------------------------------------------------------------------ */

enum vyrops_metric {
  VYROPS_AE = 0,   /* pixels that differ by more than the fuzz */
  VYROPS_RMSE = 1, /* root mean square difference of the samples, 0..1 */
  VYROPS_PSNR = 2, /* peak signal-to-noise ratio in dB (infinity when equal) */
  VYROPS_SSIM = 3  /* structural similarity of the luminance, 1 when equal */
};

typedef struct vyrops_comparison {
  double value;            /* the metric asked for */
  int64_t differing;       /* pixels that differ by more than the fuzz */
  int64_t pixels;          /* pixels compared */
} vyrops_comparison;

/* Compares what two images of one size show, whatever their storage: each pixel as red,
 * green, blue and alpha, premultiplied, so a palette image and an RGB image of the same
 * picture are equal and fully transparent pixels are equal whatever their colour. `fuzz`
 * (0..1) is the distance, as a fraction of the largest, below which pixels count as equal.
 * With `diff` non-null, *diff is an RGBA 24 image: the first image faded, the differing
 * pixels red. Sizes that differ: IMG_E_BADARG. */
VYROPS_API int32_t vyrops_compare(const vyrops_env* env, img_allocator* alloc, img_record* a,
                       img_record* b, int32_t metric, double fuzz, vyrops_comparison* result,
                       img_record** diff);

/* The metric of a name ("ae", "rmse", "psnr", "ssim"), or -1. */
VYROPS_API int32_t vyrops_metric_of(const char* name);

/* ---- Barcodes on a page ------------------------------------------------------------------ */

/* Symbologies the page scanner reads (a mask of them selects what is tried). */
enum vyrops_symbology {
  VYROPS_CODE39 = 1,  /* Code 39, read by igcode39 */
  VYROPS_CODE39X = 2, /* extended (full ASCII) Code 39, igcode39 translating its pairs */
  VYROPS_CODE128 = 4  /* Code 128, read by igcode128 */
};

enum { VYROPS_SYMBOL_TEXT = 512 };

/* One symbol found on a page. The box holds its bars (not the quiet zones or a line of text
 * printed beside it) in page pixels; `angle` is the direction in which it reads, in degrees
 * clockwise from left-to-right (about 0, 90, 180 or 270 for a symbol printed straight, up to
 * a few degrees off for a skewed one). */
typedef struct vyrops_symbol {
  int32_t type;   /* one VYROPS_CODE39, VYROPS_CODE39X or VYROPS_CODE128 */
  int32_t length; /* bytes of text */
  char text[VYROPS_SYMBOL_TEXT]; /* the decoded text, terminated (it may hold a 0 byte of its own) */
  int32_t x, y, width, height;
  double angle;
} vyrops_symbol;

typedef struct vyrops_scan_options {
  uint32_t types; /* mask of vyrops_symbology; 0 tries Code 39 and Code 128 */
  /* The part of the page to look at (x, y, width, height); a width or height of 0: all. */
  int32_t x, y, width, height;
  uint32_t flags; /* handed to the decoders: 1 asks for their diagnostic lines in the log */
} vyrops_scan_options;

/* Finds the barcodes on a page (any image type vyrops takes) and reads each once. Regions of
 * bar-like texture (dense gradients of one direction) are found on a grid of cells; each
 * region is sampled along its own direction, so symbols at any orientation (printed upright,
 * sideways, upside down or a few degrees skewed) are read. Each sampled line is binarised by
 * a threshold that follows the local light (halfway between the darkest and lightest sample
 * near each point), and again by the line's global one when that finds nothing; the element
 * widths measured are corrected for ink spread or thinning and handed, drawn afresh on a 1-bit
 * row, to igcode39 / igcode128 through the vector, in both reading directions. A text is
 * taken when two lines read it (one is enough for Code 128, whose check symbol guards it).
 *
 * Up to `capacity` symbols go to found[] in reading order (top to bottom, then left to
 * right); *count is set to how many were found (it may exceed capacity). Nothing found:
 * IMG_E_NOCODE with *count 0. A region outside the page: IMG_E_BADOPT. The source is not
 * changed. */
VYROPS_API int32_t vyrops_scan_barcodes(const vyrops_env* env, img_allocator* alloc,
                                        img_record* src, const vyrops_scan_options* options,
                                        vyrops_symbol* found, int32_t capacity, int32_t* count);

/* The symbology's name ("code39", "code39x", "code128"), or null; the symbology of a name, or
 * 0. */
VYROPS_API const char* vyrops_symbology_name(int32_t type);
VYROPS_API int32_t vyrops_symbology_of(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* VYROPS_H */
