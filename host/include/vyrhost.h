/* vyrhost: the embeddable host of the vyrimgu image module.
 *
 * The host loads libvyrimgu.so with dlopen, hands it the host tables (every host service
 * the module calls), runs its initialisation and keeps the operation vector the module
 * publishes. A program then calls the module's operations through that vector:
 *
 *   vyr_host* host;
 *   if (vyr_host_open(NULL, &host) != 0) { fprintf(stderr, "%s\n", vyr_host_last_error(NULL)); ... }
 *   img_vector* v = vyr_host_vector(host);
 *   img_allocator* alloc = vyr_host_allocator(host);
 *   img_record* image = NULL;
 *   int32_t rc = ((igread_fn)v->slot[IMG_SLOT_IGREAD])(vyr_host_task(host), &image, alloc,
 *                                                       "in.png", "FORMAT=PNG");
 *   if (rc) { char text[512]; vyr_host_status_text(host, rc, text, sizeof text); ... }
 *   ...
 *   vyr_host_close(host);
 *
 * One host per process. The module keeps a single host-tables pointer for its lifetime, so
 * only one host can be open at a time; a second vyr_host_open fails with
 * VYR_HOST_E_BUSY until the first is closed.
 *
 * Tasks and threads. The module creates no threads and takes no locks; the host's services
 * are safe to call from several threads. Each thread that runs operations at the same time
 * as another needs its own task (vyr_host_task_new): a task carries its own image state
 * (display palette, held colours, image slots) and its own timing words. All tasks share
 * the process-wide image state, which caches the format registry: load it once on one task
 * (slot IMG_SLOT_IGFMTREG) before starting workers, so that they do not race to build it;
 * tasks made afterwards start with the cached registry. The message arguments
 * (host_msg_args), the error state (host_error_signal) and the last error text are kept per
 * thread, so a worker's failure texts are its own.
 *
 * Text rules of the host's conversion services:
 *   host_upcase          ASCII letters a-z become A-Z; every other byte is kept.
 *   host_text_to_number  (mode 1) leading and trailing blanks (and trailing NULs) ignored;
 *                        an optional sign, then decimal digits, or 0x/0X and hexadecimal
 *                        digits; nothing else. Decimal values must lie within the signed
 *                        32-bit range; hexadecimal values up to 0xFFFFFFFF give that bit
 *                        pattern (0xFFFFFFFF is -1). The second word receives the base used
 *                        (10 or 16). Other modes are refused.
 *   host_text_to_value   mode 8: one to eight hexadecimal digits (either case), an optional
 *                        0x/0X prefix, blanks around ignored: "FFFF" is 65535. Any other
 *                        mode: a decimal real number (optional sign, digits, an optional
 *                        fraction and exponent; no "inf" or "nan"), in any locale.
 *                        A refused text returns VYR_HOST_E_NOTNUMBER; *value is kept.
 *
 * Log lines. The module's log formats may begin with a severity tag; the host renders
 * "%1z" as "ERROR: ", "%2z" as "WARNING: ", "%3z" as "NOTE: " and "%-3z" as six blanks (a
 * continuation aligned with the text of a NOTE); a line without a tag is shown as given.
 * The sink receives each rendered line without a newline, with the severity VYR_LOG_*;
 * the default sink writes the line and a newline to stderr. A tag further in a format is
 * written as it stands.
 *
 * Memory. Every block the host's allocators give (vyr_host_allocator, the global allocator
 * of the host tables, the scratch pools) counts against one ceiling (config max_memory,
 * VYR_MAX_MEMORY): a block that would take what they hold at once past it is refused (the
 * allocation returns null, so the operation fails with IMG_E_NOMEM) and the refusal is
 * logged as an error naming the ceiling. The format modules take every image, and every
 * decoder's working memory, from the caller's allocator, or hold it there while a codec
 * library works; so no image read by a format module can take more than the ceiling
 * allows, whatever its file claims. The command line also bounds standard input by it.
 *
 * Places. A location names a file, a directory member or a catalog entry:
 *   file references  names of 1 to 8 letters, digits, _ # $ @ (case does not matter) for a
 *                    path. The embedder assigns them (config `filerefs`, VYR_FILEREFS,
 *                    vyr_host_fileref_set); the module assigns temporary ones, named
 *                    "#T000001" and so on, for the paths it opens. Trailing blanks of a path
 *                    are not part of it.
 *   files            POSIX files opened as host streams: reading delivers pieces of at most
 *                    the stream's buffer size (64 KiB); a read that wants 0 bytes or fewer
 *                    delivers up to the record length (32767); at the end a read delivers
 *                    0 bytes with the positive status HOST_S_EOD. A regular file (or a new
 *                    one) is written into a temporary file beside it; when the stream is
 *                    closed the new bytes are synced to the disk and renamed over the old
 *                    file, which keeps its mode, owner (where this process may give it)
 *                    and extended attributes (ACLs), and the directory is synced. A file of
 *                    several hard links, or one in a directory that takes no new file,
 *                    stays the same file: the finished bytes are copied into it once room
 *                    for them is taken. A symbolic link is followed. A write that fails, an
 *                    error logged or signalled by the writing thread while the stream is
 *                    open, or a failed sync, close or rename leaves the old file (or no
 *                    file) and makes the close fail with the reason. An existing file whose
 *                    mode gives no one write permission is refused (VYR_HOST_E_PROTECTED,
 *                    for root too), so is one this user could not open for writing
 *                    (VYR_HOST_E_NOTWRITABLE). Devices and pipes are written directly.
 *                    Rewinding a writing stream starts its output again. A stream written
 *                    into a file on the disk (the temporary, or a scratch file written as
 *                    it stands) offers entry 4 of its function table, a write at a place
 *                    (zeros between the end and a place past it); pipes and devices leave
 *                    it null.
 *   temporaries      named ".NAME.vyrtmp-PID-XXXXXX" beside the file they stand for, locked
 *                    while their process lives. vyr_host_catch_signals removes them when
 *                    SIGINT, SIGTERM or SIGHUP ends the process; those a killed process left
 *                    are removed by a later process that makes a temporary in the same
 *                    directory, once their pid is gone and their lock is free. A name of
 *                    that form is never written as an output (VYR_HOST_E_TEMPNAME).
 *   directories      a reference or path naming a directory; a member is a file directly in
 *                    it: a member name holds no '/' and is not "." or "..".
 *   libraries        directories named by the library map ("NAME=/dir;NAME2=/dir2").
 *   catalogs         a catalog NAME of library LIB is the SQLite database <dir>/<name>.vyrcat
 *                    (name in lower case), table `entries` (name, type, description, bytes,
 *                    modified). Catalog and entry names are 1 to 32 letters, digits or
 *                    _ $ # @ (libraries and types 1 to 8), kept in upper case; other names
 *                    are refused, never made into SQL or paths. Reading an entry opens a copy of its bytes; writing one collects
 *                    the bytes and stores them when the stream is closed, in one transaction:
 *                    a write that fails, an error logged by the writing thread meanwhile,
 *                    or a process that dies before the close leaves the entry as it was. A description given when writing replaces the old one;
 *                    none given keeps it.
 *   catalog search   with a search list (config `catalog_search`, VYR_CATSEARCH: blank-
 *                    separated LIB.CATALOG names) a catalog IMAGE entry missing from the
 *                    catalog named is looked for in the listed catalogs, in order; tasks then
 *                    carry the option TASK_OPT_CATSEARCH.
 */
