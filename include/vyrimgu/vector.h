/* The operation vector of vyrimgu: slot numbers, one function type per slot and the
 * prototypes of the operations behind them. module_init publishes the vector to the host
 * under IMG_VECTOR_ID; the host then calls the operations by slot number. */
#pragma once
#include <stdint.h>

#include "vyrimgu/image.h"
#include "vyrimgu/host.h"

#define IMG_VECTOR_ID 0xC0150u

/* Types that only travel through the vector as pointers. */
struct module_info;      /* the module information block that mcn_main hands out */
struct img_transparency; /* igoshr's fill colour: flags word, then an index or red/green/blue */

enum img_slot {
  IMG_SLOT_IGTERM = 0,
  IMG_SLOT_IGKWARG = 1,
  IMG_SLOT_IGOPENNAME = 2,
  IMG_SLOT_IGCLOSE = 3,
  IMG_SLOT_IGOPEN = 4,
  IMG_SLOT_IGNAME = 5,
  IMG_SLOT_IGMKNAME = 6,
  IMG_SLOT_IGDECNAME = 7,
  IMG_SLOT_IGDECNAMEL = 8,
  IMG_SLOT_IGPROBE = 9,
  IMG_SLOT_IGREAD = 10,
  IMG_SLOT_IGWRITE = 11,
  IMG_SLOT_IGDUP = 12,
  IMG_SLOT_IGCROP = 13,
  IMG_SLOT_IGRESIZE = 14,
  IMG_SLOT_IGINVERT = 15,
  IMG_SLOT_IGCOLORS = 16,
  IMG_SLOT_IGQUANT = 17,
  IMG_SLOT_IGQUANTBUF = 18,
  IMG_SLOT_IGDITHER = 19,
  IMG_SLOT_IGFSDIT = 20,
  IMG_SLOT_IGBWDIT = 21,
  IMG_SLOT_IGROT90 = 22,
  IMG_SLOT_IGOSHR = 23,
  IMG_SLOT_IGGAMMA = 24,
  IMG_SLOT_IGFLIP = 25,
  IMG_SLOT_IGREMAP = 26,
  IMG_SLOT_IGCONVERT = 27,
  IMG_SLOT_IGPREPOUT = 28,
  IMG_SLOT_IGFREE = 29,
  IMG_SLOT_IGRGBCOUNT = 30,
  IMG_SLOT_IGTIMER = 31,
  IMG_SLOT_IGSTDCMAP = 32,
  IMG_SLOT_IGCUBECMAP = 33,
  IMG_SLOT_IGGRAYCMAP = 34,
  IMG_SLOT_IGCPYCMAP = 35,
  IMG_SLOT_LOAD_CMAP2 = 36,
  IMG_SLOT_IGCMAPLOAD = 37,
  IMG_SLOT_IGCMAPSAVE = 38,
  IMG_SLOT_IGGETCMAP = 39,
  IMG_SLOT_IGDMPREAD = 40,
  IMG_SLOT_IGDMPWRITE = 41,
  IMG_SLOT_IGDMPCOMP = 42,
  IMG_SLOT_IGCOMPARE = 43,
  IMG_SLOT_IGCPYNAME = 44,
  IMG_SLOT_IGSHADE = 45,
  IMG_SLOT_IGCMAPCHK = 46,
  IMG_SLOT_IGTILE = 47,
  IMG_SLOT_IGFMTREG = 48,
  IMG_SLOT_IGDISPLAY = 49,
  IMG_SLOT_IGBILEVEL = 50,
  IMG_SLOT_IGTHRESHOLD = 51,
  IMG_SLOT_IGBARCODE = 52,
  IMG_SLOT_IGCODE39 = 53,
  IMG_SLOT_IGCODE128 = 54,
  IMG_SLOT_IGFILTER = 55,
  IMG_SLOT_IGPRINT = 56,
  IMG_SLOT_IGMRGCMAP = 57,
  IMG_SLOT_IG32TO24 = 58,
  IMG_SLOT_COUNT = 59
};

/* Slot 0: withdraw the operation vector from the host (module shutdown). */
typedef void (*igterm_fn)(void);

