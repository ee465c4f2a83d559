/* The image record, colormap entry, auxiliary block and the caller's allocator.
 * These structures are shared with the host byte for byte. On a 32-bit target every offset
 * is the documented one (checked below); on 64-bit targets pointers widen naturally. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { IMG_CMAP = 0, IMG_RGBA = 1, IMG_GRAY = 2 };

/* Allocation flags the module passes on. */
enum {
  IMG_AF_RECORD = 0x2002, /* records, pixel data, colormaps, aux blocks, handles */
  IMG_AF_TEXT = 0x2004,   /* texts handed to the caller */
  IMG_AF_NODE = 0x2000    /* small working nodes */
};

typedef struct cmap_entry {
  uint16_t red, green, blue;
} cmap_entry;

typedef struct img_aux {
  char from_format[8];  /* blank-padded format the image was read through */
  char from_device[8];  /* blank-padded device, blanks when none */
  int32_t transp_kind;  /* 2: one colormap index is transparent */
  uint32_t transp_flags; /* bit 2: transp_index valid */
  int32_t transp_index;
  uint8_t reserved[16];
} img_aux;

typedef struct img_allocator img_allocator;
typedef void* (*img_alloc_fn)(img_allocator* self, int32_t size, uint32_t flags);
typedef void (*img_free_fn)(img_allocator* self, void* block, int32_t size, uint32_t flags);

/* The pair sits at the head of the caller's structure; nothing else is read. */
struct img_allocator {
  img_alloc_fn alloc;
  img_free_fn free;
};

typedef struct img_record {
  uint8_t reserved0[2];
  int16_t xdpi;
  int16_t ydpi;
  int16_t width;
  int16_t height;
  int16_t type;
  int16_t bytes_line;
  uint8_t reserved14[2];
  int32_t cmap_length;
  cmap_entry* cmap;
  int32_t data_length;
  uint8_t* data;
  uint8_t depth;
  uint8_t r_depth;
  uint8_t g_depth;
  uint8_t b_depth;
  uint8_t a_depth;
  uint8_t reserved37[11];
  img_aux* aux;
  uint32_t display;
  uint8_t reserved56[36];
} img_record;

/* igoshr's fill colour: a flags word (2: a fill colour is given), then a colormap index
 * for a CMAP source or red, green, blue byte values for an RGBA source. */
typedef struct img_transparency {
  uint32_t flags;
  union {
    int32_t index;
    uint16_t rgb[3];
  } fill;
} img_transparency;

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
#define VYR_STATIC_ASSERT static_assert
#else
#define VYR_STATIC_ASSERT _Static_assert
#endif

VYR_STATIC_ASSERT(sizeof(cmap_entry) == 6, "cmap_entry is 6 bytes");
VYR_STATIC_ASSERT(sizeof(img_aux) == 44, "img_aux is 44 bytes");
#if UINTPTR_MAX == 0xFFFFFFFFu
#include <stddef.h>
VYR_STATIC_ASSERT(sizeof(img_record) == 92, "img_record is 92 bytes");
VYR_STATIC_ASSERT(offsetof(img_record, xdpi) == 2, "xdpi");
VYR_STATIC_ASSERT(offsetof(img_record, width) == 6, "width");
VYR_STATIC_ASSERT(offsetof(img_record, type) == 10, "type");
VYR_STATIC_ASSERT(offsetof(img_record, bytes_line) == 12, "bytes_line");
VYR_STATIC_ASSERT(offsetof(img_record, cmap_length) == 16, "cmap_length");
VYR_STATIC_ASSERT(offsetof(img_record, cmap) == 20, "cmap");
VYR_STATIC_ASSERT(offsetof(img_record, data_length) == 24, "data_length");
VYR_STATIC_ASSERT(offsetof(img_record, data) == 28, "data");
VYR_STATIC_ASSERT(offsetof(img_record, depth) == 32, "depth");
VYR_STATIC_ASSERT(offsetof(img_record, a_depth) == 36, "a_depth");
VYR_STATIC_ASSERT(offsetof(img_record, aux) == 48, "aux");
VYR_STATIC_ASSERT(offsetof(img_record, display) == 52, "display");
VYR_STATIC_ASSERT(sizeof(img_allocator) == 8, "allocator pair");
#endif
#include <stddef.h>
VYR_STATIC_ASSERT(offsetof(img_aux, transp_kind) == 16, "transp_kind");
VYR_STATIC_ASSERT(offsetof(img_aux, transp_index) == 24, "transp_index");

/* Sizes the module allocates and frees records and aux blocks with: 92 and 44 bytes on a
 * 32-bit target; on 64-bit targets the record's block holds the whole widened structure. */
#define IMG_RECORD_SIZE ((int32_t)sizeof(img_record))
#define IMG_AUX_SIZE 44
