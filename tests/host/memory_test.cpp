// The global allocator, the embedder's allocator, scratch pools, options, times and tasks.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>
#include <string>

#include "host/host_fixture.h"

TEST_F(HostTest, AllocatorsGiveZeroedBlocksAndCountTheCallersOwn) {
  img_allocator* g = HOST_SERVICE(host_global_allocator)();
  ASSERT_EQ(g, &vyr_host_tables(host)->global_allocator);
  auto* p = static_cast<uint8_t*>(g->alloc(g, 100, 0x2002));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  g->free(g, p, 0, 4);

  img_allocator* a = vyr_host_allocator(host);
  int64_t blocks = -1, bytes = -1;
  auto* q = static_cast<uint8_t*>(a->alloc(a, 64, 0x2004));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[63], 0);
  vyr_host_allocator_stats(host, &blocks, &bytes);
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(bytes, 64);
  a->free(a, q, 32, 0);  // the wrong size is reported, the block still given back
  EXPECT_TRUE(log.contains("a block of 64 bytes was freed with the size 32"));
  vyr_host_allocator_stats(host, &blocks, &bytes);
  EXPECT_EQ(blocks, 0);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(a->alloc(a, -1, 0), nullptr);
}

TEST_F(HostTest, PoolsServeZeroedBlocksUntilDestroyed) {
  img_allocator* pool = HOST_SERVICE(host_pool_create)(1000, 4096, 0);
  ASSERT_NE(pool, nullptr);
  std::vector<uint8_t*> blocks;
  for (int32_t size : {10, 1000, 5000, 0, 100000}) {
    auto* b = static_cast<uint8_t*>(pool->alloc(pool, size, 0));
    ASSERT_NE(b, nullptr) << size;
    for (int32_t i = 0; i < size; ++i) ASSERT_EQ(b[i], 0) << size;
    memset(b, 0xFF, static_cast<size_t>(size));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    for (uint8_t* other : blocks) EXPECT_NE(other, b);
    blocks.push_back(b);
  }
  pool->free(pool, blocks[0], 10, 0);
  EXPECT_EQ(HOST_SERVICE(host_pool_destroy)(pool), 0);
  EXPECT_EQ(HOST_SERVICE(host_pool_destroy)(pool), VYR_HOST_E_BADARG);
  HOST_SERVICE(host_pool_create)(0, 0, 0);  // left for the host's close
}

TEST_F(HostTest, OptionsKeepTheirTextsAndReportTheirLength) {
  auto get = HOST_SERVICE(host_option_get);
  auto set = HOST_SERVICE(host_option_set);
  char buf[OPT_PAPER_SIZE_LEN];
  int32_t length = -1;
  ASSERT_EQ(get(0, OPT_PAPER_SIZE, buf, sizeof buf, &length, 0), 0);
  EXPECT_STREQ(buf, "(  21.00cm   29.70cm)");
  EXPECT_EQ(length, 21);
  ASSERT_EQ(set(0, OPT_PRINT_PATH, 0, 0, OPT_SET_TEXT, "( PDF OUTREF )", 14, 0), 0);
  ASSERT_EQ(get(0, OPT_PRINT_PATH, buf, sizeof buf, &length, 0), 0);
  EXPECT_STREQ(buf, "( PDF OUTREF )");
  char small[5];
  EXPECT_EQ(get(0, OPT_PRINT_PATH, small, sizeof small, &length, 0), VYR_HOST_E_TRUNCATED);
  EXPECT_EQ(std::string(small, 5), "( PDF");
  EXPECT_EQ(length, 14);
  EXPECT_EQ(get(0, 0x4242, buf, sizeof buf, &length, 0), VYR_HOST_E_NOOPTION);
  EXPECT_EQ(get(1, OPT_PAPER_SIZE, buf, sizeof buf, &length, 0), VYR_HOST_E_BADARG);
  EXPECT_EQ(set(0, OPT_PRINT_PATH, 0, 0, OPT_SET_TEXT, nullptr, 3, 0), VYR_HOST_E_BADARG);
  ASSERT_EQ(vyr_host_option_get(host, OPT_PRINT_PATH, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "( PDF OUTREF )");  // the value set before the refusal
}

TEST_F(HostTest, TimesCountCpuAndRealMilliseconds) {
  int32_t a[HOST_TIME_WORDS], b[HOST_TIME_WORDS];
  ASSERT_EQ(HOST_SERVICE(host_times)(a), 0);
  volatile double x = 0;
  for (int i = 0; i < 20000000; ++i) x = x + i * 0.5;
  ASSERT_EQ(HOST_SERVICE(host_times)(b), 0);
  EXPECT_GE(b[0], a[0]);
  EXPECT_GE(b[1], a[1]);
  EXPECT_GT(b[0] + b[1], a[0] + a[1]);  // a busy loop takes some time on one clock
  EXPECT_EQ(b[6], 0);
  EXPECT_EQ(HOST_SERVICE(host_times)(nullptr), VYR_HOST_E_BADARG);
}

TEST_F(HostTest, TasksHaveTheirOwnStateAndShareTheProcessState) {
  host_task* main_task = vyr_host_task(host);
  host_task* t = vyr_host_task_new(host);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t->state, main_task->state);
  EXPECT_EQ(t->process_state, main_task->process_state);
  EXPECT_EQ(t->display, nullptr);
  EXPECT_EQ(t->disp_allocator, vyr_host_allocator(host));
  EXPECT_EQ(t->state->cat_search, nullptr);  // no search list configured
  vyr_host_task_free(host, t);
  vyr_host_task_free(host, main_task);  // the host's own task stays
  EXPECT_EQ(vyr_host_task(host), main_task);
}