/* Slot 1: parse KEYWORD=value words against `count` option descriptors (kw_desc, by value). */
typedef int32_t (*igkwarg_fn)(img_allocator* alloc, char* text, uint32_t mode, int32_t count,
                              ...);

/* Slot 2: decode a location name and open it; gives the stream and the location handle. */
typedef int32_t (*igopenname_fn)(host_task* task, img_allocator* alloc, const char* name,
                                 int32_t mode, uint32_t access, host_stream** out_stream,
                                 loc_handle** out_handle);

/* Slot 3: close a location handle's stream and release the handle. */
typedef int32_t (*igclose_fn)(host_task* task, loc_handle* handle);

/* Slot 4: open a location handle's stream for reading (mode 1) or writing (mode 2). */
typedef int32_t (*igopen_fn)(host_task* task, img_allocator* alloc, int32_t mode,
                             uint32_t access, loc_handle* handle);

/* Slot 5: decode a plain or packed location name into a new location handle. */
typedef int32_t (*igname_fn)(host_task* task, img_allocator* alloc, const char* name,
                             const char* options, loc_handle** out_handle);

/* Slot 6: build a packed location name from a kind and its parts; gives the name and its length. */
typedef char* (*igmkname_fn)(host_task* task, img_allocator* alloc, int32_t kind, int32_t count,
                             const char* const* parts, int32_t* out_length);

/* Slot 7: decode a location name into its kind, part count and copies of the (up to 6) parts. */
typedef int32_t (*igdecname_fn)(host_task* task, img_allocator* alloc, const char* name,
                                int32_t* out_kind, int32_t* out_count, char** parts);

/* Slot 8: decode a location name, also giving the number of bytes the name takes. */
typedef int32_t (*igdecnamel_fn)(host_task* task, img_allocator* alloc, const char* name,
                                 int32_t* out_kind, int32_t* out_name_length,
                                 int32_t* out_count, char** parts);

/* Slot 9: test whether a named place can be opened for reading; gives a probe code. */
typedef int32_t (*igprobe_fn)(host_task* task, img_allocator* alloc, const char* name);

/* Slot 10: read an image from a file, catalog entry, clipboard or device. */
typedef int32_t (*igread_fn)(host_task* task, img_record** out, img_allocator* alloc,
                             const char* name, const char* options);

/* Slot 11: write an image to a file, catalog entry, clipboard or printer. */
typedef int32_t (*igwrite_fn)(host_task* task, img_record* image, img_allocator* alloc,
                              const char* name, const char* options);

/* Slot 12: duplicate an image with its own data, colormap and auxiliary block. */
typedef int32_t (*igdup_fn)(img_allocator* alloc, img_record* src, img_record** out);

/* Slot 13: copy a rectangle (corners in any order) of an image into the output image. */
typedef int32_t (*igcrop_fn)(img_allocator* alloc, img_record* src, img_record** out, int32_t x1,
                             int32_t y1, int32_t x2, int32_t y2, uint32_t flags);

/* Slot 14: resize an image (-1 in one dimension keeps the proportions; flag 4 smooths). */
typedef int32_t (*igresize_fn)(img_allocator* alloc, img_record* src, img_record** out,
                               int32_t new_width, int32_t new_height, uint32_t flags);

/* Slot 15: negative: complement a CMAP image's colormap, or the data bits of other images. */
typedef int32_t (*iginvert_fn)(img_allocator* alloc, img_record* src, img_record** out,
                               uint32_t flags);

/* Slot 16: count the colours an image uses. */
typedef int32_t (*igcolors_fn)(img_allocator* alloc, img_record* image, int32_t* count_out);

/* Slot 17: reduce an 8-bit colour-mapped or 24-bit RGB image to 2..256 colours. */
typedef int32_t (*igquant_fn)(img_allocator* alloc, img_record* src, img_record** out,
                              int32_t colors);

/* Slot 18: colour quantizer core: one index byte per pixel and a new colormap of `*count`. */
typedef int32_t (*igquantbuf_fn)(img_allocator* alloc, img_record* image, uint8_t* indices,
                                 int32_t* count, cmap_entry** cmap, int32_t reserved);

