// igstdcmap: names as 16-character upper-case fields, the fixed palettes, the system
// palette, and the display palettes held until another name is asked for.
#include <gtest/gtest.h>

#include <set>

#include "cmap/cmap_images.h"
#include "support/display/display_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

struct got {
  int32_t rc;
  std::vector<cmap_entry> cmap;
};

// Asks for a name and takes the colormap back out of the display allocator.
got ask(display_host& dh, const char* name) {
  // Both outputs start at values that igstdcmap has to overwrite: a failure that left them alone
  // would show up in the null and 0 checks below.
  cmap_entry* c = reinterpret_cast<cmap_entry*>(1);
  int32_t n = -1;
  got g{igstdcmap(&dh.th.task, &c, &n, name), {}};
  if (g.rc != 0) {
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(n, 0);
    return g;
  }
  if (c) g.cmap.assign(c, c + n);
  // The size is in bytes: an entry is three 16-bit parts, so 129 entries are freed as 774 bytes. A
  // success may carry no colours, as NONE does, hence the test of the pointer.
  if (c) dh.dalloc.pair.free(&dh.dalloc.pair, c, n * 6, 0);
  return g;
}

TEST(StdCmap, NamesAreComparedAsSixteenCharacterUpperCaseFields) {
  // Case and trailing blanks do not matter, a leading blank does. "colormix_cga    and more" has
  // 12 name characters and 4 blanks before the cut at 16, which leaves COLORMIX_CGA.
  struct row {
    const char* name;
    int32_t rc;
    size_t entries;
  } rows[] = {
      {"default", 0, 125},        {"Default ", 0, 125},
      {"DEFAULT", 0, 125},        {"DEFAULTX", IMG_E_CMAPNAME, 0},
      {"colormix_cga    and more", 0, 16},  // cut to 16 characters
      {"COLORMIX_192", 0, 192},   {"$varizaz", 0, 129},
      {"NONE", 0, 0},             {" NONE", IMG_E_CMAPNAME, 0},
      {"", IMG_E_CMAPNAME, 0},    {nullptr, IMG_E_CMAPNAME, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name ? r.name : "(null)");
    display_host dh;
    got g = ask(dh, r.name);
    EXPECT_EQ(g.rc, r.rc);
    EXPECT_EQ(g.cmap.size(), r.entries);
    EXPECT_TRUE(dh.dalloc.clean()) << dh.dalloc.report();
  }
}

TEST(StdCmap, AnUnknownNameIsNamedInTheMessage) {
  display_host dh;
  EXPECT_EQ(ask(dh, "defaultx").rc, IMG_E_CMAPNAME);
  ASSERT_EQ(dh.th.msg_args.size(), 1u);
  // The message carries the name in its compared form, upper case and without padding, not as the
  // caller typed it.
  EXPECT_EQ(dh.th.msg_args[0], std::vector<std::string>{"DEFAULTX"});
  EXPECT_TRUE(dh.th.logged("ERROR: igstdcmap: there is no standard colormap \"DEFAULTX\""));
}

TEST(StdCmap, FixedPalettesHoldTheirListedColours) {
  display_host dh;
  got v = ask(dh, "$VARIZAZ");
  ASSERT_EQ(v.cmap.size(), 129u);
  EXPECT_EQ(v.cmap[1], (cmap_entry{65280, 65280, 65280}));
  EXPECT_EQ(v.cmap[15], (cmap_entry{0, 0, 32768}));
  EXPECT_EQ(v.cmap[33], (cmap_entry{0, 0, 16384}));
  EXPECT_EQ(v.cmap[128], (cmap_entry{65280, 65280, 49152}));
  std::set<uint64_t> distinct;
  for (const cmap_entry& e : v.cmap) {
    EXPECT_EQ((e.red | e.green | e.blue) & 0xFF, 0);
    // Packs a colour into one key with red from bit 32, green from bit 16 and blue from bit 0.
    // Different colours cannot share a key, so a set of 129 proves that no entry is repeated.
    distinct.insert(uint64_t{e.red} << 32 | uint64_t{e.green} << 16 | e.blue);
  }
  EXPECT_EQ(distinct.size(), 129u);

  got cga = ask(dh, "COLORMIX_CGA");
  ASSERT_EQ(cga.cmap.size(), 16u);
  EXPECT_EQ(cga.cmap[1], (cmap_entry{32768, 0, 0}));
  EXPECT_EQ(cga.cmap[7], (cmap_entry{32768, 32768, 32768}));
  EXPECT_EQ(cga.cmap[8], (cmap_entry{49152, 49152, 49152}));
  EXPECT_EQ(cga.cmap[12], (cmap_entry{0, 0, 65280}));
  EXPECT_EQ(cga.cmap[15], (cmap_entry{65280, 65280, 65280}));

  got mix = ask(dh, "COLORMIX_192");
  ASSERT_EQ(mix.cmap.size(), 192u);
  EXPECT_EQ(mix.cmap[3], (cmap_entry{0, 7 * 2048, 25 * 2048}));
  // The parts are multiples of 2048 here too: 31, 28 and 20 times.
  EXPECT_EQ(mix.cmap[191], (cmap_entry{63488, 57344, 40960}));

  got cube = ask(dh, "DEFAULT");
  ASSERT_EQ(cube.cmap.size(), 125u);
  // 125 is 5 x 5 x 5, and entry 1 differs from black in blue alone, so blue runs fastest.
  EXPECT_EQ(cube.cmap[1], (cmap_entry{0, 0, 16384}));
  EXPECT_EQ(cube.cmap[124], (cmap_entry{65535, 65535, 65535}));
}