#ifndef VYRHOST_H
#define VYRHOST_H

#include <stddef.h>
#include <stdint.h>

#include "vyrimgu/host.h"
#include "vyrimgu/image.h"
#include "vyrimgu/module.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of the host itself (the module passes them on unchanged). Each has a message
 * text (vyr_host_status_text). */
#define VYR_HOST_S_NOTAVAIL ((int32_t)0x80001099u)  /* service not available in this host */
#define VYR_HOST_E_NOMODULE ((int32_t)0x800010A0u)  /* module file not in the module path */
#define VYR_HOST_E_BADMODULE ((int32_t)0x800010A1u) /* the file is not a loadable module */
#define VYR_HOST_E_INIT ((int32_t)0x800010A2u)      /* the module's initialisation failed */
#define VYR_HOST_E_BUSY ((int32_t)0x800010A3u)      /* a host is already open */
#define VYR_HOST_E_NOMEM ((int32_t)0x800010A4u)     /* the host ran out of memory */
#define VYR_HOST_E_BADARG ((int32_t)0x800010A5u)    /* a missing or unusable argument */
#define VYR_HOST_E_NOOPTION ((int32_t)0x800010A6u)  /* unknown host option */
#define VYR_HOST_E_TRUNCATED ((int32_t)0x800010A7u) /* the value did not fit the buffer */
#define VYR_HOST_E_NOVECTOR ((int32_t)0x800010A8u)  /* no vector published under the id */
#define VYR_HOST_E_NOTNUMBER ((int32_t)0x800010A9u) /* text is not a number or value */
#define VYR_HOST_E_PUBLISHED ((int32_t)0x800010AAu) /* id already published by another */
#define VYR_HOST_E_NOREF ((int32_t)0x800010ABu)     /* the file reference is not assigned */
#define VYR_HOST_E_IO ((int32_t)0x800010ACu)        /* reading or writing the file failed */
#define VYR_HOST_E_ACCESS ((int32_t)0x800010ADu)    /* permission denied */
#define VYR_HOST_E_ISDIR ((int32_t)0x800010AEu)     /* a directory where a file was expected */
#define VYR_HOST_E_NOTDIR ((int32_t)0x800010AFu)    /* not a directory */
#define VYR_HOST_E_BADNAME ((int32_t)0x800010B0u)   /* not a valid reference, member, catalog
                                                       or entry name */
