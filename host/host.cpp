// Opening and closing the host: configuration, loading the image module the way the
// module expects to be started (mcn_main, information block, descriptor, module_init, the
// published vector), and shutting it down again (slot 0, unload).
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "host_internal.h"

namespace {

// Keeps at most one open host per process and carries it from configuration to teardown.
// vyr_host_open fills the host from the caller's settings and the defaults, publishes it in g_host
// so that services can find it through vh_current, prepares the services, and only then loads and
// starts the image module. A step that fails after publication goes through fail_open, which
// undoes the work and returns the status. vyr_host_close lets the module terminate while its
// services still exist, then takes the host apart. Both teardown paths share release_objects, and
// open and close exclude each other through g_open_mutex.
std::atomic<vyr_host*> g_host{nullptr};
std::mutex g_open_mutex;

constexpr uint32_t kImageModuleHandle = 1;  // handles of format modules count up from 2
constexpr const char kImageModuleFile[] = "libvyrimgu.so";

bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when this library runs from the build tree (then the build tree's module directory
// and the source tree's system library are the defaults).
bool running_from_build_tree() {
  // dladdr on this function's own address yields the path of the binary that contains it. Both
  // directories then go through realpath, so symbolic links and relative paths do not spoil the
  // comparison; a directory that cannot be resolved counts as no match.
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&running_from_build_tree), &info) || !info.dli_fname)
    return false;
  std::string self = info.dli_fname;
  const size_t slash = self.rfind('/');
  std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  char* real = realpath(dir.c_str(), nullptr);
  char* build = realpath(VYR_HOST_BUILD_DIR, nullptr);
  const bool same = real && build && strcmp(real, build) == 0;
  free(real);
  free(build);
  return same;
}

// The path is worked out once and kept in a static string, so the returned pointer stays valid and
// later changes of XDG_RUNTIME_DIR have no effect.
const char* default_clipboard() {
  static std::string path;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* rt = getenv("XDG_RUNTIME_DIR");
    if (rt && *rt && is_dir(rt))
      path = std::string(rt) + "/vyrimg-clipboard";
    else
      path = "/tmp/vyrimg-" + std::to_string(getuid()) + "/clipboard";
  });
  return path.c_str();
}

// Accepts a level name in any letter case or a single digit from 0 to 3. Anything else, such as
// "4" or "10", gives the fallback, as does null or empty text.
int32_t parse_level(const char* s, int32_t fallback) {
  if (!s || !*s) return fallback;
  static const struct { const char* name; int32_t level; } names[] = {
      {"none", VYR_LOG_NONE}, {"quiet", VYR_LOG_NONE}, {"error", VYR_LOG_ERROR},
      {"warning", VYR_LOG_WARNING}, {"note", VYR_LOG_NOTE}, {"all", VYR_LOG_NOTE}};
  for (auto& n : names)
    if (strcasecmp(s, n.name) == 0) return n.level;
  if (s[0] >= '0' && s[0] <= '3' && s[1] == '\0') return s[0] - '0';
  return fallback;
}

// A variable set to the empty string counts as unset. The result may point into the environment
// itself, so it must be used or copied before the environment changes.
const char* env(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v && *v ? v : fallback;
}

// Drops everything a half-made or closing host holds, except the module itself.
void release_objects(vyr_host* host) {
  vh_xclip_close();
  vh_places_close_all(host);
  vh_modules_unload_all(host);
  vh_pools_destroy_all(host);
  if (host->process_state.registry) {
    vh_registry_free(host, host->process_state.registry);
    host->process_state.registry = nullptr;
  }
  // The loop runs over a copy, so destroying a task may change host->tasks without invalidating
  // the iteration.
  std::vector<vh_task*> tasks(host->tasks.begin(), host->tasks.end());
  for (vh_task* t : tasks) vh_task_destroy(host, t);
  host->main_task = nullptr;
  vh_drawing_close_all();
  // The display goes after the tasks, because their surfaces and realized images live on it.
  vh_display_close(host);
}

int32_t fail_open(vyr_host* host, int32_t status, const std::string& why) {
  vh_set_last_error(why);
  if (host->module_dl) dlclose(host->module_dl);
  host->module_dl = nullptr;
  release_objects(host);
  g_host.store(nullptr);
  vh_slabs_destroy(host);
  delete host;
  return status;
}

}  // namespace