// A host whose memory ceiling is 1 MiB.
class CeilingTest : public HostTest {
 protected:
  void configure(vyr_host_config& c) override { c.max_memory = 1 << 20; }
};

TEST_F(CeilingTest, EveryAllocatorOfTheHostStopsAtTheCeilingAndNamesIt) {
  EXPECT_EQ(vyr_host_memory_limit(host), 1 << 20);
  img_allocator* a = vyr_host_allocator(host);
  img_allocator* g = HOST_SERVICE(host_global_allocator)();
  const int64_t before = vyr_host_memory_held(host);
  void* half = a->alloc(a, 512 << 10, 0x2002);
  ASSERT_NE(half, nullptr);
  EXPECT_GE(vyr_host_memory_held(host), before + (512 << 10));
  // What passes the ceiling is refused by each allocator, with the ceiling in the log.
  EXPECT_EQ(a->alloc(a, 600 << 10, 0x2002), nullptr);
  EXPECT_TRUE(log.contains("would pass the memory ceiling of 1.0 MiB (VYR_MAX_MEMORY)"));
  EXPECT_EQ(g->alloc(g, 600 << 10, 0x2002), nullptr);
  img_allocator* pool = HOST_SERVICE(host_pool_create)(600 << 10, 0, 0);
  EXPECT_EQ(pool, nullptr);
  pool = HOST_SERVICE(host_pool_create)(0, 64 << 10, 0);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->alloc(pool, 600 << 10, 0), nullptr);
  // A refused block takes nothing; blocks given back give their room back.
  int64_t blocks = -1, bytes = -1;
  vyr_host_allocator_stats(host, &blocks, &bytes);
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(bytes, 512 << 10);
  a->free(a, half, 512 << 10, 0);
  void* g1 = g->alloc(g, 600 << 10, 0x2002);
  ASSERT_NE(g1, nullptr);
  g->free(g, g1, 0, 4);  // the global allocator's frees do not know the size
  void* p1 = pool->alloc(pool, 600 << 10, 0);
  EXPECT_NE(p1, nullptr);
  EXPECT_EQ(HOST_SERVICE(host_pool_destroy)(pool), 0);
  EXPECT_EQ(vyr_host_memory_held(host), before);
}