/* Slot 19: dither an image onto a given colormap, or (flag 0x10) to 1-bit black and white. */
typedef int32_t (*igdither_fn)(img_allocator* alloc, img_record* src, img_record** out,
                               int32_t n, const cmap_entry* cmap, uint32_t flags);

/* Slot 20: Floyd-Steinberg error diffusion onto a given colormap into an index buffer. */
typedef int32_t (*igfsdit_fn)(img_allocator* alloc, img_record* image, uint8_t* indices, int32_t n,
                              const cmap_entry* cmap, int32_t reserved);

/* Slot 21: Floyd-Steinberg dither to 1 bit per pixel into a bit buffer. */
typedef int32_t (*igbwdit_fn)(img_allocator* alloc, img_record* image, uint8_t* bits,
                              uint32_t flags);

/* Slot 22: rotate by 90, 180 or 270 degrees clockwise. */
typedef int32_t (*igrot90_fn)(img_allocator* alloc, img_record* src, img_record** out,
                              int32_t angle, uint32_t flags);

/* Slot 23: shear horizontally or vertically by a factor; 24-bit output with a fill colour. */
typedef int32_t (*igoshr_fn)(img_allocator* alloc, img_record* src,
                             struct img_transparency* transparency, img_record** out,
                             int32_t direction, double factor, uint32_t flags);

/* Slot 24: gamma correction of CMAP colormaps or RGBA bytes. */
typedef int32_t (*iggamma_fn)(img_allocator* alloc, img_record* src, img_record** out,
                              double gamma);

/* Slot 25: mirror an image left-right (0) or top-bottom (1). */
typedef int32_t (*igflip_fn)(img_allocator* alloc, img_record* src, img_record** out,
                             int32_t direction, uint32_t flags);

/* Slot 26: map an image onto a given colormap by nearest colour, without dithering. */
typedef int32_t (*igremap_fn)(img_allocator* alloc, img_record* src, img_record** out, int32_t n,
                              const cmap_entry* cmap, uint32_t flags);

/* Slot 27: convert an image to TYPE=GRAY (1-bit), CMAP (8-bit) or RGBA (24/32-bit). */
typedef int32_t (*igconvert_fn)(img_allocator* alloc, img_record* src, img_record** out,
                                char* options, int32_t transparent_index);

/* Slot 28: prepare an operation's output record and data buffer; reports out-status 1/2/3. */
typedef int32_t (*igprepout_fn)(img_allocator* alloc, img_record* src, img_record** out,
                                img_record** out_record, uint8_t** data, int32_t data_size,
                                int32_t* out_status, uint32_t flags);

/* Slot 29: destroy an image: display resource, data, colormap, auxiliary block, record. */
typedef int32_t (*igfree_fn)(img_allocator* alloc, img_record* image);

/* Slot 30: count the distinct colours of a 24/32-bit image; optional lists and counts. */
typedef int32_t (*igrgbcount_fn)(img_allocator* alloc, img_record* image, int32_t* count_out,
                                 uint16_t** colors_out, uint32_t** pixel_counts_out,
                                 int32_t* reserved_out, int32_t* transparent_out,
                                 int32_t* translucent_out, int32_t reserved);

/* Slot 31: start a command timer (null label), or log the time used since it started. */
typedef void (*igtimer_fn)(host_task* task, const char* label);

/* Slot 32: give a standard colormap by name. */
typedef int32_t (*igstdcmap_fn)(host_task* task, cmap_entry** out_cmap, int32_t* out_count,
                                const char* name);

/* Slot 33: build a colour-cube colormap of nr x ng x nb levels (at most 256 entries). */
typedef int32_t (*igcubecmap_fn)(img_allocator* alloc, cmap_entry** out_cmap, int32_t* out_count,
                                 int32_t nr, int32_t ng, int32_t nb);

/* Slot 34: build a grey-ramp colormap of n entries. */
typedef int32_t (*iggraycmap_fn)(img_allocator* alloc, cmap_entry** out_cmap, int32_t* out_count,
                                 int32_t n);

