/* The module/host ABI: the host tables, the host's task block and image states, the
 * location handle and the host's request blocks, host streams, format and device module
 * tables, the format registry, display colours, and the numbered host services with the
 * argument list of each.
 *
 * Layout: fields in the documented order, 32-bit words as int32_t/uint32_t, pointers as
 * native pointers, reserved spans as byte arrays, natural alignment, no packing. On a 32-bit
 * target every offset and size is the documented one (checked at the end of this file); on a
 * 64-bit target pointers widen and the rest follows from natural alignment. `display` of an
 * image record stays a 32-bit value on every target.
 *
 * The module reaches a service only through its bridge: it sets in_use[component] = 1 and
 * calls components[component][function] with the caller's arguments untouched. This header
 * declares no host_* function itself; the bridge defines those from VYR_HOST_SERVICES. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "vyrimgu/image.h"

#ifndef VYR_STATIC_ASSERT
#if defined(__cplusplus)
#define VYR_STATIC_ASSERT static_assert
#else
#define VYR_STATIC_ASSERT _Static_assert
#endif
#endif

/* Strips the parentheses of a parameter or argument list taken from the service lists. */
#define VYR_HOST_EXPAND(...) __VA_ARGS__

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------
 * Host statuses the module looks at or passes on.
 * ---------------------------------------------------------------------------------------- */

#ifndef HOST_S_INUSE
#define HOST_S_INUSE ((int32_t)0x8000280Au) /* module or file in use by another process */
#endif
#ifndef HOST_STATUS_MASK
#define HOST_STATUS_MASK 0x803FFFFFu /* host statuses are compared after this mask */
#endif
#define HOST_S_NONAME ((int32_t)0x1006)              /* location without a (non-blank) name */
#define HOST_S_REFTOOLONG ((int32_t)0x8000100Eu)     /* reference name over 8 characters */
#define HOST_S_MISSINGPART ((int32_t)0x80001011u)    /* too few name parts for the kind */
#define HOST_S_NOTFOUND ((int32_t)0x8000101Du)       /* file, member or directory not found */
#define HOST_S_CATNOTFOUND ((int32_t)0x8000381Du)    /* catalog not found */
#define HOST_S_NOMEMBER ((int32_t)0x1002)            /* host_member_check: no such member */
#define HOST_S_EOD ((int32_t)0x801)                  /* end of data (after the mask) */
#define HOST_S_FMTNOTSERVED ((int32_t)0x80B)         /* host image services: format not served */
#define HOST_E_FMTNOTSERVED ((int32_t)0x8000080Bu)   /* the same, as a failure */
#define HOST_REQ_UNSET ((int32_t)0xFFFF0001u) /* "no value" word of requests; record length
                                                 of a handle whose file open failed */

/* ------------------------------------------------------------------------------------------
 * Host tables: what mcn_main receives.
 * ---------------------------------------------------------------------------------------- */

/* Components are numbered 0 .. HOST_COMPONENT_COUNT - 1; each is an array of function
 * pointers indexed by function number. C(component, highest function number used). */
#define VYR_HOST_COMPONENTS(C) \
  C(0, 331)   /* vector, messages, text, modules, times */ \
  C(1, 2)     /* runtime library: arithmetic error handling (function 2) */ \
  C(39, 218)  /* log, format, options, allocators, pools, files, directories, members */ \
  C(41, 72)   /* graphics contexts */ \
  C(48, 142)  /* catalogs, entries, data-set variable information and status */ \
  C(112, 130) /* catalog search */ \
  C(212, 72)  /* data sets */ \
  C(231, 91)  /* display, colours, surfaces, drawing, printing */ \
  C(334, 13)  /* system palette, clipboard and host image formats */

#define HOST_COMPONENT_COUNT 335
#define HOST_C_RUNTIME 1
#define HOST_F_RUNTIME_ARITH 2

#define VYR_HOST_MAXFN_ENUM_(k, m) HOST_MAXFN_##k = (m),
enum host_component_max_fn { VYR_HOST_COMPONENTS(VYR_HOST_MAXFN_ENUM_) HOST_MAXFN_END_ = 0 };
#undef VYR_HOST_MAXFN_ENUM_

typedef struct host_tables {
  void* const* const* components; /* components[k][f]: the service function, or null */
  uint8_t* in_use;                /* one byte per component; the bridge sets it to 1 */
  uint32_t context;               /* the context word of the current task */
  img_allocator global_allocator; /* the host's general allocator pair (registry memory,
                                     the parser's allocator of the read and write options) */
  const uint8_t* upcase_table;    /* 256-byte upper-case translation used where host_upcase
                                     is not offered (null entry); may be null: ASCII rule */
} host_tables;

/* ------------------------------------------------------------------------------------------
 * Opaque host objects: the module only passes their addresses on.
 * ---------------------------------------------------------------------------------------- */

typedef struct host_surface host_surface;       /* window, drawing, off-screen, printer */
typedef struct host_dir host_dir;               /* an open directory */
typedef struct host_catalog host_catalog;       /* an open catalog */
typedef struct host_module host_module;         /* a loaded format or device module */
typedef struct host_cat_search host_cat_search; /* a task's catalog search service */

/* ------------------------------------------------------------------------------------------
 * Display information, display colours, image slots, image states, the task block.
 * ---------------------------------------------------------------------------------------- */

/* Capability word bits; display preparation tests the class bits in this order. */
enum {
  DISP_CAP_BILEVEL = 0x4,          /* class 1: dithered to black and white */
  DISP_CAP_BILEVEL2 = 0x8000,      /* class 2: dithered to black and white */
  DISP_CAP_BILEVEL_TRY = 0x1000,   /* class 3: unchanged when accepted, else black and white */
  DISP_CAP_SYSPALETTE = 0x4000,    /* class 4: dithered to the "SYSTEM" colormap */
  DISP_CAP_TRUECOLOR = 0x2000,     /* class 5: unchanged */
  DISP_CAP_PALETTE = 0x800,        /* class 6: dithered to the task's display palette */
  DISP_CAP_TRUECOLOR2 = 0x400,     /* class 7: unchanged */
  DISP_CAP_ALPHA = 0x20000000      /* the display can show alpha */
};

/* The display information of a task (null in the task when it has no display). */
typedef struct disp_info {
  int32_t cell_width;  /* character cell width in pixels */
  int32_t cell_height; /* character cell height in pixels */
  int32_t color_count; /* number of display colours */
  uint32_t caps;       /* capability word (DISP_CAP_*) */
} disp_info;

/* Display colour record exchanged with host_colors_alloc / host_colors_free. */
enum {
  DISP_COLOR_DIFFERENT = 1, /* status from the host: the display shows another colour */
  DISP_COLOR_DUPLICATE = 2  /* status set by the merges: given back as a duplicate pixel */
};
typedef struct disp_color {
  uint32_t pixel;      /* display pixel value, filled by host_colors_alloc */
  uint16_t red;        /* intensity asked for, or given back by the display */
  uint16_t green;
  uint16_t blue;
  uint8_t flags;       /* 0 before allocation */
  uint8_t status;      /* DISP_COLOR_* */
  uint8_t reserved[4];
} disp_color;

/* An image slot of an image state points to a node whose first word is the displayed image
 * (or null); the host may keep more after it. */
typedef struct disp_node {
  img_record* image;
} disp_node;

/* The display colours that the standard colormaps "$VARIZAZ_TEST"/"$VARIZAZ_TEST2" hold
 * until the next call; owned by the module, kept in the task's image state. */
typedef struct held_colors {
  int32_t count;       /* colours held, 0 when none */
  cmap_entry* cmap;    /* count entries: the merged colormap */
  uint32_t* pixels;    /* count display pixel values */
  disp_color* records; /* count records, as handed to host_colors_alloc */
} held_colors;