#define VYR_HOST_E_NOLIBRARY ((int32_t)0x800010B1u) /* library not in the library map, or its
                                                       directory is missing */
#define VYR_HOST_E_BADCATALOG ((int32_t)0x800010B2u) /* the file is not a usable catalog */
#define VYR_HOST_E_READONLY ((int32_t)0x800010B3u)  /* opened for reading only */
#define VYR_HOST_E_NOSTREAM ((int32_t)0x800010B4u)  /* not an open stream of this host */
#define VYR_HOST_E_TOOBIG ((int32_t)0x800010B5u)    /* an entry cannot pass 2^31 - 1 bytes */
/* An option text from outside carries a word that only the calling program may give
 * (vyr_option_text_check). */
#define VYR_HOST_E_CALLERONLY ((int32_t)0x800010F0u)
/* Outputs that are not written: an existing file whose mode gives no one write permission
 * (refused for every user, root too), one this user may not open for writing (or on a
 * read-only file system), and a name of the form of the host's temporary files. */
#define VYR_HOST_E_PROTECTED ((int32_t)0x800010F1u)
#define VYR_HOST_E_NOTWRITABLE ((int32_t)0x800010F2u)
#define VYR_HOST_E_TEMPNAME ((int32_t)0x800010F3u)
/* Data sets (host_ds_*): the member's table file is missing, malformed, or lacks a
 * variable that was asked for. */
#define VYR_HOST_E_NODATASET ((int32_t)0x800010C0u)
#define VYR_HOST_E_BADDATASET ((int32_t)0x800010C1u)
#define VYR_HOST_E_NOVARIABLE ((int32_t)0x800010C2u)
/* Display services: the display setting is not usable; no display, or a surface that is
 * not one of the display's; the image must be prepared before the display can show it (the
 * answer of host_img_realize that igdisplay acts on); a pixel value that the display did not
 * allocate; an image without a display resource of this host; a display without a fixed
 * palette. */