/* Slot 35: copy n colormap entries into a newly allocated colormap. */
typedef int32_t (*igcpycmap_fn)(img_allocator* alloc, cmap_entry** out_cmap, int32_t* out_count,
                                const cmap_entry* src_cmap, int32_t n);

/* Slot 36: merge a colormap with the displayed images' colours and the built-in palette. */
typedef int32_t (*LOAD_CMAP2_fn)(img_allocator* alloc, host_task* task, cmap_entry* cmap,
                                 uint32_t* pixels, disp_color* records, int32_t start_count,
                                 int32_t* count, uint32_t flags);

/* Slot 37: load a colormap from a text file of hexadecimal red, green, blue records. */
typedef int32_t (*igcmapload_fn)(img_allocator* alloc, cmap_entry** out_cmap, int32_t* out_count,
                                 const char* path);

/* Slot 38: save a colormap to a text file, one RRRR GGGG BBBB record per entry. */
typedef int32_t (*igcmapsave_fn)(img_allocator* alloc, const cmap_entry* cmap, int32_t count,
                                 const char* path);

/* Slot 39: copy an image's colormap into a newly allocated colormap. */
typedef int32_t (*iggetcmap_fn)(img_allocator* alloc, img_record* image, cmap_entry** out_cmap,
                                int32_t* out_count);

/* Slot 40: read an image from an image dump file. */
typedef int32_t (*igdmpread_fn)(host_task* task, img_allocator* alloc, img_record** out,
                                const char* name);

/* Slot 41: write an image to an image dump file. */
typedef int32_t (*igdmpwrite_fn)(host_task* task, img_allocator* alloc, img_record* image,
                                 const char* name);

/* Slot 42: compare an image with the image stored in a dump file. */
typedef int32_t (*igdmpcomp_fn)(host_task* task, img_allocator* alloc, img_record* image,
                                img_record** diff_out, const char* name, int32_t* count_out,
                                int32_t quiet);

/* Slot 43: compare two images field by field and pixel by pixel; optional difference image. */
typedef int32_t (*igcompare_fn)(img_allocator* alloc, img_record* image_a, img_record* image_b,
                                img_record** diff_out, int32_t* count_out, int32_t quiet);

/* Slot 44: copy a plain or packed location name into a buffer, NUL-terminated. */
typedef int32_t (*igcpyname_fn)(const char* name, char* dest);

/* Slot 45: in place on an 8-bit CMAP image: greyed (disabled) look or black stipple. */
typedef int32_t (*igshade_fn)(img_allocator* alloc, img_record* image, img_record** out,
                              uint32_t flags);

/* Slot 46: check the colours a colour-mapped image uses against a comparison colormap. */
typedef int32_t (*igcmapchk_fn)(img_allocator* alloc, img_record* image, const cmap_entry* cmap,
                                int32_t count, int32_t* diff_out);

/* Slot 47: repeat an image to a given width and height. */
typedef int32_t (*igtile_fn)(img_allocator* alloc, img_record* src, img_record** out,
                             int32_t width, int32_t height, uint32_t flags);

/* Slot 48: load the format registry of image reader and writer modules. */
typedef int32_t (*igfmtreg_fn)(host_task* task);

/* Slot 49: prepare an image for display and give it a display resource. */
typedef int32_t (*igdisplay_fn)(host_task* task, host_surface* surface, img_record* image,
                                img_record** prepared);

/* Slot 50: convert an image to a 1-bit GRAY image by a luminance threshold. */
typedef int32_t (*igbilevel_fn)(img_allocator* alloc, img_record* src, img_record** out,
                                int32_t threshold, int32_t reserved);

/* Slot 51: write 1-bit rows from CMAP-8 or RGB-24 pixels by luminance. */
typedef int32_t (*igthreshold_fn)(img_allocator* alloc, img_record* src, uint8_t* out_data,
                                  int32_t threshold, int32_t reserved);