typedef struct fmt_registry fmt_registry;

/* An image state: the task's own, and the process-wide one that caches the registry. */
typedef struct img_state {
  fmt_registry* registry;     /* the format registry, or null until loaded */
  int32_t palette_count;      /* the task's display palette: entries ... */
  cmap_entry* palette;        /* ... and colormap (filler of igmrgcmap, palette of class 6) */
  held_colors held;           /* display colours held by the standard colormaps */
  int32_t slot_count;         /* image slots: count ... */
  disp_node** slots;          /* ... and array; each null or a node of a displayed image */
  host_cat_search* cat_search; /* catalog search service, or null when none is offered */
  uint32_t cat_search_word;   /* its word, passed to host_cat_lookup after it */
} img_state;

/* Task option word bits. */
enum {
  TASK_OPT_CATSEARCH = 0x2,   /* reading catalog IMAGE entries asks the search service */
  TASK_OPT_TRACE = 0x8,       /* trace messages */
  TASK_OPT_NOMODULES = 0x10,  /* registry-chosen format modules forbidden */
  TASK_OPT_NOGIFTIFF = 0x400, /* GIF and TIFF excluded */
  TASK_OPT_READONLY = 0x4000  /* locations read only (handle flag 0x20) */
};

#define HOST_TIME_WORDS 7

/* The host's task block. */
typedef struct host_task {
  disp_info* display;            /* null when the task has no display */
  host_surface* surface;         /* current drawing surface, or null */
  img_state* state;              /* the task's image state */
  img_allocator* disp_allocator; /* allocator of images and colormaps made for display */
  host_surface* window;          /* the task's window, or null */
  int32_t cpu_total;             /* CPU milliseconds of all timed commands */
  int32_t real_total;            /* real milliseconds of all timed commands */
  uint32_t options;              /* TASK_OPT_* */
  img_state* process_state;      /* the process-wide image state (registry cache) */
  int32_t time_snapshot[HOST_TIME_WORDS]; /* host_times: word 0 CPU ms, word 1 real ms */
} host_task;

/* ------------------------------------------------------------------------------------------
 * Host streams.
 * ---------------------------------------------------------------------------------------- */

typedef struct host_stream host_stream;
typedef void (*stream_unused_fn)(void);

/* Entry 2: the next piece. *data is set to the bytes read (the stream's own buffer, valid
 * until the next call); *length is in: wanted, out: delivered; *extra a further word for the
 * host. Non-zero is a failure; a positive status such as end of file is not an error. */
typedef int32_t (*stream_read_fn)(uint32_t handle, const uint8_t** data, int32_t* length,
                                  int32_t* extra);
/* Entry 3: write one piece (one record on a record-oriented file); the last word is 0. */
typedef int32_t (*stream_write_fn)(uint32_t handle, const void* data, int32_t length,
                                   int32_t zero);
/* Entry 4, offered by streams that can be written anywhere (a file on the disk; null on
 * others): write one piece at byte `offset` of the output, whole, leaving the place of
 * sequential writes where it was. A place past the end leaves zeros between. Non-zero is a
 * failure. */
typedef int32_t (*stream_write_at_fn)(uint32_t handle, const void* data, int32_t length,
                                      int64_t offset);
/* Entry 5: back to the start of the stream; the text is empty. Negative is a failure. */
typedef int32_t (*stream_rewind_fn)(uint32_t handle, const char* text);
/* Entries 6 and 7 of the alternative table: as read and write, with the stream object. */
typedef int32_t (*stream_alt_read_fn)(host_stream* stream, const uint8_t** data,
                                      int32_t* length, int32_t* extra);
typedef int32_t (*stream_alt_write_fn)(host_stream* stream, const void* data, int32_t length,
                                       int32_t zero);

/* Entry 1, offered by this host's reading streams on a descriptor (null on others): up to
 * `length` bytes of the stream straight into `out`, fewer only at the end; *got receives
 * how many (0 at the end). Non-zero is a failure. For readers that place large runs of the
 * file as they stand, without the copy out of the stream's own buffer. */
typedef int32_t (*stream_read_into_fn)(uint32_t handle, void* out, int32_t length,
                                       int32_t* got);

typedef struct stream_functions {
  stream_read_into_fn read_into; /* entry 1 */
  stream_read_fn read;     /* entry 2 */
  stream_write_fn write;   /* entry 3 */
  stream_write_at_fn write_at; /* entry 4 */
  stream_rewind_fn rewind; /* entry 5 */
} stream_functions;

typedef struct stream_alt_functions {
  stream_unused_fn entry1;
  stream_unused_fn entry2;
  stream_unused_fn entry3;
  stream_unused_fn entry4;
  stream_unused_fn entry5;
  stream_alt_read_fn read;   /* entry 6 */
  stream_alt_write_fn write; /* entry 7 */
} stream_alt_functions;

/* The head of the host's stream object; the host may keep more after it. When alt is not
 * null, reads and writes go through alt with the stream itself instead of the handle. */
struct host_stream {
  uint32_t handle;
  const stream_functions* functions;
  const stream_alt_functions* alt;
};

/* Stream information block (host_stream_info). */
enum {
  STREAM_INFO_RECLEN = 0x4,     /* item selector: record length */
  STREAM_INFO_BUFSIZE = 0x20,   /* item selector: buffer size */
  STREAM_INFO_REMAINING = 0x40  /* item selector (this host's own): bytes left to read */
};
typedef struct stream_info {
  uint8_t reserved0[28];
  int32_t record_length; /* byte 28: the stream's record length (item 4) */
  int32_t buffer_size;   /* byte 32: the stream's buffer size (item 0x20) */
  uint8_t reserved36[4];
  /* byte 40 (item 0x40): the bytes a reading stream has left before its end, where that is
   * known (a regular file, a catalog entry); -1 for a pipe, a device or a writing stream. */
  int64_t remaining;
  uint8_t reserved48[544];
} stream_info;

/* ------------------------------------------------------------------------------------------
 * Location handles and the open requests.
 * ---------------------------------------------------------------------------------------- */

enum {
  LOC_PHYSICAL = 1,    /* physical file: the path */
  LOC_DIRMEMBER = 2,   /* directory member: directory path, member name */
  LOC_FILEREF = 3,     /* assigned file reference (8 characters at most) */
  LOC_REFMEMBER = 4,   /* member of an assigned directory reference */
  LOC_CATIMAGE = 5,    /* catalog entry of type "IMAGE" */
  LOC_CATLINK = 6      /* catalog entry of type "IMAGELNK" */
};
#define LOC_MAX_PARTS 6
enum {
  LOC_F_FOREIGN_CONTAINER = 0x1, /* the container is someone else's: not closed */
  LOC_F_PREOPEN = 0x2,           /* the stream was supplied by the caller ($PREOPEN) */
  LOC_F_KEEP = 0x4,              /* igclose only closes; the handle stays */
  LOC_F_TRACE = 0x10,            /* the task's trace bit was set */
  LOC_F_READONLY = 0x20          /* read only (task option 0x4000) */
};

