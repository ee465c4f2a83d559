/*
 * Stands in for the host by filling its service tables with functions that record their calls in
 * the current test_host. Each service slot first gets a default that notes the service's name and
 * returns a failure value; the constructor then puts working versions over the common ones, and a
 * test can replace more through set(). The functions have no object argument and go through
 * g_current. Hosts may nest: each remembers the one before it and reattaches its tables on
 * destruction, so they must be destroyed in reverse order of creation.
 */
#include "support/test_host.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "module/bridge.h"

namespace {

test_host* g_current = nullptr;

// The value returned depends on the service's type: nothing for void, null for pointers,
// TEST_HOST_UNSCRIPTED for the rest. That lets one template serve all the generated defaults.
template <class R>
R unscripted_result(const char* name) {
  if (g_current) g_current->unscripted.push_back(name);
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return static_cast<R>(TEST_HOST_UNSCRIPTED);
  }
}

// Default entries: every service records that it was called unscripted.
#define TH_DEFAULT_X(name, c, f, ret, params, args) \
  ret th_default_##name params { return unscripted_result<ret>(#name); }
// Variadic services need their own form, because the ellipsis has to follow the unpacked parameter
// list.
#define TH_DEFAULT_V(name, c, f, ret, params, args) \
  ret th_default_##name(VYR_HOST_EXPAND params, ...) { return unscripted_result<ret>(#name); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
VYR_HOST_SERVICES(TH_DEFAULT_X)
VYR_HOST_VARIADIC_SERVICES(TH_DEFAULT_V)
#pragma GCC diagnostic pop

// Renders the severity tag at the head of a log format; returns the rest of the format.
const char* split_tag(const char* fmt, std::string& prefix) {
  // The tags are no valid printf conversions, so they must be cut off before the format reaches
  // vsnprintf. They take no argument either: "%1zbad %d" with 5 is logged as "ERROR: bad 5".
  static const struct { const char* tag; const char* text; } tags[] = {
      {"%-3z", "  "}, {"%1z", "ERROR: "}, {"%2z", "WARNING: "}, {"%3z", "NOTE: "}};
  for (auto& t : tags) {
    const size_t n = strlen(t.tag);
    if (strncmp(fmt, t.tag, n) == 0) {
      prefix = t.text;
      return fmt + n;
    }
  }
  prefix.clear();
  return fmt;
}

int32_t th_log(const char* fmt, ...) {
  std::string prefix;
  const char* body = split_tag(fmt ? fmt : "", prefix);
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, body, ap);
  va_end(ap);
  if (g_current) {
    g_current->log_formats.push_back(fmt ? fmt : "");
    g_current->log.push_back(prefix + buf);
  }
  return 0;
}

int32_t th_format(char* buffer, int32_t size, const char* fmt, ...) {
  char tmp[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
  va_end(ap);
  if (n < 0) n = 0;
  // vsnprintf returns the full length, so it is cut to the buffer here. The result gets no
  // terminating zero: "abcdef" into size 4 stores "abcd" and returns 4.
  if (n > size) n = size;
  memcpy(buffer, tmp, static_cast<size_t>(n));
  return n;
}

int32_t th_format_text(char* buffer, int32_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buffer, static_cast<size_t>(size), fmt, ap);
  va_end(ap);
  // Unlike th_format the text is terminated, which costs one byte: "abcdef" into size 4 stores
  // "abc" and returns 3.
  if (n >= size) n = size - 1;
  return n < 0 ? 0 : n;
}

int32_t th_msg_args(int32_t count, ...) {
  std::vector<std::string> texts;
  va_list ap;
  va_start(ap, count);
  for (int32_t i = 0; i < count; ++i) {
    const char* t = va_arg(ap, const char*);
    // Read even when the text is null, since arguments come in pairs and skipping one would shift
    // all that follow.
    int32_t len = va_arg(ap, int32_t);
    if (!t) {
      texts.push_back("<null>");
    } else {
      std::string s(t, static_cast<size_t>(len > 0 ? len : 0));
      while (!s.empty() && s.back() == '\0') s.pop_back();
      texts.push_back(s);
    }
  }
  va_end(ap);
  if (g_current) g_current->msg_args.push_back(texts);
  return 0;
}