/* Slot 52: read a CODE39, CODE39X or CODE128 barcode from a region of an image. */
typedef int32_t (*igbarcode_fn)(img_allocator* alloc, img_record* src, int32_t x1, int32_t y1,
                                int32_t x2, int32_t y2, int32_t mode, const char* options,
                                char** text_out, int32_t* length_out, uint32_t flags);

/* Slot 53: decode Code 39 or extended Code 39 from a band of a 1-bit image. */
typedef int32_t (*igcode39_fn)(img_allocator* alloc, img_record* image, int32_t xlo, int32_t ylo,
                               int32_t xhi, int32_t yhi, int32_t space_bit, char** text_out,
                               int32_t* length_out, uint32_t flags);

/* Slot 54: decode Code 128 from a band of a 1-bit image. */
typedef int32_t (*igcode128_fn)(img_allocator* alloc, img_record* image, int32_t xlo, int32_t ylo,
                                int32_t xhi, int32_t yhi, int32_t space_bit, char** text_out,
                                int32_t* length_out, uint32_t flags);

/* Slot 55: convolution filter of size 3, 5 or 7 given as a text of numbers; 24-bit output. */
typedef int32_t (*igfilter_fn)(img_allocator* alloc, img_record* src, img_record** out,
                               const char* filter);

/* Slot 56: print an image through the host printing system. */
typedef int32_t (*igprint_fn)(loc_handle* handle, img_record* image);

/* Slot 57: merge a colormap with the displayed images' transparent colours and the task palette. */
typedef int32_t (*igmrgcmap_fn)(img_allocator* alloc, host_task* task, cmap_entry* cmap,
                                uint32_t* pixels, disp_color* records, int32_t start_count,
                                int32_t* count, uint32_t flags);

/* Slot 58: convert a 32-bit pixel image to 24-bit RGB; other depths are left alone. */
typedef int32_t (*ig32to24_fn)(img_allocator* alloc, img_record* src, img_record** out);