typedef struct loc_handle {
  img_allocator* allocator;   /* owns the handle and its texts */
  int32_t kind;               /* LOC_* */
  int32_t part_count;
  char* parts[LOC_MAX_PARTS]; /* NUL-terminated copies of the name parts */
  uint8_t reserved36[16];
  int32_t record_length;      /* stream record length; 32767 for catalog entries */
  host_stream* stream;        /* the open stream, null when closed */
  void* container;            /* the open host_dir or host_catalog, or null */
  char assigned_ref[8];       /* file reference assigned by igopen, blanks/zeros if none */
  uint32_t out_open_flags[2]; /* writer: merged into the open request */
  int32_t name_length;        /* bytes the decoded name took */
  void* extra;                /* name_length bytes freed by igclose when not null */
  char* options;              /* the option text, or null */
  char format[8];             /* blank-padded format being read or written */
  int32_t out_file_type;      /* writer: record length word of the open request */
  char device[8];             /* blank-padded DEVICE option */
  uint32_t flags;             /* LOC_F_* */
  uint8_t* buffer;            /* work buffer of the drivers, freed by igclose */
  int32_t buffer_size;
  uint8_t reserved124[4];
} loc_handle;

/* File open request (host_file_open, host_member_open). */
typedef struct file_open_request {
  uint32_t open_flags;   /* 0: open flags */
  uint32_t access_flags; /* 4: access flags */
  int32_t unset;         /* 8: HOST_REQ_UNSET */
  uint8_t reserved12[4];
  int32_t record_length; /* 16: the record length word */
  uint8_t reserved20[8];
  host_stream* stream;   /* 28: the stream the host returns */
} file_open_request;

/* Catalog open request (host_cat_open), 340 bytes. */
enum { CAT_OPEN_READ = 1, CAT_OPEN_WRITE = 8 };
typedef struct cat_open_request {
  char library[8];      /* 0: blank-padded library name */
  int16_t name_length;  /* 8: catalog name length */
  char name[32];        /* 10: catalog name */
  uint8_t reserved42[270];
  int32_t mode;         /* 312: CAT_OPEN_* */
  uint8_t reserved316[24];
} cat_open_request;

/* Entry open request (host_entry_open), 384 bytes. */
#define ENTRY_DESC_MAX 256
enum { ENTRY_CREATE = 0x1, ENTRY_NOMENU = 0x10, ENTRY_ACCESS_READ = 1, ENTRY_ACCESS_WRITE = 2 };
typedef struct entry_open_request {
  host_catalog* catalog; /* 0: the open catalog */
  int16_t name_length;   /* 4: entry name length */
  char name[32];         /* 6: entry name */
  char type[8];          /* 38: "IMAGE   " or "IMAGELNK" */
  uint8_t reserved46[26];
  uint32_t create_flags; /* 72: 0 read; ENTRY_CREATE write; | ENTRY_NOMENU */
  uint8_t reserved76[12];
  int16_t minus1;        /* 88: always -1 */
  uint8_t reserved90[22];
  int32_t access;        /* 112: ENTRY_ACCESS_* */
  int16_t desc_length;   /* 116: description length */
  char desc[ENTRY_DESC_MAX]; /* 118: description */
  uint8_t reserved374[10];
} entry_open_request;

/* ------------------------------------------------------------------------------------------
 * Option descriptors of the keyword-argument parser.
 * ---------------------------------------------------------------------------------------- */

enum {
  KW_TEXT = 0x43,  /* "C": text pointer */
  KW_NAME8 = 0x38, /* "8": 8 blank-padded characters */
  KW_INT = 0x49,   /* "I": signed 32-bit, by host_text_to_number */
  KW_BOOL = 0x4C,  /* "L": TRUE/ON/YES 1, FALSE/OFF/NO 0 */
  KW_FLAG = 0x4B   /* "K": 1 when the keyword stands alone */
};
#define KW_CONSUME 1 /* mode flag: take recognised words out of the text */

/* Passed by value, four words each. dflt: KW_TEXT a char* value; KW_INT and KW_BOOL the
 * 32-bit value; KW_NAME8 a const char* to 8 characters, or 0 for blanks; KW_FLAG unused. */
typedef struct kw_desc {
  int32_t kind;        /* KW_* */
  const char* keyword; /* NUL-terminated, upper case */
  void* dest;          /* the caller's variable */
  intptr_t dflt;       /* the default (see above) */
} kw_desc;

/* ------------------------------------------------------------------------------------------
 * Format and device modules.
 * ---------------------------------------------------------------------------------------- */

/* Format modules: 0 reads the stream, IMG_E_NOTMINE asks the next module. */
typedef int32_t (*module_query_fn)(loc_handle* handle);
/* Format reader: fills the new record (zeroed, with its aux block). */
typedef int32_t (*module_read_fn)(img_record* image, img_allocator* allocator,
                                  loc_handle* handle);
typedef int32_t (*module_write_fn)(img_record* image, loc_handle* handle);
/* Device modules: the reader makes the image into *out itself. */
typedef int32_t (*device_read_fn)(img_record** out, img_allocator* allocator,
                                  loc_handle* handle, host_task* task);
typedef int32_t (*device_write_fn)(img_record* image, img_allocator* allocator,
                                   loc_handle* handle, host_task* task);

/* Filled by a loaded module's entry function; all zero before a load and after unloading. */
typedef struct module_table {
  host_module* handle;   /* the host's handle of the loaded module */
  module_query_fn query; /* may be null */
  union {
    module_read_fn format;
    device_read_fn device;
  } read;                /* may be null */
  union {
    module_write_fn format;
    device_write_fn device;
  } write;               /* may be null */
} module_table;

/* A module's entry function (found by host_module_entry): fills the three function words
 * of the table, whose handle word is already set. */
typedef void (*module_entry_fn)(module_table* table);
/* The symbol under which format and device modules export their entry function. */
#define VYR_MODULE_ENTRY_SYMBOL "vyr_module_entry"
/* Optional: a format or device module that exports this symbol is called once right after
 * it is loaded, with the host tables (for its own bridge calls), the image module's
 * operation vector (null when none is published) and the host's own task (for operations
 * that take one). A module may define it with the first two parameters only. */
typedef void (*module_attach_fn)(const host_tables* tables, void* img_vector, host_task* task);
#define VYR_MODULE_ATTACH_SYMBOL "vyr_module_attach"

/* ------------------------------------------------------------------------------------------
 * Format registry (all memory from the host's global allocator).
 * ---------------------------------------------------------------------------------------- */

typedef struct fmt_signature fmt_signature;
struct fmt_signature {
  int32_t offset;       /* zero: the data set's OFFSET is not carried */
  int32_t length;       /* signature length in bytes */
  uint8_t* bytes;       /* length bytes */
  fmt_signature* next;  /* next signature of the same reader, or null */
};

typedef struct fmt_reader {
  char format[8];          /* FORMAT */
  char module[8];          /* MODULE */
  char description[40];    /* DESC */
  int32_t query;           /* 1 when QUERY is "Y" */
  fmt_signature* signatures; /* first signature, or null */
  char extension[16];      /* EXT */
  char display;            /* DISPLAY */
  int32_t file_type;       /* XXTYPE */
} fmt_reader;

typedef struct fmt_writer {
  char format[8];       /* FORMAT */
  char module[8];       /* MODULE */
  char description[40]; /* DESC */
  char extension[16];   /* EXT */
  char display;         /* DISPLAY */
  int32_t file_type;    /* XXTYPE */
  int32_t ra_write;     /* 1 when RA_WRITE is "Y": random-access writing */
} fmt_writer;

struct fmt_registry {
  int32_t reader_count;
  int32_t writer_count;
  fmt_reader* readers;  /* in data-set order */
  fmt_writer* writers;  /* in data-set order */
  uint8_t reserved[16]; /* the header is allocated at 32 bytes */
};

/* ------------------------------------------------------------------------------------------
 * Data sets.
 * ---------------------------------------------------------------------------------------- */

typedef struct host_dataset host_dataset;
typedef struct ds_bindset ds_bindset;