int32_t th_error_signal(int32_t state) {
  if (!g_current) return 0;
  g_current->error_signals.push_back(state);
  const int32_t before = g_current->error_state;
  // State 2 clears the error instead of being stored, and the caller gets the state from before:
  // with 1 pending, signalling 2 returns 1 and leaves 0.
  if (state == 2) {
    g_current->error_state = 0;
  } else {
    g_current->error_state = state;
  }
  return before;
}

int32_t th_upcase(char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i)
    text[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
  return 0;
}

// Decimal with an optional sign, or 0x hexadecimal; the whole text must be the number.
int32_t th_text_to_number(const char* text, int32_t length, int32_t, int32_t* number,
                          int32_t* extra) {
  // The text comes with a length and need not be terminated, so it is copied before strtoll, which
  // needs the zero. Trailing blanks and zeros are padding and go first.
  std::string s(text, static_cast<size_t>(length > 0 ? length : 0));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  if (s.empty()) return 1;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(s.c_str(), &end, 0);
  // Anything left unread, or a value outside 32 bits such as 2147483648, returns 1 and leaves the
  // caller's number untouched.
  if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return 1;
  *number = static_cast<int32_t>(v);
  if (extra) *extra = 0;
  return 0;
}

// Mode 8: hexadecimal; otherwise decimal (a real number).
int32_t th_text_to_value(const char* text, int32_t length, int32_t mode, int32_t,
                         double* value) {
  std::string s(text, static_cast<size_t>(length > 0 ? length : 0));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0' || s.back() == '\n')) s.pop_back();
  if (s.empty()) return 1;
  char* end = nullptr;
  // The same digits depend on the mode: "10" is 16 in mode 8 and 10 otherwise. The hexadecimal
  // value is an integer first and is then converted to double.
  double v = mode == 8 ? static_cast<double>(strtoll(s.c_str(), &end, 16)) : strtod(s.c_str(), &end);
  if (*end != '\0') return 1;
  *value = v;
  return 0;
}

int32_t th_publish(uint32_t id, void* vector, uint32_t handle) {
  if (g_current) {
    // The ids pile up over several calls, while vector and handle keep just the latest.
    g_current->published_ids.push_back(id);
    g_current->published_vector = vector;
    g_current->published_handle = handle;
  }
  return 0;
}

int32_t th_withdraw(uint32_t id) {
  if (g_current) g_current->withdrawn_ids.push_back(id);
  return 0;
}

int32_t th_times(int32_t* snapshot) {
  if (!g_current) return 0;
  snapshot[0] = g_current->cpu_ms;
  snapshot[1] = g_current->real_ms;
  return 0;
}

img_allocator* th_global_allocator(void) { return g_current ? g_current->global.get() : nullptr; }

// The pair in the host tables: blocks come from the current test host's global allocator.
void* th_global_alloc(img_allocator*, int32_t size, uint32_t flags) {
  // The allocator passed in is ignored on purpose. It is the bare pair inside the tables, not the
  // start of a check_alloc, so the checking functions must be given the global allocator's own
  // pointer.
  return g_current->global.pair.alloc(g_current->global.get(), size, flags);
}
void th_global_free(img_allocator*, void* block, int32_t size, uint32_t flags) {
  g_current->global.pair.free(g_current->global.get(), block, size, flags);
}

img_allocator* th_pool_create(int32_t, int32_t, uint32_t) {
  // Without a pool allocator set by the test, creation fails with null. Otherwise each pool is
  // that same allocator, and destroying one only counts the call and frees no blocks.
  if (!g_current || !g_current->pool_allocator) return nullptr;
  ++g_current->pools_created;
  return g_current->pool_allocator;
}

int32_t th_pool_destroy(img_allocator*) {
  if (g_current) ++g_current->pools_destroyed;
  return 0;
}

int32_t th_display_release(img_record* image) {
  // Enough for tests without a display; display_host replaces this with a version that also drops
  // the realized form.
  if (image) image->display = 0;
  return 0;
}

}  // namespace

test_host* test_host::current() { return g_current; }