TEST(HostMemory, TheCeilingComesFromTheEnvironmentOrADefaultOfHalfTheMemory) {
  struct size_case {
    const char* text;
    int64_t bytes;  // 0: not a size, the default is used
  } cases[] = {
      {"4096", 4096},           {"64K", 64 << 10},         {"3MiB", int64_t{3} << 20},
      {"2G", int64_t{2} << 30}, {"1t", int64_t{1} << 40},  {" 512MB ", int64_t{512} << 20},
      {"1.5G", 0},              {"abc", 0},                {"0", 0},
      {"-1G", 0},               {"12Q", 0},                {"99999999999T", 0},
  };
  const char* saved = getenv("VYR_MAX_MEMORY");
  const std::string keep = saved ? saved : "";
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.text);
    setenv("VYR_MAX_MEMORY", c.text, 1);
    vyr_host_config cfg;
    vyr_host_config_default(&cfg);
    EXPECT_EQ(cfg.max_memory, c.bytes);
  }
  // An unusable value is said at open and the default kept: half of what the machine has,
  // within 256 MiB and 16 GiB.
  setenv("VYR_MAX_MEMORY", "lots", 1);
  captured_log log;
  vyr_host_config cfg;
  vyr_host_config_default(&cfg);
  cfg.module_path = VYR_MODULE_DIR;
  cfg.log_sink = &captured_log::sink;
  cfg.log_user = &log;
  vyr_host* host = nullptr;
  ASSERT_EQ(vyr_host_open(&cfg, &host), 0) << vyr_host_last_error(nullptr);
  EXPECT_TRUE(log.contains("VYR_MAX_MEMORY=\"lots\" is not a size"));
  const int64_t limit = vyr_host_memory_limit(host);
  const int64_t physical = int64_t{sysconf(_SC_PHYS_PAGES)} * sysconf(_SC_PAGE_SIZE);
  EXPECT_GE(limit, int64_t{256} << 20);
  EXPECT_LE(limit, int64_t{16} << 30);
  EXPECT_LE(limit, std::max<int64_t>(physical / 2, int64_t{256} << 20));
  vyr_host_close(host);
  if (saved)
    setenv("VYR_MAX_MEMORY", keep.c_str(), 1);
  else
    unsetenv("VYR_MAX_MEMORY");
}

// Small node blocks come from slabs: zeroed (also when reused), 16-byte aligned, counted
// like the others, a wrong-size free still reported; the ceiling counts their chunks and
// gets every byte back once the blocks are all given back; a slab never serves a block
// larger than its class or one of other flags.
TEST_F(CeilingTest, SmallNodesComeFromSlabsTheCeilingCounts) {
  img_allocator* a = vyr_host_allocator(host);
  const int64_t before = vyr_host_memory_held(host);
  std::vector<std::pair<uint8_t*, int32_t>> blocks;
  for (int i = 0; i < 2000; ++i) {
    const int32_t size = (i * 37) % 300;  // past the largest class too
    auto* b = static_cast<uint8_t*>(a->alloc(a, size, 0x2000));
    ASSERT_NE(b, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    for (int32_t k = 0; k < size; ++k) ASSERT_EQ(b[k], 0) << size;
    memset(b, 0xA5, static_cast<size_t>(size));
    blocks.push_back({b, size});
  }
  std::set<uint8_t*> distinct;
  for (const auto& b : blocks) distinct.insert(b.first);
  EXPECT_EQ(distinct.size(), blocks.size());
  int64_t count = -1, bytes = -1;
  vyr_host_allocator_stats(host, &count, &bytes);
  EXPECT_EQ(count, 2000);
  EXPECT_GT(vyr_host_memory_held(host), before);
  // Every other block back, then as many again: reused blocks are zeroed.
  for (size_t i = 0; i < blocks.size(); i += 2) a->free(a, blocks[i].first, blocks[i].second, 0);
  for (size_t i = 0; i < blocks.size(); i += 2) {
    auto* b = static_cast<uint8_t*>(a->alloc(a, blocks[i].second, 0x2000));
    ASSERT_NE(b, nullptr);
    for (int32_t k = 0; k < blocks[i].second; ++k) ASSERT_EQ(b[k], 0);
    blocks[i].first = b;
  }
  a->free(a, blocks[1].first, blocks[1].second + 1, 0);
  EXPECT_TRUE(log.contains("was freed with the size"));
  for (size_t i = 2; i < blocks.size(); ++i) a->free(a, blocks[i].first, blocks[i].second, 0);
  a->free(a, blocks[0].first, blocks[0].second, 0);
  vyr_host_allocator_stats(host, &count, &bytes);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(bytes, 0);
  // One empty chunk a class may stay; far less than the blocks took.
  EXPECT_LE(vyr_host_memory_held(host), before + 16 * (16 << 10));
  // Nodes stop at the ceiling as every block does.
  std::vector<void*> many;
  void* n = nullptr;
  while ((n = a->alloc(a, 200, 0x2000)) != nullptr && many.size() < 100000) many.push_back(n);
  EXPECT_EQ(n, nullptr);
  EXPECT_TRUE(log.contains("would pass the memory ceiling"));
  for (void* b : many) a->free(a, b, 200, 0);
}