vyr_host* vh_current() { return g_host.load(std::memory_order_acquire); }

std::vector<vh_library> vh_parse_name_map(const std::string& text, size_t max_name) {
  std::vector<vh_library> map;
  size_t pos = 0;
  // The bound is inclusive, and end + 1 moves past it on the last piece. For "A=/x;" (size 5) the
  // first piece ends at 4, the second is empty at 5 and is skipped, and pos becomes 6, which ends
  // the loop.
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(pos, end - pos);
    const size_t eq = piece.find('=');
    // A piece without '=' or with nothing before it is dropped silently. Only the first '='
    // splits, so a directory may itself contain that character.
    if (eq != std::string::npos && eq > 0) {
      vh_library lib;
      lib.name = piece.substr(0, eq);
      while (!lib.name.empty() && lib.name.back() == ' ') lib.name.pop_back();
      while (!lib.name.empty() && lib.name.front() == ' ') lib.name.erase(0, 1);
      for (char& c : lib.name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      // Unlike the name, the directory is taken exactly as written: blanks and letter case are
      // kept.
      lib.dir = piece.substr(eq + 1);
      if (!lib.name.empty() && lib.name.size() <= max_name && !lib.dir.empty())
        map.push_back(lib);
    }
    pos = end + 1;
  }
  return map;
}

bool vh_library_dir(const vyr_host* host, const char* name, size_t length, std::string& dir) {
  if (!host || !name) return false;
  std::string n;
  for (size_t i = 0; i < length && name[i] != '\0'; ++i) n.push_back(name[i]);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  for (char& c : n) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (n.empty()) return false;
  // The first match wins, so of two map entries with the same name the earlier one counts. The map
  // is searched before the VYRHELP default below, which lets it override the system library.
  for (const vh_library& lib : host->library_map)
    if (lib.name == n) {
      dir = lib.dir;
      return true;
    }
  if (n == "VYRHELP" && !host->system_library.empty()) {
    dir = host->system_library;
    return true;
  }
  return false;
}

