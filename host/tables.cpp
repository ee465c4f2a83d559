// The host tables: one entry per service, vh_<service>, in its component's table.
//
// Every service has a weak default here that logs "<service> is not available in this
// host" and answers HOST_S_NOTAVAIL (a null pointer for services that return one). A host
// file that builds a service defines vh_<service> with the service's exact signature; being
// strong, that definition replaces the default when the library is linked.
#include <type_traits>

#include "host_internal.h"

namespace {

template <class R>
R not_available(const char* name) {
  vh_fail(std::string(name) + " is not available in this host");
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return static_cast<R>(HOST_S_NOTAVAIL);
  }
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define VH_WEAK_X(name, c, f, ret, params, args) \
  extern "C" __attribute__((weak)) ret vh_##name params { return not_available<ret>(#name); }
#define VH_WEAK_V(name, c, f, ret, params, args)                                        \
  extern "C" __attribute__((weak)) ret vh_##name(VYR_HOST_EXPAND params, ...) {         \
    return not_available<ret>(#name);                                                   \
  }
VYR_HOST_SERVICES(VH_WEAK_X)
VYR_HOST_VARIADIC_SERVICES(VH_WEAK_V)
#undef VH_WEAK_X
#undef VH_WEAK_V
#pragma GCC diagnostic pop

// Component 1, function 2: the runtime library's arithmetic error handling. Arithmetic
// faults are not trapped on this platform, so there is nothing to set up.
extern "C" int32_t vh_runtime_arith(void) { return 0; }

namespace {

// Each service's entry, checked against its typedef so a strong definition with another
// signature fails to build instead of being called wrongly.
#define VH_CHECK(name, ...) static_assert(std::is_same_v<decltype(&vh_##name), name##_fn>, #name);
VYR_HOST_SERVICES(VH_CHECK)
VYR_HOST_VARIADIC_SERVICES(VH_CHECK)
#undef VH_CHECK

// A 256-byte upper-case table for modules that translate byte by byte.
struct upcase_table {
  uint8_t t[256];
  constexpr upcase_table() : t() {
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
  }
};
constexpr upcase_table kUpcase;

}  // namespace

void vh_tables_build(vyr_host* host) {
  host->component_entries.assign(HOST_COMPONENT_COUNT, {});
#define VH_SIZE(k, m) host->component_entries[k].assign((m) + 1, nullptr);
  VYR_HOST_COMPONENTS(VH_SIZE)
#undef VH_SIZE
#define VH_FILL(name, c, f, ...) \
  host->component_entries[c][f] = reinterpret_cast<void*>(&vh_##name);
  VYR_HOST_SERVICES(VH_FILL)
  VYR_HOST_VARIADIC_SERVICES(VH_FILL)
#undef VH_FILL
  host->component_entries[HOST_C_RUNTIME][HOST_F_RUNTIME_ARITH] =
      reinterpret_cast<void*>(&vh_runtime_arith);

  host->components.assign(HOST_COMPONENT_COUNT, nullptr);
  for (int k = 0; k < HOST_COMPONENT_COUNT; ++k)
    if (!host->component_entries[k].empty()) host->components[k] = host->component_entries[k].data();

  host->tables.components = host->components.data();
  host->tables.in_use = host->in_use;
  host->tables.context = 0x56595254u;  // "VYRT": the host has a single context
  vh_global_allocator_init(&host->tables);
  host->tables.upcase_table = kUpcase.t;
}