/* Read request, 56 bytes, zero except the fields below. */
enum {
  DS_REQ_REWIND = 1,    /* back to the first observation (host_ds_request) */
  DS_REQ_NEXT = 11,     /* the next observation (the data set's request function) */
  DS_REQF_NEXT = 0x40   /* flag of DS_REQ_NEXT */
};
typedef struct ds_request {
  host_dataset* dataset; /* 0: the data set */
  uint8_t reserved4[8];
  const void* record;    /* 12: set by the request function: the observation read */
  uint8_t reserved16[12];
  uint32_t flags;        /* 28: DS_REQF_* */
  int32_t code;          /* 32: DS_REQ_* */
  uint8_t reserved36[20];
} ds_request;

typedef int32_t (*ds_request_fn)(ds_request* request);
typedef struct ds_functions {
  ds_request_fn request; /* entry 1; the host may keep more entries after it */
} ds_functions;

enum { DS_STATUS_NORECORD = 0x2 }; /* status flag: the last request gave no record */

/* The head of the host's data set object. */
struct host_dataset {
  const ds_functions* functions;
  int32_t last_status;      /* the result of the last request */
  uint32_t status_flags;    /* DS_STATUS_* */
  const void* current;      /* the current observation */
  uint64_t observations;    /* observations read */
};

enum { DS_BIND_DIRECT = 0x1 }; /* binding set flag: unpack straight from the source */
typedef int32_t (*ds_unpack_fn)(ds_bindset* set, const void* record);

/* The head of the host's binding set. */
struct ds_bindset {
  uint32_t flags;       /* DS_BIND_* */
  host_dataset* source; /* direct-copy source, or null */
  int32_t position;     /* cleared before a direct unpack */
  ds_unpack_fn unpack;  /* the set's own unpack of source->current into the bound slots */
};

/* Variable information (host_ds_varinfo). */
enum { DS_VAR_NUMERIC = 1, DS_VAR_CHAR = 2 };
typedef struct ds_varinfo {
  char name[8];     /* blank-padded */
  uint8_t type;     /* DS_VAR_*; numerics are bound as 8-byte doubles */
  uint8_t reserved9[3];
  int32_t length;   /* stored length in bytes */
  int32_t number;   /* variable number */
  uint8_t reserved20[12];
} ds_varinfo;

/* Open request, 752 bytes, zero except the fields below. */
typedef struct ds_open_request {
  char library[8];      /* 0: "VYRHELP " */
  uint8_t reserved8[20];
  int16_t member_type;  /* 28: 7 */
  char member[8];       /* 30: "IMAGERW " */
  uint8_t reserved38[46];
  uint32_t open_flags;  /* 84: 0x01000001 */
  uint8_t reserved88[8];
  int64_t limit;        /* 96: -1 (all bits set) */
  int32_t word104;      /* 104: 1 */
  uint8_t reserved108[4];
  int32_t word112;      /* 112: 8 */
  uint8_t reserved116[636];
} ds_open_request;

/* ------------------------------------------------------------------------------------------
 * Surfaces, host image formats, printing and options.
 * ---------------------------------------------------------------------------------------- */

/* Surface information block (host_surf_info). */
typedef struct surf_info {
  uint8_t reserved0[12];
  double x_res;          /* byte 12: horizontal resolution, pixels per millimetre */
  double y_res;          /* byte 20: vertical resolution, pixels per millimetre */
  uint8_t reserved28[56];
  int32_t extent_y;      /* byte 84: extent, vertical (pixels) */
  int32_t extent_x;      /* byte 88: extent, horizontal (pixels) */
  uint8_t reserved92[36];
} surf_info;

/* An entry of the host's image format list (host_imgfmt_list), 60 bytes. */
enum {
  HOST_FMT_SURF_READ = 0x1,          /* read by drawing the file on a surface and capturing */
  HOST_FMT_SURF_WRITE = 0x2,         /* written by drawing on a surface bound to the file */
  HOST_FMT_READ = 0x4,               /* read directly */
  HOST_FMT_WRITE = 0x8               /* written directly */
};
#define HOST_FMT_NEEDSIZE 0x80000000u /* a direct read needs WIDTH and HEIGHT */
typedef struct host_imgfmt {
  char name[16];   /* blank-padded format name */
  uint32_t flags;  /* HOST_FMT_* */
  uint8_t reserved[40];
} host_imgfmt;

/* A printer attribute item (host_print_attrs), 24 bytes. */
enum { PRINT_ATTR_XRES = 31, PRINT_ATTR_YRES = 32, PRINT_ATTR_T_INT16 = 18 };
typedef struct print_attr {
  int16_t attribute; /* 0: PRINT_ATTR_* */
  uint8_t reserved2[2];
  int32_t type;      /* 4: PRINT_ATTR_T_INT16 */
  int32_t zero;      /* 8: 0 */
  int16_t value;     /* 12: the value */
  uint8_t reserved14[10];
} print_attr;

/* Host options (host_option_get / host_option_set). */
#define OPT_PAPER_SIZE 0x10E0  /* "(%7.2fin %7.2fin)" or "(%7.2fcm %7.2fcm)" */
#define OPT_PRINT_PATH 0x10E5  /* "( FORMAT FILEREF )" */
#define OPT_PAPER_SIZE_LEN 200
#define OPT_PRINT_PATH_LEN 1024
#define OPT_SET_TEXT 0x8000000 /* flags word of host_option_set */

/* ------------------------------------------------------------------------------------------
 * The host services.
 *
 * X(name, component, function, return_type, (typed params), (arg names))
 * Results are host statuses (0 success) unless said otherwise. "ctx" is the context word of
 * the host tables. 8- and 16-character names are blank-padded without terminator.
 * ---------------------------------------------------------------------------------------- */

