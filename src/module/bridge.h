// The bridge to the host's services. Every service is a numbered entry of a numbered
// component table; a call marks the component in use and jumps to the entry with the
// caller's arguments untouched. The wrappers are generated from the host service list, so
// the module calls host_log(...), host_file_open(...) as plain functions.
#pragma once
#include <stdint.h>

#include "vyrimgu/host.h"

// Module-wide state, written once by mcn_main.
void bridge_attach(const host_tables* tables, uint32_t module_handle);
const host_tables* bridge_tables(void);
uint32_t bridge_module_handle(void);
// The host's context word for the current task.
uint32_t bridge_context(void);

template <class Fn>
inline Fn bridge_entry(int component, int function) {
  const host_tables* t = bridge_tables();
  // Several threads may mark the same component at once: a relaxed atomic store.
  __atomic_store_n(&t->in_use[component], static_cast<uint8_t>(1), __ATOMIC_RELAXED);
  return reinterpret_cast<Fn>(t->components[component][function]);
}

#define VYR_BRIDGE_WRAPPER(name, k, f, ret, params, args) \
  inline ret name params { return bridge_entry<name##_fn>(k, f) args; }
VYR_HOST_SERVICES(VYR_BRIDGE_WRAPPER)
#undef VYR_BRIDGE_WRAPPER

// Variadic services: the fixed arguments and whatever follows go through as given.
#define VYR_BRIDGE_VARIADIC(name, k, f, ret, params, args)             \
  template <class... Rest>                                             \
  inline ret name(VYR_UNPAREN params, Rest... rest) {                  \
    return bridge_entry<name##_fn>(k, f)(VYR_UNPAREN args, rest...);   \
  }
#define VYR_UNPAREN(...) __VA_ARGS__
VYR_HOST_VARIADIC_SERVICES(VYR_BRIDGE_VARIADIC)
#undef VYR_BRIDGE_VARIADIC