#define VYR_HOST_E_BADDISPLAY ((int32_t)0x800010D0u)
#define VYR_HOST_E_NOTDISPLAY ((int32_t)0x800010D1u)
#define VYR_HOST_S_UNSUITED ((int32_t)0x800010D2u)
#define VYR_HOST_E_BADCOLOR ((int32_t)0x800010D3u)
#define VYR_HOST_E_NORESOURCE ((int32_t)0x800010D4u)
#define VYR_HOST_E_NOPALETTE ((int32_t)0x800010D5u)
/* Surfaces, host image formats, clipboard and printing: not a drawing surface that serves
 * the call; a file whose image is corrupt or unusable; an empty clipboard; a printer or
 * printer format that cannot be served (no CUPS server, EMF); no graphics context begun. */
#define VYR_HOST_E_SURFACE ((int32_t)0x800010E0u)   /* not a drawing surface of this host */
#define VYR_HOST_E_BADIMAGE ((int32_t)0x800010E1u)  /* the file's image is corrupt or unusable */
#define VYR_HOST_E_NOCLIP ((int32_t)0x800010E2u)    /* the clipboard holds no image */
#define VYR_HOST_E_PRINTER ((int32_t)0x800010E3u)   /* the printer cannot be served */
#define VYR_HOST_E_NOGC ((int32_t)0x800010E4u)      /* no graphics context was begun */

/* Severities handed to a log sink, and log levels (a line is shown when its severity is at
 * most the level; plain lines count as notes unless they begin with "ERROR:"). */
enum {
  VYR_LOG_NONE = 0,     /* level: show nothing */
  VYR_LOG_ERROR = 1,
  VYR_LOG_WARNING = 2,
  VYR_LOG_NOTE = 3,     /* level: show everything (the default) */
  VYR_LOG_CONTINUE = 4, /* severity: a continuation line ("%-3z"), shown with its note */
  VYR_LOG_PLAIN = 5     /* severity: a line without a tag */
};

typedef void (*vyr_log_sink_fn)(void* user, int32_t severity, const char* text);

typedef struct vyr_host vyr_host;