#define VYR_HOST_SERVICES(X) \
  /* Publish the operation vector at `vector` under interface `id` for module `handle`. */ \
  X(host_publish_vector, 0, 71, int32_t, (uint32_t id, void* vector, uint32_t handle), \
    (id, vector, handle)) \
  /* Withdraw the vector published under `id`; the module ignores the result. */ \
  X(host_withdraw_vector, 0, 79, int32_t, (uint32_t id), (id)) \
  /* Mark the operation's error state: 1 = failed; 2 = take the state (reads and clears);  \
     any returned value given back restores it. Returns the state before the call. */ \
  X(host_error_signal, 0, 140, int32_t, (int32_t state), (state)) \
  /* Upper-case `length` bytes of `text` in place. */ \
  X(host_upcase, 0, 331, int32_t, (char* text, int32_t length), (text, length)) \
  /* Convert `length` bytes of text to a number (mode 1: signed 32-bit integer) into       \
     *number; *extra receives a second word of the host's. Non-zero: not a number. */ \
  X(host_text_to_number, 0, 320, int32_t, \
    (const char* text, int32_t length, int32_t mode, int32_t* number, int32_t* extra), \
    (text, length, mode, number, extra)) \
  /* Convert `length` bytes of text to a value into *value; mode 8 must read 4-digit       \
     hexadecimal words; flags 0. Non-zero: not a value. */ \
  X(host_text_to_value, 0, 303, int32_t, \
    (const char* text, int32_t length, int32_t mode, int32_t flags, double* value), \
    (text, length, mode, flags, value)) \
  /* Load the module named by 8 characters into *module; the module passes flags 0x4000    \
     and the words 1, 0, 1. Failure statuses include HOST_S_INUSE. */ \
  X(host_module_load, 0, 85, int32_t, \
    (host_module** module, const char* name8, uint32_t flags, int32_t opt1, int32_t opt2, \
     int32_t opt3), \
    (module, name8, flags, opt1, opt2, opt3)) \
  /* Find the entry function (VYR_MODULE_ENTRY_SYMBOL) of a loaded module into *entry. */ \
  X(host_module_entry, 0, 81, int32_t, (host_module* module, module_entry_fn* entry), \
    (module, entry)) \
  /* Unload a module (flags 0). */ \
  X(host_module_unload, 0, 78, int32_t, (host_module* module, uint32_t flags), \
    (module, flags)) \
  /* Fill the 7-word time snapshot: word 0 CPU ms, word 1 real ms. */ \
  X(host_times, 0, 205, int32_t, (int32_t* snapshot), (snapshot)) \
  /* Issue the host's message for `status` (code 0). */ \
  X(host_status_msg, 39, 130, int32_t, (int32_t code, int32_t status), (code, status)) \
  /* Read option `option` (scope 0) as text into buffer[size]; *length gets its length. */ \
  X(host_option_get, 39, 56, int32_t, \
    (int32_t scope, uint32_t option, char* buffer, int32_t size, int32_t* length, \
     uint32_t ctx), \
    (scope, option, buffer, size, length, ctx)) \
  /* Set option `option` (scope 0, words 0 0, flags OPT_SET_TEXT) to `length` bytes. */ \
  X(host_option_set, 39, 48, int32_t, \
    (int32_t scope, uint32_t option, int32_t word3, int32_t word4, uint32_t flags, \
     const char* text, int32_t length, uint32_t ctx), \
    (scope, option, word3, word4, flags, text, length, ctx)) \
  /* The allocator through which global-allocator blocks are released. */ \
  X(host_global_allocator, 39, 33, img_allocator*, (void), ()) \
  /* A scratch pool serving alloc/free (sizing hints `size`, `step`; flags 0); null when    \
     none. Blocks come back zero-filled; destroying the pool releases them all. */ \
  X(host_pool_create, 39, 32, img_allocator*, (int32_t size, int32_t step, uint32_t flags), \
    (size, step, flags)) \
  /* Destroy a pool and every block taken from it. */ \
  X(host_pool_destroy, 39, 35, int32_t, (img_allocator* pool), (pool)) \
  /* Assign a temporary file reference for `length` bytes of `path`: `ref8` comes in blank \
     and receives the reference; options8 blank; flags 0. */ \
  X(host_fileref_assign, 39, 197, int32_t, \
    (char* ref8, uint32_t ctx, const char* options8, const char* path, int32_t length, \
     uint32_t flags), \
    (ref8, ctx, options8, path, length, flags)) \
  /* Clear a file reference. */ \
  X(host_fileref_clear, 39, 198, int32_t, (const char* ref8, uint32_t ctx), (ref8, ctx)) \
  /* Open the file of reference `ref8` into *stream (also stored in request->stream). */ \
  X(host_file_open, 39, 207, int32_t, \
    (host_stream** stream, const char* ref8, uint32_t ctx, file_open_request* request), \
    (stream, ref8, ctx, request)) \
  /* Close a file stream. */ \
  X(host_file_close, 39, 210, int32_t, (host_stream* stream, uint32_t ctx), (stream, ctx)) \
  /* Open the directory of reference `ref8` into *dir. */ \
  X(host_dir_open, 39, 215, int32_t, (host_dir** dir, const char* ref8, uint32_t ctx), \
    (dir, ref8, ctx)) \
  /* Close a directory. */ \
  X(host_dir_close, 39, 211, int32_t, (host_dir* dir, uint32_t ctx), (dir, ctx)) \
  /* Open member `name` (`length` bytes) of `dir` into *stream; options8 blank. */ \
  X(host_member_open, 39, 218, int32_t, \
    (host_stream** stream, host_dir* dir, const char* name, int32_t length, \
     const char* options8, file_open_request* request), \
    (stream, dir, name, length, options8, request)) \
  /* Close a member stream. */ \
  X(host_member_close, 39, 216, int32_t, (host_stream* stream, uint32_t ctx), \
    (stream, ctx)) \
  /* Test member `name` of `dir`: 0 present, HOST_S_NOMEMBER absent, else a failure. */ \
  X(host_member_check, 39, 217, int32_t, \
    (host_dir* dir, const char* name, int32_t length, const char* options8), \
    (dir, name, length, options8)) \
  /* Fill `info` with item `item` (STREAM_INFO_*) of `stream` (or of reference `ref8` when \
     the stream is null; ref8 may be null); flags 0. */ \
  X(host_stream_info, 39, 204, int32_t, \
    (host_stream* stream, const char* ref8, uint32_t ctx, uint32_t item, uint32_t flags, \
     stream_info* info), \
    (stream, ref8, ctx, item, flags, info)) \
  /* Begin a graphics context (mode 1); negative is a failure. */ \
  X(host_gc_begin, 41, 72, int32_t, (uint32_t ctx, int32_t mode), (ctx, mode)) \
  /* End the graphics context begun for `ctx`. */ \
  X(host_gc_end, 41, 39, int32_t, (uint32_t ctx), (ctx)) \
  /* Open the catalog of `request` into *catalog; negative is a failure. */ \
  X(host_cat_open, 48, 142, int32_t, \
    (host_catalog** catalog, cat_open_request* request, uint32_t ctx), \
    (catalog, request, ctx)) \
  /* Close a catalog (flags 0). */ \
  X(host_cat_close, 48, 35, int32_t, (host_catalog* catalog, uint32_t flags), \
    (catalog, flags)) \
  /* Open (or create) the entry of `request` in request->catalog into *stream. */ \
  X(host_entry_open, 48, 132, int32_t, \
    (host_stream** stream, entry_open_request* request, uint32_t ctx), \
    (stream, request, ctx)) \
  /* Close an entry stream (flags 0). */ \
  X(host_entry_close, 48, 37, int32_t, (host_stream* stream, uint32_t flags), \
    (stream, flags)) \
  /* Fill `info` with the information of variable `number` of a data set. */ \
  X(host_ds_varinfo, 48, 42, int32_t, \
    (host_dataset* dataset, int32_t number, ds_varinfo* info), (dataset, number, info)) \
  /* Final status of a request that gave `result` (mode 1): 0 the record is usable after   \
     all; masked HOST_S_EOD end of data; anything else a failure. */ \
  X(host_ds_status, 48, 39, int32_t, (ds_request* request, int32_t result, int32_t mode), \
    (request, result, mode)) \
  /* Catalog search for an entry of type `type8` (mode 2): 0 = open it as usual; otherwise \
     *catalog is the catalog holding it (the service's, not to be closed), or null when    \
     there is nothing to open. */ \
  X(host_cat_lookup, 112, 130, int32_t, \
    (host_cat_search* service, uint32_t word, const char* library8, const char* catalog, \
     int32_t catalog_length, const char* entry, int32_t entry_length, const char* type8, \
     int32_t mode, host_catalog** found), \
    (service, word, library8, catalog, catalog_length, entry, entry_length, type8, mode, \
     found)) \
  /* Open the data set of `request` into *dataset; negative is a failure. */ \
  X(host_ds_open, 212, 53, int32_t, \
    (host_dataset** dataset, ds_open_request* request, uint32_t ctx), \
    (dataset, request, ctx)) \
  /* Close a data set and release its binding sets. */ \
  X(host_ds_close, 212, 11, int32_t, (host_dataset* dataset, uint32_t ctx), (dataset, ctx)) \
  /* Create a binding set of `count` variables for a data set into *set; negative fails. */ \
  X(host_ds_bindset, 212, 63, int32_t, \
    (ds_bindset** set, host_dataset* dataset, int32_t count), (set, dataset, count)) \
  /* Find the variable named by 8 characters into *number. */ \
  X(host_ds_varnum, 212, 60, int32_t, \
    (host_dataset* dataset, const char* name8, int32_t* number), (dataset, name8, number)) \
  /* Bind variable `number` to `length` bytes at `slot` (numerics: an 8-byte double). */ \
  X(host_ds_bind, 212, 61, int32_t, \
    (ds_bindset* set, int32_t number, void* slot, int32_t length), \
    (set, number, slot, length)) \
  /* Complete a binding set after its last bind. */ \
  X(host_ds_bindready, 212, 62, int32_t, (ds_bindset* set), (set)) \
  /* Make a data set ready for reading. */ \
  X(host_ds_ready, 212, 72, int32_t, (host_dataset* dataset), (dataset)) \
  /* Run a request block through the host (DS_REQ_REWIND: back to the first observation). */ \
  X(host_ds_request, 212, 18, int32_t, (ds_request* request), (request)) \
  /* Unpack the current observation into the bound slots (flags 0). */ \
  X(host_ds_unpack, 212, 27, int32_t, (ds_bindset* set, uint32_t flags), (set, flags)) \
  /* Give `image` a display resource on `surface`: 0 done, non-zero: prepare it first. */ \
  X(host_img_realize, 231, 64, int32_t, (host_surface* surface, img_record* image), \
    (surface, image)) \
  /* Release the display resource of `image` and set its display word to 0. */ \
  X(host_display_release, 231, 91, int32_t, (img_record* image), (image)) \
  /* Allocate `count` colours of `records` on the display (pixel and status filled). */ \
  X(host_colors_alloc, 231, 78, int32_t, \
    (host_surface* surface, disp_color* records, int32_t count), \
    (surface, records, count)) \
  /* The colour the display shows for `pixel`, into *shown. */ \
  X(host_color_query, 231, 80, int32_t, \
    (host_surface* surface, uint32_t pixel, cmap_entry* shown), (surface, pixel, shown)) \
  /* Give back `count` colours allocated with host_colors_alloc. */ \
  X(host_colors_free, 231, 81, int32_t, \
    (host_surface* surface, const disp_color* records, int32_t count), \
    (surface, records, count)) \
  /* Open a surface on file `file` of `columns` x `rows` cells in host format `format`     \
     (NUL-terminated, no trailing blanks) into *surface; direction 1 read, 0 write. */ \
  X(host_surf_open, 231, 9, int32_t, \
    (host_surface** surface, const char* file, int32_t columns, int32_t rows, \
     int32_t direction, const char* format, uint32_t ctx), \
    (surface, file, columns, rows, direction, format, ctx)) \
  /* Create an off-screen surface of `columns` x `rows` cells into *surface; negative     \
     is a failure. */ \
  X(host_surf_create, 231, 8, int32_t, \
    (host_surface** surface, int32_t columns, int32_t rows, uint32_t ctx), \
    (surface, columns, rows, ctx)) \
  /* Fill the information block of a surface. */ \
  X(host_surf_info, 231, 19, int32_t, (host_surface* surface, surf_info* info), \
    (surface, info)) \
  /* Capture `width` x `height` pixels at x, y of a surface into the fields of `image`     \
     (the host owns what it attaches; host_img_release gives it back). */ \
  X(host_surf_capture, 231, 68, int32_t, \
    (host_surface* surface, img_record* image, int32_t x, int32_t y, int32_t width, \
     int32_t height, uint32_t ctx), \
    (surface, image, x, y, width, height, ctx)) \
  /* Fit the surface's page to `image` shown at `width` x `height` (flags 0). */ \
  X(host_surf_fit, 231, 88, int32_t, \
    (host_surface* surface, img_record* image, int32_t width, int32_t height, \
     uint32_t flags), \
    (surface, image, width, height, flags)) \
  /* Close a surface; a file or printer surface completes its output. */ \
  X(host_surf_close, 231, 10, int32_t, (host_surface* surface), (surface)) \
  /* Draw `width` x `height` pixels of a realized image from (src_x, src_y) at (x, y) of    \
     `surface` (flags 0). */ \
  X(host_img_draw, 231, 66, int32_t, \
    (img_record* image, int32_t src_x, int32_t src_y, host_surface* surface, int32_t x, \
     int32_t y, int32_t width, int32_t height, uint32_t flags), \
    (image, src_x, src_y, surface, x, y, width, height, flags)) \
  /* Open a printer surface into *surface: -1 x4 and measure 0 prints at the set paper     \
     size; (0, 0, width, height) with measure 1 opens it only to be measured. */ \
  X(host_print_open, 231, 6, int32_t, \
    (host_surface** surface, int32_t x, int32_t y, int32_t width, int32_t height, \
     int32_t measure, uint32_t ctx), \
    (surface, x, y, width, height, measure, ctx)) \
  /* Begin a print job with the current options (words 0, 0). */ \
  X(host_print_begin, 231, 86, int32_t, (uint32_t ctx, int32_t word2, int32_t word3), \
    (ctx, word2, word3)) \
  /* Set `count` printer attributes. */ \
  X(host_print_attrs, 231, 89, int32_t, \
    (uint32_t ctx, const print_attr* items, int32_t count), (ctx, items, count)) \
  /* The system palette into *palette (*count entries), a block of `allocator` that the     \
     caller frees with size -1, flags 4. */ \
  X(host_system_palette, 334, 5, int32_t, \
    (img_allocator* allocator, cmap_entry** palette, int32_t* count), \
    (allocator, palette, count)) \
  /* The host's image format list (host-owned, not freed): *list, *count entries. */ \
  X(host_imgfmt_list, 334, 13, int32_t, \
    (const host_imgfmt** list, int32_t* count, uint32_t ctx), (list, count, ctx)) \
  /* Read file `file` in host format `format16` into `image` (file and format null: the    \
     clipboard); the host owns what it attaches until host_img_release. */ \
  X(host_img_read, 334, 12, int32_t, \
    (img_record* image, const char* file, const char* format16, uint32_t ctx), \
    (image, file, format16, ctx)) \
  /* Give back what host_img_read or host_surf_capture attached to `image`, clearing it. */ \
  X(host_img_release, 334, 7, int32_t, (img_record* image), (image)) \
  /* Write a realized image to file `file` in host format `format16` (both null: the        \
     clipboard). */ \
  X(host_img_write, 334, 11, int32_t, \
    (img_record* image, const char* file, const char* format16, uint32_t ctx), \
    (image, file, format16, ctx))

