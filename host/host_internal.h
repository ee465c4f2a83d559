// What the host's service files share: the open host, its configuration, the log, the
// message texts and the host's own statuses. Only host/*.cpp include this header.
#pragma once
#include <stdarg.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vyrhost.h"
#include "vyrimgu/host.h"

// The host's "service not available" status: a service this host does not offer.
#define HOST_S_NOTAVAIL VYR_HOST_S_NOTAVAIL

// Every service as the host defines it: vh_<service> with the service's exact signature.
// A host file that builds a service defines its vh_ function; a weak default in tables.cpp
// answers for every service not built.
extern "C" {
#define VH_DECL_X(name, c, f, ret, params, args) ret vh_##name params;
#define VH_DECL_V(name, c, f, ret, params, args) ret vh_##name(VYR_HOST_EXPAND params, ...);
VYR_HOST_SERVICES(VH_DECL_X)
VYR_HOST_VARIADIC_SERVICES(VH_DECL_V)
#undef VH_DECL_X
#undef VH_DECL_V
}

// Services are plain C functions without a host argument: they find the open host here.
// Null while no host is open.
vyr_host* vh_current();

// One directory of the library map: NAME (upper case, at most 8 characters) -> directory.
struct vh_library {
  std::string name;
  std::string dir;
};

struct vh_module;  // a loaded format, device or image module (host_module)
struct vh_stream;  // an open file, member or catalog entry (host_stream)
struct vh_dir;     // an open directory (host_dir)
struct vh_catalog; // an open catalog (host_catalog)
struct vh_search;  // the catalog search service of the tasks (host_cat_search)
struct vh_pool;    // a scratch pool (host_pool_create)
struct vh_task;    // a task block with its image state
struct vh_slabs;    // the caller's allocator's slabs of small nodes (host/memory)
struct vh_displays; // the display and what it holds for the tasks (host/display)

// The caller's allocator: the pair first, then its host (for the live counts).
struct vh_allocator {
  img_allocator pair;
  vyr_host* host;
};

struct vyr_host {
  // Configuration, copied at open (environment already applied).
  std::string module_path;  // colon-separated directories
  std::string libraries;    // the library map text as given
  std::vector<vh_library> library_map;
  std::string system_library;
  bool system_library_writable = false;  // catalogs of VYRHELP may be opened for writing
  std::string display;
  std::string clipboard_file;
  // The X clipboard: true when the CLIPBOARD selection of the X server clipboard_display
  // ("" for $DISPLAY) is the clipboard; "file" or "x11:NAME" in clipboard_kind.
  bool clipboard_x11 = false;
  std::string clipboard_display;
  std::string clipboard_kind;
  uint32_t options = 0;

  // Log sink and level; guarded by log_mutex.
  std::mutex log_mutex;
  vyr_log_sink_fn log_sink = nullptr;
  void* log_user = nullptr;
  std::atomic<int32_t> log_level{VYR_LOG_NOTE};

  // The host tables handed to every module.
  host_tables tables{};
  std::vector<std::vector<void*>> component_entries;
  std::vector<void* const*> components;
  uint8_t in_use[HOST_COMPONENT_COUNT] = {};

  // Published interface vectors: id -> (vector, module handle).
  std::mutex vector_mutex;
  std::map<uint32_t, std::pair<void*, uint32_t>> vectors;

  // The image module.
  void* module_dl = nullptr;
  uint32_t module_handle = 0;

  // Loads of each format or device module's shared object (dlopen handle -> loads not yet
  // unloaded). The module is attached at its first load only, with load_mutex held over the
  // load, so no thread is inside a module while its tables and vector words are written.
  std::mutex load_mutex;
  std::map<void*, int> module_loads;

  // Loaded format and device modules, live pools, tasks.
  std::mutex objects_mutex;
  std::set<vh_module*> modules;
  std::set<vh_pool*> pools;
  std::set<vh_task*> tasks;

