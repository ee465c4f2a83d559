// CUPS and librsvg, loaded on first use (see late_libraries.h).
#include "surfaces/late_libraries.h"

#include <dlfcn.h>
#include <string.h>

#include <mutex>
#include <string>

namespace {

// Opens `soname` and fills `table` from `names`, one function pointer each, in order; the
// reason of a failure is kept for every later call.
template <typename Table, size_t N>
const Table* load(const char* soname, const char* const (&names)[N], Table* table,
                  std::once_flag* once, std::string* reason, const char** why) {
  static_assert(sizeof(Table) == N * sizeof(void*), "one name for every function");
  std::call_once(*once, [&] {
    void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      *reason = dlerror();
      return;
    }
    reason->clear();
    for (size_t i = 0; i < N; ++i) {
      void* f = dlsym(lib, names[i]);
      if (!f) {
        *reason = dlerror();
        return;  // the library stays loaded: it is not unloaded while the process runs
      }
      memcpy(reinterpret_cast<char*>(table) + i * sizeof f, &f, sizeof f);
    }
  });
  if (!reason->empty()) {
    if (why) *why = reason->c_str();
    return nullptr;
  }
  return table;
}

constexpr const char* kCupsNames[] = {"cupsGetDests2", "cupsGetDest", "cupsFreeDests",
                                      "cupsPrintFile2", "cupsLastErrorString"};
constexpr const char* kSvgNames[] = {"rsvg_handle_new_from_file",
                                     "rsvg_handle_get_intrinsic_size_in_pixels",
                                     "rsvg_handle_render_document", "g_object_unref",
                                     "g_error_free"};

}  // namespace

const vh_cups_library* vh_cups(const char** why) {
  static vh_cups_library table;
  static std::once_flag once;
  static std::string reason = "not loaded";
  return load("libcups.so.2", kCupsNames, &table, &once, &reason, why);
}

const vh_svg_library* vh_svg(const char** why) {
  static vh_svg_library table;
  static std::once_flag once;
  static std::string reason = "not loaded";
  return load("librsvg-2.so.2", kSvgNames, &table, &once, &reason, why);
}