/* Variadic services: V(name, component, function, return_type, (fixed params),
 * (fixed arg names)); the callers' further arguments follow the fixed ones untouched. */
#define VYR_HOST_VARIADIC_SERVICES(V) \
  /* Log a printf-style message; a head "%1z" error, "%2z" warning, "%3z" note, "%-3z"     \
     continuation is rendered as the host's severity tag. Result ignored. */ \
  V(host_log, 39, 89, int32_t, (const char* fmt), (fmt)) \
  /* Format into buffer[size] without a terminator; returns the bytes written. */ \
  V(host_format, 39, 79, int32_t, (char* buffer, int32_t size, const char* fmt), \
    (buffer, size, fmt)) \
  /* Format into buffer[size] as a NUL-terminated text; returns its length. */ \
  V(host_format_text, 39, 95, int32_t, (char* buffer, int32_t size, const char* fmt), \
    (buffer, size, fmt)) \
  /* Set the arguments of the host's next message: `count` pairs (const char* text,         \
     int32_t length counting the NUL; a null text with length 0 or 1 is empty). */ \
  V(host_msg_args, 0, 144, int32_t, (int32_t count), (count))

/* Component and function numbers: HOST_C_<service> and HOST_F_<service>. */
#define VYR_HOST_NUM_X_(name, c, f, ...) HOST_C_##name = (c), HOST_F_##name = (f),
#define VYR_HOST_NUM_V_(name, c, f, ...) HOST_C_##name = (c), HOST_F_##name = (f),
enum host_service_number {
  VYR_HOST_SERVICES(VYR_HOST_NUM_X_) VYR_HOST_VARIADIC_SERVICES(VYR_HOST_NUM_V_)
  HOST_SERVICE_NUMBER_END_ = 0
};
#undef VYR_HOST_NUM_X_
#undef VYR_HOST_NUM_V_

