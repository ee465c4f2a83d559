// igfmtreg: the registry data set read in two passes into readers, writers and signatures.
#include <gtest/gtest.h>
#include <string.h>

#include "io/fake_registry.h"
#include "io/registry.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Loads the format registry from rows held in memory and checks what igfmtreg leaves in the task's
// state and in the process state, which end up pointing at the same registry. A test scripts its
// rows and faults in a fake_registry, calls igfmtreg on th.task, then reads back the registry, the
// counters or the log. The fixture's allocator counts calls and can fail a chosen one, so refused
// loads are also checked for memory left behind.
std::string name8(const char* f) { return std::string(f, 8); }

// Walks the list from its head, so the result shows the order in which the rows were linked. Each
// entry is cut by its own length, not at a terminator.
std::vector<std::string> signatures(const fmt_reader& r) {
  std::vector<std::string> v;
  for (const fmt_signature* s = r.signatures; s; s = s->next) {
    EXPECT_EQ(s->offset, 0);
    v.emplace_back(reinterpret_cast<const char*>(s->bytes), static_cast<size_t>(s->length));
  }
  return v;
}

struct FmtReg : ::testing::Test {
  test_host th;
  // The registry outlives igfmtreg, so it has to be released before the leak check. State and
  // process state share it, hence the single release; after a refused load the pointer is null.
  void TearDown() override {
    registry_release(th.process_state.registry);
    EXPECT_TRUE(th.global.clean()) << th.global.report();
  }
};

TEST_F(FmtReg, ReadsReadersWritersAndSignaturesInDataSetOrder) {
  auto png = reader_row("PNG", "VYRIGPNG", "\x89PNG", true);
  png.ext = "png";
  // Both xxtype values carry a fraction on purpose: 7.9 must become 7 and the writer's -3.7 must
  // become -3, so the fraction is cut toward zero, neither rounded nor floored.
  png.xxtype = 7.9;
  png.display = "Y";
  png.query = "";
  fake_registry fr(th, fake_registry::with_catalogs(
                           {png, reader_row("PNM", "VYRIGPNM", "P1"), signature_row("PNM", "P4"),
                            signature_row("PNM", "P6"), signature_row("XYZ", "ZZ"),
                            writer_row("PNM", "VYRIGPNM", true, -3.7)}));
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct unpack" : "host unpack");
    // A registry left in the process state would be reused without a read, and the direct pass
    // would then test nothing. Releasing it and clearing both pointers forces a fresh load.
    registry_release(th.process_state.registry);
    th.process_state.registry = th.state.registry = nullptr;
    fr.direct = direct;
    ASSERT_EQ(igfmtreg(&th.task), 0);
    const fmt_registry* reg = th.state.registry;
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(th.process_state.registry, reg);
    ASSERT_EQ(reg->reader_count, 4);
    ASSERT_EQ(reg->writer_count, 4);
    EXPECT_EQ(name8(reg->readers[0].format), "CAT     ");
    EXPECT_EQ(name8(reg->readers[1].module), "VYRIGCAL");
    const fmt_reader& p = reg->readers[2];
    EXPECT_EQ(name8(p.format), "PNG     ");
    EXPECT_EQ(p.query, 0);
    EXPECT_EQ(p.display, 'Y');
    EXPECT_EQ(p.file_type, 7);
    EXPECT_EQ(std::string(p.extension, 16), "png             ");
    EXPECT_EQ(std::string(p.description, 10), "PNG images");
    EXPECT_EQ(signatures(p), std::vector<std::string>{"\x89PNG"});
    // Three rows of one format: one reader with three signatures in row order; a
    // signature row of another format adds nothing.
    EXPECT_EQ(reg->readers[3].query, 1);
    EXPECT_EQ(signatures(reg->readers[3]), (std::vector<std::string>{"P1", "P4", "P6"}));
    EXPECT_EQ(name8(reg->writers[2].format), "PNG     ");
    EXPECT_EQ(reg->writers[2].ra_write, 0);
    EXPECT_EQ(reg->writers[3].ra_write, 1);
    EXPECT_EQ(reg->writers[3].file_type, -3);
    EXPECT_EQ(fr.closes, fr.opens);
  }
}