extern "C" {

void vyr_host_config_default(vyr_host_config* config) {
  if (!config) return;
  memset(config, 0, sizeof *config);
  const bool build = running_from_build_tree();
  config->module_path = env("VYR_MODULE_PATH", build ? VYR_MODULE_DIR : VYR_INSTALL_MODULE_DIR);
  config->libraries = env("VYR_LIBRARIES", "");
  config->system_library = env("VYR_SYSLIB", build ? VYR_SOURCE_SYSLIB : VYR_INSTALL_SYSLIB);
  config->display = env("VYR_DISPLAY", "none");
  // The null fallback matters: it lets vyr_host_open tell a clipboard file someone named from the
  // default path.
  config->clipboard_file = env("VYR_CLIPBOARD", nullptr);
  config->clipboard = env("VYR_CLIPBOARD_KIND", nullptr);
  config->log_sink = nullptr;
  config->log_user = nullptr;
  const char* opts = getenv("VYR_OPTIONS");
  // Base 0 lets the number be decimal, hexadecimal or octal: "16", "0x10" and "020" all give 16.
  // Text that does not start with a number gives 0.
  config->options = opts && *opts ? static_cast<uint32_t>(strtoul(opts, nullptr, 0)) : 0;
  config->log_level = parse_level(getenv("VYR_LOG_LEVEL"), VYR_LOG_NOTE);
  config->filerefs = env("VYR_FILEREFS", "");
  config->catalog_search = env("VYR_CATSEARCH", "");
  config->system_library_writable = 0;
  config->max_memory = vh_parse_size(getenv("VYR_MAX_MEMORY"));
}

int32_t vyr_host_open(const vyr_host_config* config, vyr_host** out) {
  if (!out) {
    vh_set_last_error("vyr_host_open: no place for the host");
    return VYR_HOST_E_BADARG;
  }
  *out = nullptr;
  // Held until open returns, so the check for an open host and the later publication act as one
  // step for competing callers.
  std::lock_guard<std::mutex> lock(g_open_mutex);
  if (g_host.load()) {
    vh_set_last_error("a host is already open in this process (the image module serves one)");
    return VYR_HOST_E_BUSY;
  }
  vyr_host_config dflt;
  vyr_host_config_default(&dflt);
  // The defaults are built even when a config is given, because its null strings fall back to them
  // field by field.
  const vyr_host_config& c = config ? *config : dflt;

  vyr_host* host = new (std::nothrow) vyr_host;
  if (!host) {
    vh_set_last_error("out of memory opening the host");
    return VYR_HOST_E_NOMEM;
  }
  host->module_path = c.module_path ? c.module_path : dflt.module_path;
  host->libraries = c.libraries ? c.libraries : dflt.libraries;
  host->library_map = vh_parse_name_map(host->libraries, 8);
  host->system_library = c.system_library ? c.system_library : dflt.system_library;
  host->system_library_writable = c.system_library_writable != 0;
  host->display = c.display ? c.display : dflt.display;
  const char* clip_file = c.clipboard_file ? c.clipboard_file : dflt.clipboard_file;
  host->clipboard_file = clip_file && *clip_file ? clip_file : default_clipboard();
  host->options = c.options;
  host->log_sink = c.log_sink;
  host->log_user = c.log_user;
  host->log_level = c.log_level >= VYR_LOG_NONE && c.log_level <= VYR_LOG_NOTE ? c.log_level
                                                                              : VYR_LOG_NOTE;
  host->memory_limit = c.max_memory > 0 ? c.max_memory : vh_default_memory_limit();
  host->start_ns = vh_monotonic_ns();
  // The mask can only be read by setting it, so 022 goes in and the old value is put back at once.
  host->umask = ::umask(022);
  ::umask(host->umask);
  // The services, and the host's own log lines, find this host from here on.
  g_host.store(host, std::memory_order_release);
  // Reported only now because vh_logf needs a published host. The shift by 20 turns bytes into
  // MiB: 268435456 is shown as 256.
  if (c.max_memory <= 0) {
    const char* given = getenv("VYR_MAX_MEMORY");
    if (given && *given && vh_parse_size(given) == 0)
      vh_logf(VYR_LOG_WARNING,
              "VYR_MAX_MEMORY=\"%s\" is not a size (bytes, or a number with K, M, G or T); the "
              "default ceiling of %lld MiB is kept",
              given, static_cast<long long>(host->memory_limit >> 20));
  }
  // The parser limits names to 8 characters, but vyr_host_fileref_set decides which are valid. A
  // bad name costs a warning, not the open.
  for (const vh_library& ref : vh_parse_name_map(c.filerefs ? c.filerefs : "", 8))
    if (vyr_host_fileref_set(host, ref.name.c_str(), ref.dir.c_str()) != 0)
      vh_logf(VYR_LOG_WARNING, "the file reference name \"%s\" is not usable; ignored",
              ref.name.c_str());
  vh_search_create(host, c.catalog_search ? c.catalog_search : "");
  vh_tables_build(host);
  vh_allocator_init(host);
  std::string clip_why;
  // The third argument says whether a file was named by the caller or the environment; the
  // built-in default path does not count, since a named file steers the automatic choice.
  if (!vh_clipboard_choose(host, c.clipboard ? c.clipboard : dflt.clipboard,
                           clip_file && *clip_file, &clip_why))
    return fail_open(host, VYR_HOST_E_BADARG, clip_why);
  std::string display_why;
  if (const int32_t rc = vh_display_open(host, &display_why); rc != 0)
    return fail_open(host, rc, display_why);
  // The display must already be open here, since a task gets its display information and surface
  // from it.
  host->main_task = vh_task_create(host);
  if (!host->main_task) return fail_open(host, VYR_HOST_E_NOMEM, "out of memory opening the host");


  std::string file;
  if (!vh_module_find(host->module_path, kImageModuleFile, file))
    return fail_open(host, VYR_HOST_E_NOMODULE,
                     std::string("the image module ") + kImageModuleFile +
                         " is not in the module path \"" + host->module_path + "\"");
  // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL keeps
  // the module's symbols from serving libraries loaded afterwards.
  host->module_dl = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!host->module_dl) {
    const char* e = dlerror();
    return fail_open(host, VYR_HOST_E_BADMODULE,
                     "cannot load the image module " + file + ": " + (e ? e : "unknown error"));
  }
  auto entry = reinterpret_cast<const module_info* (*)(const void*, uint32_t)>(
      dlsym(host->module_dl, "mcn_main"));
  if (!entry)
    return fail_open(host, VYR_HOST_E_BADMODULE, file + " has no entry point mcn_main");
  host->module_handle = kImageModuleHandle;
  // The module receives the address of the tables inside the host, so the host object has to
  // outlive the loaded module.
  const module_info* info = entry(&host->tables, host->module_handle);
  // The length leaves out the terminating NUL, so the title only has to begin with the expected
  // text.
  if (!info || info->magic != MODULE_INFO_MAGIC ||
      strncmp(info->title, MODULE_INFO_TITLE, sizeof(MODULE_INFO_TITLE) - 1) != 0)
    return fail_open(host, VYR_HOST_E_BADMODULE,
                     file + " did not return a module information block");
  const module_descriptor* desc = info->descriptors ? info->descriptors[0] : nullptr;
  if (!desc || !desc->init)
    return fail_open(host, VYR_HOST_E_BADMODULE, file + " names no initialisation routine");
  // The module may call host services from here, which is why tables, allocator and main task come
  // first. Its nonzero status becomes the result of open unchanged.
  const int32_t rc = desc->init();
  if (rc != 0) {
    std::string why = "the image module's initialisation failed: " + vh_status_text(rc, {}, nullptr);
    return fail_open(host, rc, why);
  }
  // A zero status from init is not enough: the host is handed out only if the vector was really
  // published.
  if (!vyr_host_vector(host))
    return fail_open(host, VYR_HOST_E_INIT,
                     "the image module did not publish its operation vector");
  *out = host;
  return 0;
}