TEST(StdCmap, BestWithoutADisplayIsTheBuiltInPalette) {
  display_host dh;
  got best = ask(dh, "BEST");
  ASSERT_EQ(best.rc, 0);
  EXPECT_EQ(best.cmap, ask(dh, "$VARIZAZ").cmap);
  EXPECT_TRUE(dh.th.unscripted.empty());
}

TEST(StdCmap, DisplayPalettesNeedADisplay) {
  for (const char* name : {"$VARIZAZ_TEST", "$VARIZAZ_TEST2"}) {
    SCOPED_TRACE(name);
    display_host dh;
    EXPECT_EQ(ask(dh, name).rc, IMG_E_NODISPLAYCMAP);
    // The refusal comes before any colour is asked of the display.
    EXPECT_TRUE(dh.alloc_calls.empty());
    EXPECT_TRUE(dh.th.logged("needs a display"));
  }
}

TEST(StdCmap, SystemPaletteIsCopiedAndTheHostsBlockFreed) {
  display_host dh("static");
  got sys = ask(dh, "system");
  ASSERT_EQ(sys.rc, 0);
  ASSERT_EQ(sys.cmap.size(), 256u);
  EXPECT_EQ(sys.cmap[0], (cmap_entry{0, 0, 0}));
  EXPECT_EQ(sys.cmap[215], (cmap_entry{65535, 65535, 65535}));
  // Multiplying by 257 repeats a byte in both halves of 16 bits: 6 becomes 0x0606, and 255 becomes
  // 65535.
  EXPECT_EQ(sys.cmap[216], (cmap_entry{6 * 257, 6 * 257, 6 * 257}));
  EXPECT_TRUE(dh.dalloc.clean()) << dh.dalloc.report();
}

TEST(StdCmap, ASystemPaletteThatCannotBeHadKeepsTheHeldColours) {
  display_host dh("palette");
  ASSERT_EQ(ask(dh, "$VARIZAZ_TEST").rc, 0);
  const int32_t held = dh.th.state.held.count;
  ASSERT_GT(held, 0);
  dh.system_palette_status = static_cast<int32_t>(0x80007777u);
  EXPECT_EQ(ask(dh, "SYSTEM").rc, static_cast<int32_t>(0x80007777u));
  // The caller gets the host's own code, while the status message carries IMG_E_SYSPALETTE.
  EXPECT_EQ(dh.status_msgs, (std::vector<std::pair<int32_t, int32_t>>{{0, IMG_E_SYSPALETTE}}));
  EXPECT_EQ(dh.th.state.held.count, held);
  EXPECT_EQ(dh.colours_in_use(), held);
  ASSERT_EQ(ask(dh, "NONE").rc, 0);
}