/* The host's configuration. Strings are copied by vyr_host_open; null means the default. */
typedef struct vyr_host_config {
  /* Directories, colon-separated, searched for libvyrimgu.so and for format and device
   * modules (VYRIGPNG -> vyrigpng.so). Default: the build tree's module directory when the
   * host runs from the build tree, else <libdir>/vyrimgu. Env: VYR_MODULE_PATH. */
  const char* module_path;
  /* The library map: "NAME=/dir;NAME2=/dir2" (a library is a directory). Env:
   * VYR_LIBRARIES. */
  const char* libraries;
  /* The system library directory (library VYRHELP, which holds the format registry) unless
   * the map names VYRHELP. Default: data/vyrhelp of the source tree when run from the build
   * tree, else <datadir>/vyrimgu/vyrhelp. Env: VYR_SYSLIB. */
  const char* system_library;
  /* Display for the display services. Env: VYR_DISPLAY.
   *   "none" (the default): tasks have no display information.
   *   "virtual:CLASS[,alpha][,colors=N][,cell=WxH]": an off-screen display. CLASS is the
   *   display class by number or name: 1 "mono", 2 "bilevel" (black and white), 3 "grey"
   *   (256 grey levels), 4 "static" (the fixed palette below), 5 "truecolor", 6 "palette"
   *   (a colour table of N cells, colors=2..256, default 256), 7 "directcolor". "alpha"
   *   (classes 5 and 7) shows alpha. cell= sets the character cell (default 8x16).
   *   Every task then has the display information, a surface on the display (the task's
   *   current surface) and, in its image state, one image slot per realized image.
   *   Colours: a palette display gives an equal colour (same high bytes) the same cell and
   *   counts references; a full table answers the nearest allocated colour with status 1.
   *   Other classes show the nearest colour they have (status 1 when it differs).
   *   System palette: "static" has 256 fixed colours, the 6x6x6 cube of the 8-bit levels
   *   0, 51, 102, 153, 204, 255 (red outermost) and then the 40 greys 6, 12, ..., 252 that
   *   the cube lacks (102 and 204 are the cube's); "mono" and "bilevel" black and white;
   *   "grey" the 256 grey levels; "palette" the colours allocated in its table; the
   *   true-colour classes have none (VYR_HOST_E_NOPALETTE).
   *   Realizing: every class shows 1-bit GRAY images; "grey" also colour-mapped 8-bit
   *   images whose colours are all grey; "static" those whose colours are all in its
   *   palette; "palette" those of at most N colours (allocated in its table while the
   *   image is realized); the true-colour classes colour-mapped 8-bit and 24-bit RGB
   *   images, 32-bit ones only with alpha. Colour-mapped pixels must index the colormap.
   *   Anything else is answered VYR_HOST_S_UNSUITED: prepare it first (igdisplay).
   *   "x11" / "x11:NAME": the X server of $DISPLAY or of NAME (when the host is built with
   *   libx11-dev). The default visual gives the class (depth 1: 1; StaticGray, GrayScale:
   *   3; StaticColor: 4; PseudoColor: 6; TrueColor: 5; DirectColor: 7; alpha on a 32-bit
   *   visual with 8 alpha bits); colours are cells of the default colormap; realizing
   *   follows the rules above with the server's colours. A server that is not there, refuses
   *   or does not answer within 5 seconds gives VYR_HOST_E_BADDISPLAY. */
  const char* display;
  /* The clipboard file (a PNG file, replaced whole), the clipboard without an X server.
   * Default (null): $XDG_RUNTIME_DIR/vyrimg-clipboard, else /tmp/vyrimg-<uid>/clipboard,
   * whose directory is made with mode 0700 when missing. Its directory must belong to the
   * user (or be a root-owned sticky directory). Env: VYR_CLIPBOARD. Naming a file here (or
   * in VYR_CLIPBOARD) chooses the file clipboard unless `clipboard` says otherwise. */
  const char* clipboard_file;
  /* Log sink; null: stderr. */
  vyr_log_sink_fn log_sink;
  void* log_user;
  /* The task option word (TASK_OPT_* of vyrimgu/host.h). Env: VYR_OPTIONS (a number). */
  uint32_t options;
  /* VYR_LOG_NONE .. VYR_LOG_NOTE. Env: VYR_LOG_LEVEL ("none", "error", "warning", "note",
   * or 0-3). */
  int32_t log_level;
  /* File references assigned at open: "REF=/path;REF2=/dir". Env: VYR_FILEREFS. */
  const char* filerefs;
  /* Catalogs searched for catalog IMAGE entries: "LIB.CAT LIB2.CAT2". Env: VYR_CATSEARCH. */
  const char* catalog_search;
  /* Nonzero lets catalogs of the system library (VYRHELP) be opened for writing; by
   * default they are read-only, so that a name given from outside cannot store into the
   * library that holds the format registry. No environment override. */
  int32_t system_library_writable;
  /* The memory ceiling in bytes; 0: the default, half the memory the process may use
   * (physical memory, or its control group's limit when lower), at least 256 MiB and at
   * most 16 GiB. Env: VYR_MAX_MEMORY, bytes or a number with K, M, G or T (powers of 1024:
   * "512M", "2GiB"). See "Memory" above. */
  int64_t max_memory;
  /* Which clipboard the host's clipboard services use. Env: VYR_CLIPBOARD_KIND.
   *   "auto" (the default, also null or ""): the clipboard file when one was named
   *   (clipboard_file, VYR_CLIPBOARD); else the X clipboard of the display's X server when
   *   the display is x11 or x11:NAME; else the X clipboard of $DISPLAY when it is set; else
   *   the clipboard file.
   *   "file": the clipboard file.  "x11": the X server of an x11:NAME display, else of
   *   $DISPLAY.  "x11:NAME": the X server NAME.
   * The X clipboard is the CLIPBOARD selection. A paste asks the owner for its TARGETS and
   * takes image/png, else image/bmp (image/x-bmp, image/x-ms-bmp), else image/x-tga
   * (image/tga, image/x-targa); incremental (INCR) transfers are taken; every answer must
   * come within 5 seconds and the whole paste within 120; at most 256 MiB are taken. A copy
   * is served by a helper process of the host (started by the copy, detached from the
   * terminal, its standard streams on /dev/null): it owns the selection and answers
   * TARGETS, TIMESTAMP, image/png and image/bmp (INCR above the server's largest request)
   * until another program takes the selection or the host closes; vyr_host_clipboard_keep
   * lets it serve on after the close. An X server that cannot be reached (or does not
   * answer within 5 seconds) fails the copy or paste with VYR_HOST_E_BADDISPLAY and a
   * message naming the display; the clipboard file is not used instead. */
  const char* clipboard;
} vyr_host_config;

