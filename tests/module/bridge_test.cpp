// The bridge: a service call marks its component in use and reaches entry f of component k
// of the host's tables with the caller's arguments, and hands back the service's result.
#include "module/bridge.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/test_host.h"

namespace {

// Puts recorder functions into the test host's service tables, calls the bridge wrappers, and
// compares what arrived with what was passed. A recorder appends its component, function and
// arguments to the shared list g_calls and returns a number built from its position, so one call
// proves the route, the arguments and the result together. The list and the in-use marks are
// cleared before each call. The variadic services are checked by the text they produce instead.
struct call {
  int component, function;
  std::vector<intptr_t> args;
  bool operator==(const call&) const = default;
};
// Global because the recorders are plain functions held in a table and have no object to write to.
std::vector<call> g_calls;

template <class T>
intptr_t word(T v) {
  // The branch must be chosen at compile time: static_cast does not turn a pointer into an
  // integer, and reinterpret_cast does not convert between integer types.
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<intptr_t>(v);
  } else {
    return static_cast<intptr_t>(v);
  }
}

// A service that records where it was reached and what it was given.
template <int K, int F, class... A>
int32_t recorder(A... a) {
  g_calls.push_back({K, F, {word(a)...}});
  // Entry 130 of component 112 returns 112130, so a result from the wrong entry shows.
  return K * 1000 + F;
}

}  // namespace

TEST(Bridge, EachComponentIsReachedByItsNumbers) {
  test_host th;
  char text[] = "abc";
  const char ref[] = "REF     ";
  // Made-up addresses will do, since the recorder stores a pointer only as a number.
  auto* search = reinterpret_cast<host_cat_search*>(0x4000);
  host_catalog* found = nullptr;
  auto* stream = reinterpret_cast<host_stream*>(0x5000);
  auto* set = reinterpret_cast<ds_bindset*>(0x6000);
  img_record image{};
  struct Case {
    int k, f;
    // The cast to void* drops the signature, so the recorder's template arguments must repeat the
    // service's parameter types.
    void* service;
    std::function<int32_t()> invoke;
    std::vector<intptr_t> args;
  } cases[] = {
      {0, 331, (void*)&recorder<0, 331, char*, int32_t>, [&] { return host_upcase(text, 4); },
       {word(text), 4}},
      {39, 198, (void*)&recorder<39, 198, const char*, uint32_t>,
       [&] { return host_fileref_clear(ref, 0xC0); }, {word(ref), 0xC0}},
      {41, 39, (void*)&recorder<41, 39, uint32_t>, [] { return host_gc_end(41); }, {41}},
      {48, 37, (void*)&recorder<48, 37, host_stream*, uint32_t>,
       [&] { return host_entry_close(stream, 3); }, {word(stream), 3}},
      {112, 130,
       (void*)&recorder<112, 130, host_cat_search*, uint32_t, const char*, const char*, int32_t,
                        const char*, int32_t, const char*, int32_t, host_catalog**>,
       [&] { return host_cat_lookup(search, 9, ref, text, 3, ref, 8, ref, 2, &found); },
       {word(search), 9, word(ref), word(text), 3, word(ref), 8, word(ref), 2, word(&found)}},
      {212, 62, (void*)&recorder<212, 62, ds_bindset*>, [&] { return host_ds_bindready(set); },
       {word(set)}},
      {231, 91, (void*)&recorder<231, 91, img_record*>,
       [&] { return host_display_release(&image); }, {word(&image)}},
      {334, 7, (void*)&recorder<334, 7, img_record*>, [&] { return host_img_release(&image); },
       {word(&image)}},
  };
  for (Case& c : cases) {
    th.set(c.k, c.f, c.service);
    // Cleared after the service is installed, so the only mark left is the one made by the call.
    memset(th.in_use, 0, sizeof th.in_use);
    g_calls.clear();
    EXPECT_EQ(c.invoke(), c.k * 1000 + c.f) << c.k << "/" << c.f;
    ASSERT_EQ(g_calls.size(), 1u) << c.k << "/" << c.f;
    EXPECT_EQ(g_calls[0], (call{c.k, c.f, c.args}));
    for (int k = 0; k < HOST_COMPONENT_COUNT; ++k)
      EXPECT_EQ(th.in_use[k], k == c.k ? 1 : 0) << "component " << k;
  }
}

TEST(Bridge, VariadicServicesGetTheArgumentsAsGiven) {
  test_host th;
  memset(th.in_use, 0, sizeof th.in_use);
  // The low 32 bits of 1LL << 40 are zero, so a byte count cut to 32 bits would print as 0.
  host_log("%2z%s has %d rows of %lld bytes", "image", 7, 1LL << 40);
  EXPECT_EQ(th.log, std::vector<std::string>{"WARNING: image has 7 rows of 1099511627776 bytes"});
  EXPECT_EQ(th.in_use[39], 1);

  host_msg_args(2, "FORMAT", 7, static_cast<const char*>(nullptr), 0);
  ASSERT_EQ(th.msg_args.size(), 1u);
  EXPECT_EQ(th.msg_args[0], (std::vector<std::string>{"FORMAT", "<null>"}));
  EXPECT_EQ(th.in_use[0], 1);

  char buf[16];
  // The result counts the six characters of "ab-005" without the NUL.
  EXPECT_EQ(host_format_text(buf, sizeof buf, "%s-%03d", "ab", 5), 6);
  EXPECT_STREQ(buf, "ab-005");
}