/* A function type per service: <service>_fn. */
#define VYR_HOST_FN_X_(name, c, f, ret, params, args) typedef ret(*name##_fn) params;
#define VYR_HOST_FN_V_(name, c, f, ret, params, args) \
  typedef ret (*name##_fn)(VYR_HOST_EXPAND params, ...);
VYR_HOST_SERVICES(VYR_HOST_FN_X_)
VYR_HOST_VARIADIC_SERVICES(VYR_HOST_FN_V_)
#undef VYR_HOST_FN_X_
#undef VYR_HOST_FN_V_

/* Every service once. */
#define VYR_HOST_COUNT_(...) +1
enum { HOST_SERVICE_COUNT = 0 VYR_HOST_SERVICES(VYR_HOST_COUNT_)
                              VYR_HOST_VARIADIC_SERVICES(VYR_HOST_COUNT_) };
#undef VYR_HOST_COUNT_

/* Two services never share a (component, function) pair: a duplicate is a duplicate case
 * label here. Never called. */
#define VYR_HOST_CASE_(name, c, f, ...) case (c) * 1024 + (f):
static inline void vyr_host_numbers_are_unique_(int n) {
  switch (n) {
    VYR_HOST_SERVICES(VYR_HOST_CASE_)
    VYR_HOST_VARIADIC_SERVICES(VYR_HOST_CASE_)
    break;
    default:
      break;
  }
}
#undef VYR_HOST_CASE_

#ifdef __cplusplus
}
#endif

/* ------------------------------------------------------------------------------------------
 * Checks.
 * ---------------------------------------------------------------------------------------- */

VYR_STATIC_ASSERT(HOST_SERVICE_COUNT == 68, "every host service exactly once");