/* The default configuration with the environment's overrides applied. Fields set by the
 * caller afterwards win over both. The strings point to static texts or to the
 * environment; use the config before the environment changes. */
void vyr_host_config_default(vyr_host_config* config);

/* Opens a host: loads libvyrimgu.so from the module path, calls mcn_main with the host
 * tables, runs module_init through the module's descriptor and checks that the operation
 * vector was published under IMG_VECTOR_ID. config null: vyr_host_config_default.
 * 0 and *host set, or a status (VYR_HOST_E_*) with *host null; vyr_host_last_error(NULL)
 * then says what went wrong. */
int32_t vyr_host_open(const vyr_host_config* config, vyr_host** host);

/* Closes the host: calls slot 0 (the module withdraws its vector), unloads the module,
 * unloads any format module and destroys any pool still open, frees every task and the
 * cached format registry. Null does nothing. */
void vyr_host_close(vyr_host* host);

/* The operation vector the module published under IMG_VECTOR_ID. */
img_vector* vyr_host_vector(vyr_host* host);

/* The host's own task (valid until close). */
host_task* vyr_host_task(vyr_host* host);

/* A further task with its own image state, for a thread of its own; null when out of
 * memory. Free it with vyr_host_task_free (tasks left are freed by vyr_host_close). */
host_task* vyr_host_task_new(vyr_host* host);
void vyr_host_task_free(vyr_host* host, host_task* task);

/* An allocator for the module's operations: blocks come from calloc (zero-filled); the free
 * is given the size allocated (a size below 0 with flags 4: size not known). A free whose
 * size differs from the allocated size is logged as an error. */
img_allocator* vyr_host_allocator(vyr_host* host);
/* Blocks and bytes of vyr_host_allocator not yet freed. */
void vyr_host_allocator_stats(vyr_host* host, int64_t* blocks, int64_t* bytes);
/* The memory ceiling in force (bytes), and the bytes the host's allocators hold now
 * (their blocks' heads and the pools' chunks included). */
int64_t vyr_host_memory_limit(vyr_host* host);
int64_t vyr_host_memory_held(vyr_host* host);

/* The host tables handed to the module (for format modules under test). */
const host_tables* vyr_host_tables(vyr_host* host);

/* Replaces the log sink (null: stderr) and the level. */
void vyr_host_set_log_sink(vyr_host* host, vyr_log_sink_fn sink, void* user);
void vyr_host_set_log_level(vyr_host* host, int32_t level);

/* The message text for a result code or host status, as host_status_msg renders it (without
 * the severity tag), citing this thread's last host_msg_args texts. Writes at most size - 1
 * bytes and a NUL; returns the length of the whole text. */
int32_t vyr_host_status_text(vyr_host* host, int32_t code, char* buffer, size_t size);
/* Forgets this thread's message arguments (before a new operation). */
void vyr_host_clear_msg_args(vyr_host* host);
/* Takes this thread's error state (host_error_signal): returns it and clears it. */
int32_t vyr_host_take_error(vyr_host* host);