test_host::test_host() {
  components_.resize(HOST_COMPONENT_COUNT);
  component_ptrs_.assign(HOST_COMPONENT_COUNT, nullptr);
// Each table is sized by its highest function index plus one. This has to be finished before the
// component pointers are taken, as assigning again could move the storage. The later set() calls
// write in place and keep the pointers valid.
#define TH_SIZE(k, m) components_[k].assign((m) + 1, nullptr);
  VYR_HOST_COMPONENTS(TH_SIZE)
#undef TH_SIZE
#define TH_FILL(name, c, f, ...) components_[c][f] = reinterpret_cast<void*>(&th_default_##name);
  VYR_HOST_SERVICES(TH_FILL)
  VYR_HOST_VARIADIC_SERVICES(TH_FILL)
#undef TH_FILL
  for (int k = 0; k < HOST_COMPONENT_COUNT; ++k)
    component_ptrs_[k] = components_[k].empty() ? nullptr : components_[k].data();
  set(HOST_C_host_log, HOST_F_host_log, reinterpret_cast<void*>(&th_log));
  set(HOST_C_host_format, HOST_F_host_format, reinterpret_cast<void*>(&th_format));
  set(HOST_C_host_format_text, HOST_F_host_format_text, reinterpret_cast<void*>(&th_format_text));
  set(HOST_C_host_msg_args, HOST_F_host_msg_args, reinterpret_cast<void*>(&th_msg_args));
  set(HOST_C_host_error_signal, HOST_F_host_error_signal, reinterpret_cast<void*>(&th_error_signal));
  set(HOST_C_host_upcase, HOST_F_host_upcase, reinterpret_cast<void*>(&th_upcase));
  set(HOST_C_host_text_to_number, HOST_F_host_text_to_number,
      reinterpret_cast<void*>(&th_text_to_number));
  set(HOST_C_host_text_to_value, HOST_F_host_text_to_value,
      reinterpret_cast<void*>(&th_text_to_value));
  set(HOST_C_host_publish_vector, HOST_F_host_publish_vector, reinterpret_cast<void*>(&th_publish));
  set(HOST_C_host_withdraw_vector, HOST_F_host_withdraw_vector,
      reinterpret_cast<void*>(&th_withdraw));
  set(HOST_C_host_times, HOST_F_host_times, reinterpret_cast<void*>(&th_times));
  set(HOST_C_host_global_allocator, HOST_F_host_global_allocator,
      reinterpret_cast<void*>(&th_global_allocator));
  set(HOST_C_host_pool_create, HOST_F_host_pool_create, reinterpret_cast<void*>(&th_pool_create));
  set(HOST_C_host_pool_destroy, HOST_F_host_pool_destroy,
      reinterpret_cast<void*>(&th_pool_destroy));
  set(HOST_C_host_display_release, HOST_F_host_display_release,
      reinterpret_cast<void*>(&th_display_release));

  tables.components = component_ptrs_.data();
  tables.in_use = in_use;
  tables.context = 0x43545854u;
  tables.global_allocator.alloc = th_global_alloc;
  tables.global_allocator.free = th_global_free;
  task.state = &state;
  task.process_state = &process_state;
  // The outer host is saved before this one takes over, and the bridge is attached last, when
  // tables and task are filled in.
  previous_ = g_current;
  g_current = this;
  bridge_attach(&tables, TEST_HOST_MODULE_HANDLE);
}

test_host::~test_host() {
  g_current = previous_;
  // With no outer host the bridge is left with null tables.
  bridge_attach(previous_ ? &previous_->tables : nullptr, TEST_HOST_MODULE_HANDLE);
}

void test_host::set(int component, int function, void* fn) {
  // Both indices must lie within the sizes made by the constructor.
  components_[component][function] = fn;
}

std::string test_host::log_text() const {
  std::string s;
  for (auto& l : log) {
    if (!s.empty()) s += '\n';
    s += l;
  }
  return s;
}

bool test_host::logged(const std::string& fragment) const {
  // Lines are searched one at a time, with their severity prefix, so "ERROR: " can be part of a
  // fragment but text running over two entries is not found.
  for (auto& l : log)
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}