  // File references: upper-case name -> path; temporary names count up from here.
  std::mutex ref_mutex;
  std::map<std::string, std::string> filerefs;
  uint32_t temp_ref_counter = 0;

  // Open streams by handle word, open directories and catalogs; the catalog search.
  std::mutex place_mutex;
  std::map<uint32_t, vh_stream*> streams;
  uint32_t next_stream_handle = 1;
  std::set<vh_dir*> dirs;
  std::set<vh_catalog*> catalogs;
  vh_search* search = nullptr;

  // Options (host_option_get / host_option_set), by option number.
  std::mutex option_mutex;
  std::map<uint32_t, std::string> option_values;

  // The caller's allocator (vyr_host_allocator): counts of live blocks and bytes.
  vh_allocator allocator{};
  std::atomic<int64_t> live_blocks{0};
  std::atomic<int64_t> live_bytes{0};
  vh_slabs* slabs = nullptr;
  // The memory ceiling: bytes the allocators of the host (the caller's, the global one and
  // the pools) may hold at once, and what they hold now.
  int64_t memory_limit = 0;
  std::atomic<int64_t> held_bytes{0};

  // The process-wide image state shared by every task, and the host's own task.
  img_state process_state{};
  vh_task* main_task = nullptr;

  // The display of the display setting, the tasks' surfaces on it and the realized images.
  vh_displays* displays = nullptr;

  // The process's file creation mask, for files made through temporary files.
  mode_t umask = 022;

  // Monotonic time of open: real milliseconds count from here.
  int64_t start_ns = 0;
};

// --- memory ----------------------------------------------------------------------------

// The default ceiling: half the memory the process may use, within 256 MiB and 16 GiB.
int64_t vh_default_memory_limit();
// A size as VYR_MAX_MEMORY gives it: a number of bytes with an optional K, M, G or T (powers
// of 1024, "MiB" and "MB" read alike); 0 when the text is not such a size.
int64_t vh_parse_size(const char* text);

// --- configuration -----------------------------------------------------------------------
// The directory of library `name` (8 characters, blank-padded or NUL-terminated) from the
// library map; false when the map does not name it. The system library VYRHELP defaults to
// the configured system library directory.
bool vh_library_dir(const vyr_host* host, const char* name, size_t length, std::string& dir);

// --- places: file references, streams, directories, catalogs ----------------------------------
// "NAME=value;NAME2=value2": names upper-cased and trimmed, empty pieces skipped; names of
// more than `max_name` characters dropped.
std::vector<vh_library> vh_parse_name_map(const std::string& text, size_t max_name);
// The path of file reference `ref8` (8 characters, blank-padded or NUL-terminated).
bool vh_fileref_path(vyr_host* host, const char* ref8, std::string& path);
// A place could not be used: `subject` (the path or name) becomes the message argument
// that the status's text cites, and `why` the last error of the thread.
void vh_place_failed(const std::string& subject, const std::string& why);
// A host status for an errno value of a failed open, read or write.
int32_t vh_errno_status(int err);
// Closes every stream, directory and catalog still open and drops the search service.
void vh_places_close_all(vyr_host* host);
// Makes the catalog search service from the configured list (null when the list is empty).
void vh_search_create(vyr_host* host, const std::string& list);
host_cat_search* vh_search_service(vyr_host* host);