/* What the last host-side failure of this thread was (open, module loading, options),
 * in words; "" when none. host may be null. Valid until the next failure on the thread. */
const char* vyr_host_last_error(vyr_host* host);

/* Copies the module's version record (tkvercn1). 0, or a status. */
int32_t vyr_host_module_version(vyr_host* host, version_record* out);

/* Host options (host_option_get / host_option_set) as text; see OPT_* in vyrimgu/host.h. */
int32_t vyr_host_option_set(vyr_host* host, uint32_t option, const char* text);
int32_t vyr_host_option_get(vyr_host* host, uint32_t option, char* buffer, size_t size);

/* Assigns file reference `ref` (1 to 8 letters, digits, _ # $ @) to `path`, replacing an
 * earlier assignment of the same name; 0 or VYR_HOST_E_BADNAME. */
int32_t vyr_host_fileref_set(vyr_host* host, const char* ref, const char* path);
/* Clears a file reference; 0, or VYR_HOST_E_NOREF when it is not assigned. */
int32_t vyr_host_fileref_clear(vyr_host* host, const char* ref);
/* Streams, directories and catalogs still open (for leak checks of embedders and tests). */
int32_t vyr_host_open_objects(vyr_host* host);
/* Drawing surfaces still open and graphics contexts not ended (for leak checks). */
int32_t vyr_host_open_surfaces(vyr_host* host);

/* Option texts from outside the program. The option texts of igread and igwrite (and the
 * option part of a packed location name) may carry $PREOPEN, which makes the module take
 * the name argument as the address of a stream the program opened itself. That word is for
 * the calling program alone: an option text that reaches the module from outside (typed by
 * a person, read from a file or a request) must not carry it, or the module would treat the
 * bytes of a name as a stream. A program that forwards such texts checks each one first:
 * vyr_option_text_check cuts `text` into words as the module's option parser does and
 * returns 0 when no word is one of the caller's own, else VYR_HOST_E_CALLERONLY with the
 * word copied into `word` (at most size - 1 bytes and a NUL; word may be null) and
 * vyr_host_last_error(NULL) saying why. Other words ($NOVIDOZAD, FORMAT=, QUALITY=, ...)
 * pass. text null: 0. No host needs to be open. */
int32_t vyr_option_text_check(const char* text, char* word, size_t size);

/* Installs handlers for SIGINT, SIGTERM and SIGHUP (where the program has none) that remove
 * the host's temporary files and then end the process as the signal would. A finished
 * output being copied into a file in place is completed first. 0, or VYR_HOST_E_BADARG. */
int32_t vyr_host_catch_signals(void);
/* Removes every temporary file this process holds; async-signal-safe, for a program's own
 * signal handler (the process is expected to end: temporaries made afterwards are not
 * registered). */
void vyr_host_remove_temporaries(void);
/* A scratch file of the host's temporaries in `dir` (null: TMPDIR, else /tmp) named after
 * `name`: its path in `path` (at most size - 1 bytes) and its descriptor in *fd (read and
 * write, mode 0600). Written through the host's streams it is written directly. Remove it
 * with vyr_host_temp_remove; a signal caught by vyr_host_catch_signals removes it too. */
int32_t vyr_host_temp_file(vyr_host* host, const char* dir, const char* name, char* path,
                           size_t size, int* fd);
/* Removes a scratch file of vyr_host_temp_file (the caller closes its descriptor). */
int32_t vyr_host_temp_remove(vyr_host* host, const char* path);
/* What the display holds, for embedders that look at the off-screen display and for leak
 * checks: the display pixel values that show a realized image (width x height, row by row;
 * valid until the image is released), 0 or VYR_HOST_E_NORESOURCE; and the colour
 * references the display's colour table holds (0 without a display or table). */
int32_t vyr_host_display_pixels(vyr_host* host, const img_record* image,
                                const uint32_t** pixels, int64_t* count);
int64_t vyr_host_display_colors_in_use(vyr_host* host);