#ifdef __cplusplus
/* Each service's function lies within its component's table. */
constexpr int vyr_host_max_fn_(int c) {
#define VYR_HOST_MAXFN_ARM_(k, m) c == (k) ? (m):
  return VYR_HOST_COMPONENTS(VYR_HOST_MAXFN_ARM_) - 1;
#undef VYR_HOST_MAXFN_ARM_
}
#define VYR_HOST_RANGE_(name, c, f, ...) \
  static_assert((c) < HOST_COMPONENT_COUNT && (f) >= 0 && (f) <= vyr_host_max_fn_(c), #name);
VYR_HOST_SERVICES(VYR_HOST_RANGE_)
VYR_HOST_VARIADIC_SERVICES(VYR_HOST_RANGE_)
#undef VYR_HOST_RANGE_
#endif

/* Layouts that hold no pointer are the same on every target. */
VYR_STATIC_ASSERT(sizeof(disp_info) == 16, "disp_info");
VYR_STATIC_ASSERT(sizeof(disp_color) == 16, "disp_color is 16 bytes");
VYR_STATIC_ASSERT(offsetof(disp_color, red) == 4, "disp_color.red");
VYR_STATIC_ASSERT(offsetof(disp_color, green) == 6, "disp_color.green");
VYR_STATIC_ASSERT(offsetof(disp_color, blue) == 8, "disp_color.blue");
VYR_STATIC_ASSERT(offsetof(disp_color, flags) == 10, "disp_color.flags");
VYR_STATIC_ASSERT(offsetof(disp_color, status) == 11, "disp_color.status");
VYR_STATIC_ASSERT(sizeof(stream_info) == 592, "stream information block is 592 bytes");
VYR_STATIC_ASSERT(offsetof(stream_info, buffer_size) == 32, "stream_info.buffer_size");
VYR_STATIC_ASSERT(offsetof(stream_info, remaining) == 40, "stream_info.remaining");
VYR_STATIC_ASSERT(sizeof(cat_open_request) == 340, "catalog open request is 340 bytes");
VYR_STATIC_ASSERT(offsetof(cat_open_request, name_length) == 8, "cat.name_length");
VYR_STATIC_ASSERT(offsetof(cat_open_request, name) == 10, "cat.name");
VYR_STATIC_ASSERT(offsetof(cat_open_request, mode) == 312, "cat.mode");
VYR_STATIC_ASSERT(sizeof(host_imgfmt) == 60, "host format entry is 60 bytes");
VYR_STATIC_ASSERT(offsetof(host_imgfmt, flags) == 16, "host_imgfmt.flags");
VYR_STATIC_ASSERT(sizeof(print_attr) == 24, "printer attribute item is 24 bytes");
VYR_STATIC_ASSERT(offsetof(print_attr, type) == 4, "print_attr.type");
VYR_STATIC_ASSERT(offsetof(print_attr, zero) == 8, "print_attr.zero");
VYR_STATIC_ASSERT(offsetof(print_attr, value) == 12, "print_attr.value");
VYR_STATIC_ASSERT(sizeof(ds_open_request) == 752, "data-set open request is 752 bytes");
VYR_STATIC_ASSERT(offsetof(ds_open_request, member_type) == 28, "ds_open.member_type");
VYR_STATIC_ASSERT(offsetof(ds_open_request, member) == 30, "ds_open.member");
VYR_STATIC_ASSERT(offsetof(ds_open_request, open_flags) == 84, "ds_open.open_flags");
VYR_STATIC_ASSERT(offsetof(ds_open_request, limit) == 96, "ds_open.limit");
VYR_STATIC_ASSERT(offsetof(ds_open_request, word104) == 104, "ds_open.word104");
VYR_STATIC_ASSERT(offsetof(ds_open_request, word112) == 112, "ds_open.word112");
VYR_STATIC_ASSERT(sizeof(ds_varinfo) == 32, "ds_varinfo");
VYR_STATIC_ASSERT(offsetof(ds_varinfo, type) == 8, "ds_varinfo.type");

#if UINTPTR_MAX == 0xFFFFFFFFu
/* 32-bit target: every documented offset and size. */
VYR_STATIC_ASSERT(sizeof(host_tables) == 24, "host_tables");
VYR_STATIC_ASSERT(offsetof(host_tables, in_use) == 4, "host_tables word 1");
VYR_STATIC_ASSERT(offsetof(host_tables, context) == 8, "host_tables word 2");
VYR_STATIC_ASSERT(offsetof(host_tables, global_allocator) == 12, "host_tables allocator");

VYR_STATIC_ASSERT(sizeof(held_colors) == 16, "held_colors is four words");
VYR_STATIC_ASSERT(sizeof(img_state) == 44, "img_state");
VYR_STATIC_ASSERT(offsetof(img_state, palette_count) == 4, "img_state.palette_count");
VYR_STATIC_ASSERT(offsetof(img_state, held) == 12, "img_state.held");
VYR_STATIC_ASSERT(offsetof(img_state, slot_count) == 28, "img_state.slot_count");
VYR_STATIC_ASSERT(offsetof(img_state, cat_search) == 36, "img_state.cat_search");

VYR_STATIC_ASSERT(sizeof(host_task) == 64, "host_task");
VYR_STATIC_ASSERT(offsetof(host_task, surface) == 4, "host_task.surface");
VYR_STATIC_ASSERT(offsetof(host_task, state) == 8, "host_task.state");
VYR_STATIC_ASSERT(offsetof(host_task, disp_allocator) == 12, "host_task.disp_allocator");
VYR_STATIC_ASSERT(offsetof(host_task, window) == 16, "host_task.window");
VYR_STATIC_ASSERT(offsetof(host_task, cpu_total) == 20, "host_task.cpu_total");
VYR_STATIC_ASSERT(offsetof(host_task, real_total) == 24, "host_task.real_total");
VYR_STATIC_ASSERT(offsetof(host_task, options) == 28, "host_task.options");
VYR_STATIC_ASSERT(offsetof(host_task, process_state) == 32, "host_task.process_state");
VYR_STATIC_ASSERT(offsetof(host_task, time_snapshot) == 36, "host_task.time_snapshot");

VYR_STATIC_ASSERT(sizeof(host_stream) == 12, "host stream head");
VYR_STATIC_ASSERT(offsetof(stream_functions, read) == 4, "stream entry 2");
VYR_STATIC_ASSERT(offsetof(stream_functions, write) == 8, "stream entry 3");
VYR_STATIC_ASSERT(offsetof(stream_functions, rewind) == 16, "stream entry 5");
VYR_STATIC_ASSERT(offsetof(stream_alt_functions, read) == 20, "alt stream entry 6");
VYR_STATIC_ASSERT(offsetof(stream_alt_functions, write) == 24, "alt stream entry 7");

VYR_STATIC_ASSERT(sizeof(loc_handle) == 128, "loc_handle is 128 bytes");
VYR_STATIC_ASSERT(offsetof(loc_handle, kind) == 4, "loc_handle.kind");
VYR_STATIC_ASSERT(offsetof(loc_handle, part_count) == 8, "loc_handle.part_count");
VYR_STATIC_ASSERT(offsetof(loc_handle, parts) == 12, "loc_handle.parts");
VYR_STATIC_ASSERT(offsetof(loc_handle, record_length) == 52, "loc_handle.record_length");
VYR_STATIC_ASSERT(offsetof(loc_handle, stream) == 56, "loc_handle.stream");
VYR_STATIC_ASSERT(offsetof(loc_handle, container) == 60, "loc_handle.container");
VYR_STATIC_ASSERT(offsetof(loc_handle, assigned_ref) == 64, "loc_handle.assigned_ref");
VYR_STATIC_ASSERT(offsetof(loc_handle, out_open_flags) == 72, "loc_handle.out_open_flags");
VYR_STATIC_ASSERT(offsetof(loc_handle, name_length) == 80, "loc_handle.name_length");
VYR_STATIC_ASSERT(offsetof(loc_handle, extra) == 84, "loc_handle.extra");
VYR_STATIC_ASSERT(offsetof(loc_handle, options) == 88, "loc_handle.options");
VYR_STATIC_ASSERT(offsetof(loc_handle, format) == 92, "loc_handle.format");
VYR_STATIC_ASSERT(offsetof(loc_handle, out_file_type) == 100, "loc_handle.out_file_type");
VYR_STATIC_ASSERT(offsetof(loc_handle, device) == 104, "loc_handle.device");
VYR_STATIC_ASSERT(offsetof(loc_handle, flags) == 112, "loc_handle.flags");
VYR_STATIC_ASSERT(offsetof(loc_handle, buffer) == 116, "loc_handle.buffer");
VYR_STATIC_ASSERT(offsetof(loc_handle, buffer_size) == 120, "loc_handle.buffer_size");

VYR_STATIC_ASSERT(sizeof(file_open_request) == 32, "file open request");
VYR_STATIC_ASSERT(offsetof(file_open_request, access_flags) == 4, "file_open.access_flags");
VYR_STATIC_ASSERT(offsetof(file_open_request, unset) == 8, "file_open.unset");
VYR_STATIC_ASSERT(offsetof(file_open_request, record_length) == 16, "file_open.record_length");
VYR_STATIC_ASSERT(offsetof(file_open_request, stream) == 28, "file_open.stream");

VYR_STATIC_ASSERT(sizeof(entry_open_request) == 384, "entry open request is 384 bytes");
VYR_STATIC_ASSERT(offsetof(entry_open_request, name_length) == 4, "entry.name_length");
VYR_STATIC_ASSERT(offsetof(entry_open_request, name) == 6, "entry.name");
VYR_STATIC_ASSERT(offsetof(entry_open_request, type) == 38, "entry.type");
VYR_STATIC_ASSERT(offsetof(entry_open_request, create_flags) == 72, "entry.create_flags");
VYR_STATIC_ASSERT(offsetof(entry_open_request, minus1) == 88, "entry.minus1");
VYR_STATIC_ASSERT(offsetof(entry_open_request, access) == 112, "entry.access");
VYR_STATIC_ASSERT(offsetof(entry_open_request, desc_length) == 116, "entry.desc_length");
VYR_STATIC_ASSERT(offsetof(entry_open_request, desc) == 118, "entry.desc");

VYR_STATIC_ASSERT(sizeof(kw_desc) == 16, "kw_desc is four words");
VYR_STATIC_ASSERT(sizeof(module_table) == 16, "module_table is four words");

VYR_STATIC_ASSERT(sizeof(fmt_registry) == 32, "registry header is 32 bytes");
VYR_STATIC_ASSERT(sizeof(fmt_reader) == 88, "reader entry is 88 bytes");
VYR_STATIC_ASSERT(offsetof(fmt_reader, query) == 56, "fmt_reader.query");
VYR_STATIC_ASSERT(offsetof(fmt_reader, signatures) == 60, "fmt_reader.signatures");
VYR_STATIC_ASSERT(offsetof(fmt_reader, extension) == 64, "fmt_reader.extension");
VYR_STATIC_ASSERT(offsetof(fmt_reader, display) == 80, "fmt_reader.display");
VYR_STATIC_ASSERT(offsetof(fmt_reader, file_type) == 84, "fmt_reader.file_type");
VYR_STATIC_ASSERT(sizeof(fmt_writer) == 84, "writer entry is 84 bytes");
VYR_STATIC_ASSERT(offsetof(fmt_writer, extension) == 56, "fmt_writer.extension");
VYR_STATIC_ASSERT(offsetof(fmt_writer, display) == 72, "fmt_writer.display");
VYR_STATIC_ASSERT(offsetof(fmt_writer, file_type) == 76, "fmt_writer.file_type");
VYR_STATIC_ASSERT(offsetof(fmt_writer, ra_write) == 80, "fmt_writer.ra_write");
VYR_STATIC_ASSERT(sizeof(fmt_signature) == 16, "signature entry");

VYR_STATIC_ASSERT(sizeof(ds_request) == 56, "data-set read request is 56 bytes");
VYR_STATIC_ASSERT(offsetof(ds_request, record) == 12, "ds_request.record");
VYR_STATIC_ASSERT(offsetof(ds_request, flags) == 28, "ds_request.flags");
VYR_STATIC_ASSERT(offsetof(ds_request, code) == 32, "ds_request.code");
VYR_STATIC_ASSERT(sizeof(host_dataset) == 24, "host_dataset head");
VYR_STATIC_ASSERT(sizeof(ds_bindset) == 16, "ds_bindset head");

VYR_STATIC_ASSERT(sizeof(surf_info) == 128, "surface information block");
VYR_STATIC_ASSERT(offsetof(surf_info, x_res) == 12, "surf_info byte 12");
VYR_STATIC_ASSERT(offsetof(surf_info, y_res) == 20, "surf_info byte 20");
VYR_STATIC_ASSERT(offsetof(surf_info, extent_y) == 84, "surf_info byte 84");
VYR_STATIC_ASSERT(offsetof(surf_info, extent_x) == 88, "surf_info byte 88");
#endif