// --- log -----------------------------------------------------------------------------------
// Hands one rendered line (tag text included, no newline) to the sink, filtered by level.
void vh_log_line(vyr_host* host, int32_t severity, const char* text);
// Error lines this thread has logged so far (shown or not).
uint64_t vh_error_lines();
// Errors this thread has signalled so far (host_error_signal with 1).
uint64_t vh_error_signals();
// Logs a line built from a printf format with a severity of VYR_LOG_*.
void vh_logf(int32_t severity, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a string (no tag handling).
std::string vh_vformat(const char* fmt, va_list ap);

// The last host-side failure of this thread, in words (vyr_host_last_error).
void vh_set_last_error(const std::string& text);
// Sets the last error and logs it as an error line.
void vh_fail(const std::string& text);

// --- message arguments and texts -------------------------------------------------------------
// The texts of the last host_msg_args call on this thread.
const std::vector<std::string>& vh_msg_args();
void vh_set_msg_args(std::vector<std::string> texts);
void vh_clear_msg_args();

// One message text: `text` cites the message arguments as %1 and %2 ("%%" a percent sign);
// `plain` is used when the arguments it cites were not given.
struct vh_message {
  int32_t code;
  int32_t severity;  // VYR_LOG_ERROR, VYR_LOG_WARNING, VYR_LOG_NOTE
  const char* text;
  const char* plain;
};
// Other host files add the texts of their own statuses:
//   static const vh_message kMine[] = {...};
//   static vh_message_registrar reg(kMine, sizeof kMine / sizeof kMine[0]);
struct vh_message_registrar {
  vh_message_registrar(const vh_message* table, size_t count);
};
// The message for a code, or null when the host has none.
const vh_message* vh_message_find(int32_t code);
// Renders the message of `code` citing `args`; unknown codes get a text that says so.
std::string vh_status_text(int32_t code, const std::vector<std::string>& args,
                           int32_t* severity);

// --- tasks ---------------------------------------------------------------------------------
vh_task* vh_task_create(vyr_host* host);
void vh_task_destroy(vyr_host* host, vh_task* task);
// Frees a format registry built by the module from the global allocator.
void vh_registry_free(vyr_host* host, fmt_registry* registry);

// --- display -------------------------------------------------------------------------------
// Opens the display of host->display ("none": no display); VYR_HOST_E_BADDISPLAY and why.
int32_t vh_display_open(vyr_host* host, std::string* why);
// Drops the display and everything it holds (after the tasks are gone).
void vh_display_close(vyr_host* host);
// Gives a task the display information and its surface on the display (nothing to do
// without a display); false when out of memory. Detach drops the task's realized images.
bool vh_display_task_attach(vyr_host* host, host_task* task);
void vh_display_task_detach(vyr_host* host, host_task* task);
// The X clipboard (surfaces/x_clipboard.cpp): which clipboard the configuration chooses
// (false and why when the kind is not one); a copy of PNG bytes (and the pixels, for the
// other targets) served from a helper process; a paste into `image`; ending the helper at
// close unless it was kept.
bool vh_clipboard_choose(vyr_host* host, const char* kind, bool file_named, std::string* why);
int32_t vh_xclip_copy(vyr_host* host, const std::string& png, const std::vector<uint32_t>& argb,
                      int32_t width, int32_t height);
int32_t vh_xclip_paste(vyr_host* host, img_record* image);
void vh_xclip_close();
// Drops every drawing surface, graphics context, print job and host-owned image block still
// open (host/surfaces), when the host closes.
void vh_drawing_close_all();

// --- modules and pools ---------------------------------------------------------------------
// The file of a module name: "VYRIGPNG" -> "vyrigpng.so"; false for names that cannot be a
// file name (empty, over 8 characters, or holding other than letters, digits, _ $ # @ -).
bool vh_module_file_name(const char* name, size_t length, std::string& file);
// Looks for `file` in the directories of the module path; false when none holds it.
bool vh_module_find(const std::string& path, const std::string& file, std::string& found);
void vh_modules_unload_all(vyr_host* host);
void vh_pools_destroy_all(vyr_host* host);

// --- memory --------------------------------------------------------------------------------
void vh_allocator_init(vyr_host* host);
// Frees the slabs of small nodes (blocks still out with them) at the host's close.
void vh_slabs_destroy(vyr_host* host);
void vh_global_allocator_init(host_tables* tables);

// --- time ----------------------------------------------------------------------------------
int64_t vh_monotonic_ns();

// --- tables --------------------------------------------------------------------------------
// Fills host->tables with an entry for every service (vh_<service>).
void vh_tables_build(vyr_host* host);