TEST_F(FmtReg, SecondCallOnlyCopiesTheProcessRegistry) {
  fake_registry fr(th, fake_registry::with_catalogs({writer_row("PNG", "VYRIGPNG")}));
  ASSERT_EQ(igfmtreg(&th.task), 0);
  const int reads = fr.reads;
  // Only the task's pointer is dropped; the process one stays and must be handed back without
  // opening the data set again.
  th.state.registry = nullptr;
  ASSERT_EQ(igfmtreg(&th.task), 0);
  EXPECT_EQ(th.state.registry, th.process_state.registry);
  EXPECT_EQ(fr.opens, 1);
  EXPECT_EQ(fr.reads, reads);
}

TEST_F(FmtReg, UnusableDataSetsLeaveNoRegistry) {
  struct bad_case {
    const char* what;
    std::vector<reg_row> rows;
    std::string missing;
    int fail_read_at;
    int32_t open_status;
    int32_t expect;
  };
  auto long_sig = reader_row("PNG", "VYRIGPNG", "x");
  // The one-byte string itself would fit; len alone makes this row bad.
  long_sig.len = 81;
  const std::vector<bad_case> cases = {
      {"readers but no writer", {reader_row("PNG", "VYRIGPNG")}, "", -1, 0, IMG_E_REGISTRY},
      {"writers but no reader", {writer_row("PNG", "VYRIGPNG")}, "", -1, 0, IMG_E_REGISTRY},
      {"a missing variable", fake_registry::with_catalogs({}), "RA_WRITE", -1, 0,
       IMG_E_REGISTRY},
      {"a failing read", fake_registry::with_catalogs({}), "", 1, 0, (int32_t)0x8000F00D},
      {"an open that fails", fake_registry::with_catalogs({}), "", -1, (int32_t)0x80001111,
       (int32_t)0x80001111},
      {"a signature longer than its column", fake_registry::with_catalogs({long_sig}), "", -1,
       0, IMG_E_REGISTRY},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_registry fr(th, c.rows);
    fr.missing_var = c.missing;
    fr.fail_read_at = c.fail_read_at;
    fr.open_status = c.open_status;
    EXPECT_EQ(igfmtreg(&th.task), c.expect);
    EXPECT_EQ(th.state.registry, nullptr);
    // A pointer left here would make the next case's igfmtreg take the registry as loaded and skip
    // its read.
    EXPECT_EQ(th.process_state.registry, nullptr);
    EXPECT_FALSE(fr.open_now);
    EXPECT_TRUE(th.global.clean()) << th.global.report();
  }
}

TEST_F(FmtReg, MessagesNameVariablesAndModulesWithoutTheirPadding) {
  fake_registry fr(th, fake_registry::with_catalogs({}));
  fr.missing_var = "EXT     ";
  EXPECT_EQ(igfmtreg(&th.task), IMG_E_REGISTRY);
  // The variable was named with its blank padding, yet the full stop must follow EXT directly.
  EXPECT_TRUE(th.logged("ERROR: The format registry has no variable EXT.")) << th.log_text();
}

TEST_F(FmtReg, EveryFailingAllocationGivesNoMemoryAndLeavesNothing) {
  fake_registry fr(th, fake_registry::with_catalogs({reader_row("PNM", "VYRIGPNM", "P1"),
                                                     signature_row("PNM", "P4")}));
  int failures = 0;
  for (int n = 1; n < 100; ++n) {
    th.global.calls = 0;
    th.global.fail_at = n;
    const int32_t rc = igfmtreg(&th.task);
    // Fewer calls than n means the chosen failure was never reached and the load ran to its end,
    // which finishes the loop. Here that happens at n = 8, after seven failures.
    if (th.global.calls < n) {
      EXPECT_EQ(rc, 0);
      break;
    }
    ++failures;
    EXPECT_EQ(rc, IMG_E_NOMEM) << "allocation " << n;
    EXPECT_EQ(th.state.registry, nullptr);
    EXPECT_TRUE(th.global.clean()) << "allocation " << n << ": " << th.global.report();
  }
  th.global.fail_at = 0;
  EXPECT_EQ(failures, 7);  // header, two arrays, two signatures and their bytes
}

}  // namespace