// The display palettes are held until another name is asked for; a new set replaces the
// old one, which goes back to the display.
TEST(StdCmap, HeldColoursLiveUntilAnotherNameIsAskedFor) {
  display_host dh("palette");
  std::vector<cmap_entry> pal = odd_colours(5);
  // The state points into pal, so pal must stay alive and unresized through the asks below.
  dh.th.state.palette = pal.data();
  dh.th.state.palette_count = 5;

  got test = ask(dh, "$VARIZAZ_TEST");
  ASSERT_EQ(test.rc, 0);
  ASSERT_EQ(test.cmap.size(), 129u);  // nothing on display: the built-in palette
  // A reference, so that h shows the set held after each later ask; test.cmap is a copy and keeps
  // the first set for the comparison with BEST.
  const held_colors& h = dh.th.state.held;
  ASSERT_EQ(h.count, 129);
  EXPECT_EQ(std::vector<cmap_entry>(h.cmap, h.cmap + h.count), test.cmap);
  for (int32_t i = 0; i < h.count; ++i) EXPECT_EQ(h.records[i].pixel, h.pixels[i]);
  EXPECT_EQ(dh.colours_in_use(), 129);

  got test2 = ask(dh, "$VARIZAZ_TEST2");
  ASSERT_EQ(test2.rc, 0);
  EXPECT_EQ(test2.cmap.size(), 5u);
  EXPECT_EQ(h.count, 5);
  // The 129 colours of the first set are back with the display; had the new set been added to
  // them, more than 5 would be in use.
  EXPECT_EQ(dh.colours_in_use(), 5);

  // BEST on a display is "$VARIZAZ_TEST".
  EXPECT_EQ(ask(dh, "best").cmap, test.cmap);
  EXPECT_EQ(h.count, 129);

  for (const char* other : {"NONE", "DEFAULT", "COLORMIX_CGA"}) {
    // Holds a set again in each round, as the name before it has released the last one.
    ASSERT_EQ(ask(dh, "$VARIZAZ_TEST2").rc, 0);
    ASSERT_EQ(ask(dh, other).rc, 0);
    EXPECT_EQ(h.count, 0) << other;
    EXPECT_EQ(h.cmap, nullptr);
    EXPECT_EQ(dh.colours_in_use(), 0) << other;
  }
  EXPECT_TRUE(dh.dalloc.clean()) << dh.dalloc.report();
}

TEST(StdCmap, AFailedMergeReleasesTheHeldColours) {
  display_host dh("palette,colors=20");
  dh.occupy(15);
  // More palette colours than the merge takes, so that duplicates are replaced.
  std::vector<cmap_entry> pal = odd_colours(300);
  dh.th.state.palette = pal.data();
  dh.th.state.palette_count = 300;
  ASSERT_EQ(ask(dh, "$VARIZAZ_TEST2").rc, 0);
  EXPECT_EQ(dh.colours_in_use(), 15 + dh.th.state.held.count);
  // The next merge is refused at its first replacement: what it had allocated goes back too.
  dh.refuse_from = static_cast<int>(dh.alloc_calls.size()) + 2;
  // refuse_from counts on from the calls already noted, so the refusal falls in this second merge
  // and not in the first.
  EXPECT_EQ(ask(dh, "$VARIZAZ_TEST2").rc, dh.refuse_status);
  EXPECT_EQ(dh.th.state.held.count, 0);
  // Neither the old set nor the part of the new one remains, just the 15 colours occupied at the
  // start.
  EXPECT_EQ(dh.colours_in_use(), 15);
  EXPECT_TRUE(dh.dalloc.clean()) << dh.dalloc.report();
}

TEST(StdCmap, EveryAllocationFailureGivesNoMemoryAndHoldsNothing) {
  for (const char* name : {"DEFAULT", "COLORMIX_192", "$VARIZAZ", "COLORMIX_CGA", "SYSTEM",
                           "BEST", "$VARIZAZ_TEST", "$VARIZAZ_TEST2"}) {
    SCOPED_TRACE(name);
    display_host dh(strcmp(name, "SYSTEM") == 0 ? "static" : "palette");
    std::vector<cmap_entry> pal = odd_colours(7);
    dh.th.state.palette = pal.data();
    dh.th.state.palette_count = 7;
    const int runs = run_alloc_sweep(
        [&](check_alloc& a) {
          // The sweep's allocator takes the place of the host's, so the failures hit igstdcmap's
          // own requests.
          dh.th.task.disp_allocator = a.get();
          cmap_entry* c = nullptr;
          int32_t n = 0;
          const int32_t rc = igstdcmap(&dh.th.task, &c, &n, name);
          if (rc == 0) {
            a.pair.free(&a.pair, c, n * 6, 0);
            // Lets go of the colours a display palette holds after a success; otherwise the check
            // for 0 held colours would fail.
            igstdcmap(&dh.th.task, nullptr, nullptr, "NONE");
          } else {
            EXPECT_EQ(c, nullptr);
            EXPECT_EQ(n, 0);
          }
          return rc;
        },
        IMG_E_NOMEM,
        [&](check_alloc&) {
          EXPECT_EQ(dh.th.state.held.count, 0);
          EXPECT_EQ(dh.colours_in_use(), 0);
        });
    // A sweep in which no allocation failed would prove nothing.
    EXPECT_GE(runs, 1);
  }
}

}  // namespace