void vyr_host_close(vyr_host* host) {
  if (!host) return;
  std::lock_guard<std::mutex> lock(g_open_mutex);
  // Termination runs first, while the services, tasks and allocators the module may use are still
  // there. The lookup is repeated afterwards to see whether the vector was withdrawn.
  if (img_vector* v = vyr_host_vector(host)) {
    auto term = reinterpret_cast<igterm_fn>(v->slot[IMG_SLOT_IGTERM]);
    if (term) term();
  }
  if (vyr_host_vector(host))
    vh_logf(VYR_LOG_WARNING, "the image module did not withdraw its operation vector");
  {
    // Entries left over are dropped before their modules are unloaded. The inner block releases
    // the lock before the host that owns the mutex is deleted.
    std::lock_guard<std::mutex> vl(host->vector_mutex);
    host->vectors.clear();
  }
  release_objects(host);
  if (host->module_dl) dlclose(host->module_dl);
  host->module_dl = nullptr;
  // From here vh_current returns null. The slabs are destroyed last because that call still needs
  // the host object.
  g_host.store(nullptr, std::memory_order_release);
  vh_slabs_destroy(host);
  delete host;
}

// Null before the module publishes its vector and after it withdraws it. The lock covers only the
// lookup, so callers must not use the pointer once the host is closing.
img_vector* vyr_host_vector(vyr_host* host) {
  if (!host) return nullptr;
  std::lock_guard<std::mutex> lock(host->vector_mutex);
  auto it = host->vectors.find(IMG_VECTOR_ID);
  return it == host->vectors.end() ? nullptr : static_cast<img_vector*>(it->second.first);
}

const host_tables* vyr_host_tables(vyr_host* host) { return host ? &host->tables : nullptr; }

int32_t vyr_host_module_version(vyr_host* host, version_record* out) {
  if (!host || !out) return VYR_HOST_E_BADARG;
  if (!host->module_dl) return VYR_HOST_E_NOMODULE;
  // The entry is looked up on each call and returns nothing itself, so once it is found the result
  // is 0.
  auto fn = reinterpret_cast<void (*)(void*)>(dlsym(host->module_dl, "tkvercn1"));
  if (!fn) {
    vh_set_last_error("the image module has no version entry tkvercn1");
    return VYR_HOST_E_BADMODULE;
  }
  fn(out);
  return 0;
}

// This and the accessors below return text owned by the host, valid until it is closed; a null
// host gives an empty string.
const char* vyr_host_module_path(vyr_host* host) { return host ? host->module_path.c_str() : ""; }
const char* vyr_host_system_library(vyr_host* host) {
  return host ? host->system_library.c_str() : "";
}
const char* vyr_host_clipboard_file(vyr_host* host) {
  return host ? host->clipboard_file.c_str() : "";
}
const char* vyr_host_clipboard_kind(vyr_host* host) {
  return host ? host->clipboard_kind.c_str() : "";
}
const char* vyr_host_display_kind(vyr_host* host) { return host ? host->display.c_str() : ""; }

}  // extern "C"