/* Windows. On a display that has them (x11) a program shows images in windows of its own:
 * vyr_host_window_open maps a window of width x height pixels titled `title` (UTF-8, cut
 * at 1024 bytes) and gives it as a host surface, black until drawn on. Draw with the host
 * services: host_img_realize (or igdisplay) on the task's surface or the window, then
 * host_img_draw onto the window; host_surf_capture reads back what it shows, and
 * host_surf_info gives its extent. The host keeps what was drawn and puts it back whenever
 * the window system asks. vyr_host_window_event handles the window system's messages for
 * at most timeout_ms milliseconds (-1: until an event) and gives the first one the program
 * must hear of: a key pressed in the window, the window closed by the person (its close
 * button), or the connection to the display lost; VYR_WINDOW_NONE when the time ran out.
 * vyr_host_window_set gives a window a new title and size (cleared to black). Without
 * windows on the display these answer VYR_HOST_S_NOTAVAIL. With the x11 display
 * host_surf_create makes its off-screen surfaces on the server too (pixmaps). */
typedef struct vyr_window_event {
  int32_t kind; /* VYR_WINDOW_* */
  int32_t key;  /* VYR_WINDOW_KEY: a VYR_KEY_* or the ASCII character typed */
} vyr_window_event;
enum { VYR_WINDOW_NONE = 0, VYR_WINDOW_KEY = 1, VYR_WINDOW_CLOSED = 2, VYR_WINDOW_LOST = 3 };
enum {
  VYR_KEY_ESCAPE = 0x1B,
  VYR_KEY_LEFT = 0x100,
  VYR_KEY_RIGHT = 0x101,
  VYR_KEY_UP = 0x102,
  VYR_KEY_DOWN = 0x103,
  VYR_KEY_HOME = 0x104,
  VYR_KEY_END = 0x105,
  VYR_KEY_PAGE_UP = 0x106,
  VYR_KEY_PAGE_DOWN = 0x107,
  VYR_KEY_OTHER = 0x1FF /* a key of none of these kinds */
};
int32_t vyr_host_window_open(vyr_host* host, const char* title, int32_t width, int32_t height,
                             host_surface** window);
int32_t vyr_host_window_set(vyr_host* host, host_surface* window, const char* title,
                            int32_t width, int32_t height);
int32_t vyr_host_window_event(vyr_host* host, host_surface* window, int32_t timeout_ms,
                              vyr_window_event* event);
/* Closes a window (as host_surf_close does). */
int32_t vyr_host_window_close(vyr_host* host, host_surface* window);
/* The screen's size in pixels; VYR_HOST_S_NOTAVAIL without windows on the display. */
int32_t vyr_host_screen_size(vyr_host* host, int32_t* width, int32_t* height);
/* The window system's id of a window or off-screen surface of the display (an X window or
 * pixmap id), for programs that talk to the server themselves; 0 for any other surface. */
uint64_t vyr_host_surface_id(vyr_host* host, host_surface* surface);

/* Lets the helper process that serves this host's last copy to the X clipboard serve on
 * after vyr_host_close, until another program takes the selection (what a command line
 * does before it exits, as clipboard tools do). 0 and its process id in *pid (pid may be
 * null); VYR_HOST_S_NOTAVAIL when no copy of this host is being served (the file
 * clipboard, nothing copied, or another program took the selection meanwhile). */
int32_t vyr_host_clipboard_keep(vyr_host* host, int64_t* pid);
/* The clipboard in force: "file", or "x11:NAME" (NAME the X display, "" for $DISPLAY). */
const char* vyr_host_clipboard_kind(vyr_host* host);

/* The configuration in force (strings owned by the host). */
const char* vyr_host_module_path(vyr_host* host);
const char* vyr_host_system_library(vyr_host* host);
const char* vyr_host_clipboard_file(vyr_host* host);
const char* vyr_host_display_kind(vyr_host* host);

#ifdef __cplusplus
}
#endif

#endif /* VYRHOST_H */