#ifdef __cplusplus
extern "C" {
#endif

/* Module entry points. */
const struct module_info* mcn_main(const void* host_tables, uint32_t module_handle);
void tkvercn1(void* out);
int32_t module_init(void);

/* The operations, in slot order. */
void igterm(void);
int32_t igkwarg(img_allocator*, char*, uint32_t, int32_t, ...);
int32_t igopenname(host_task*, img_allocator*, const char*, int32_t, uint32_t, host_stream**,
                   loc_handle**);
int32_t igclose(host_task*, loc_handle*);
int32_t igopen(host_task*, img_allocator*, int32_t, uint32_t, loc_handle*);
int32_t igname(host_task*, img_allocator*, const char*, const char*, loc_handle**);
char* igmkname(host_task*, img_allocator*, int32_t, int32_t, const char* const*, int32_t*);
int32_t igdecname(host_task*, img_allocator*, const char*, int32_t*, int32_t*, char**);
int32_t igdecnamel(host_task*, img_allocator*, const char*, int32_t*, int32_t*, int32_t*, char**);
int32_t igprobe(host_task*, img_allocator*, const char*);
int32_t igread(host_task*, img_record**, img_allocator*, const char*, const char*);
int32_t igwrite(host_task*, img_record*, img_allocator*, const char*, const char*);
int32_t igdup(img_allocator*, img_record*, img_record**);
int32_t igcrop(img_allocator*, img_record*, img_record**, int32_t, int32_t, int32_t, int32_t,
               uint32_t);
int32_t igresize(img_allocator*, img_record*, img_record**, int32_t, int32_t, uint32_t);
int32_t iginvert(img_allocator*, img_record*, img_record**, uint32_t);
int32_t igcolors(img_allocator*, img_record*, int32_t*);
int32_t igquant(img_allocator*, img_record*, img_record**, int32_t);
int32_t igquantbuf(img_allocator*, img_record*, uint8_t*, int32_t*, cmap_entry**, int32_t);
int32_t igdither(img_allocator*, img_record*, img_record**, int32_t, const cmap_entry*, uint32_t);
int32_t igfsdit(img_allocator*, img_record*, uint8_t*, int32_t, const cmap_entry*, int32_t);
int32_t igbwdit(img_allocator*, img_record*, uint8_t*, uint32_t);
int32_t igrot90(img_allocator*, img_record*, img_record**, int32_t, uint32_t);
int32_t igoshr(img_allocator*, img_record*, struct img_transparency*, img_record**, int32_t,
               double, uint32_t);
int32_t iggamma(img_allocator*, img_record*, img_record**, double);
int32_t igflip(img_allocator*, img_record*, img_record**, int32_t, uint32_t);
int32_t igremap(img_allocator*, img_record*, img_record**, int32_t, const cmap_entry*, uint32_t);
int32_t igconvert(img_allocator*, img_record*, img_record**, char*, int32_t);
int32_t igprepout(img_allocator*, img_record*, img_record**, img_record**, uint8_t**, int32_t,
                  int32_t*, uint32_t);
int32_t igfree(img_allocator*, img_record*);
int32_t igrgbcount(img_allocator*, img_record*, int32_t*, uint16_t**, uint32_t**, int32_t*,
                   int32_t*, int32_t*, int32_t);
void igtimer(host_task*, const char*);
int32_t igstdcmap(host_task*, cmap_entry**, int32_t*, const char*);
int32_t igcubecmap(img_allocator*, cmap_entry**, int32_t*, int32_t, int32_t, int32_t);
int32_t iggraycmap(img_allocator*, cmap_entry**, int32_t*, int32_t);
int32_t igcpycmap(img_allocator*, cmap_entry**, int32_t*, const cmap_entry*, int32_t);
int32_t LOAD_CMAP2(img_allocator*, host_task*, cmap_entry*, uint32_t*, disp_color*, int32_t,
                   int32_t*, uint32_t);
int32_t igcmapload(img_allocator*, cmap_entry**, int32_t*, const char*);
int32_t igcmapsave(img_allocator*, const cmap_entry*, int32_t, const char*);
int32_t iggetcmap(img_allocator*, img_record*, cmap_entry**, int32_t*);
int32_t igdmpread(host_task*, img_allocator*, img_record**, const char*);
int32_t igdmpwrite(host_task*, img_allocator*, img_record*, const char*);
int32_t igdmpcomp(host_task*, img_allocator*, img_record*, img_record**, const char*, int32_t*,
                  int32_t);
int32_t igcompare(img_allocator*, img_record*, img_record*, img_record**, int32_t*, int32_t);
int32_t igcpyname(const char*, char*);
int32_t igshade(img_allocator*, img_record*, img_record**, uint32_t);
int32_t igcmapchk(img_allocator*, img_record*, const cmap_entry*, int32_t, int32_t*);
int32_t igtile(img_allocator*, img_record*, img_record**, int32_t, int32_t, uint32_t);
int32_t igfmtreg(host_task*);
int32_t igdisplay(host_task*, host_surface*, img_record*, img_record**);
int32_t igbilevel(img_allocator*, img_record*, img_record**, int32_t, int32_t);
int32_t igthreshold(img_allocator*, img_record*, uint8_t*, int32_t, int32_t);
int32_t igbarcode(img_allocator*, img_record*, int32_t, int32_t, int32_t, int32_t, int32_t,
                  const char*, char**, int32_t*, uint32_t);
int32_t igcode39(img_allocator*, img_record*, int32_t, int32_t, int32_t, int32_t, int32_t, char**,
                 int32_t*, uint32_t);
int32_t igcode128(img_allocator*, img_record*, int32_t, int32_t, int32_t, int32_t, int32_t, char**,
                  int32_t*, uint32_t);
int32_t igfilter(img_allocator*, img_record*, img_record**, const char*);
int32_t igprint(loc_handle*, img_record*);
int32_t igmrgcmap(img_allocator*, host_task*, cmap_entry*, uint32_t*, disp_color*, int32_t,
                  int32_t*, uint32_t);
int32_t ig32to24(img_allocator*, img_record*, img_record**);

#ifdef __cplusplus
}
#endif

/* The published vector: four header words (zero at load), then the slots in order. */
typedef struct img_vector {
  uint32_t header[4];
  void* slot[IMG_SLOT_COUNT];
} img_vector;
