// LOAD_CMAP2 and igmrgcmap: start colours, transparent and image colours of the displayed
// images, the filler palettes, and allocation on a virtual display with duplicates given
// back and replaced.
#include <gtest/gtest.h>

#include <set>

#include "cmap/cmap_images.h"
#include "cmap/palettes.h"
#include "support/display/display_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Drives the two merge functions, LOAD_CMAP2 and igmrgcmap, on a virtual display. merge() calls
// the chosen one with 256-entry arrays and returns its code, count and arrays in a merge_out; the
// count goes in as the capacity and comes back as the number of colours held. Tests set up images,
// a task palette or occupied cells first, then merge, and compare head() with lists built from
// builtin() and odd_colours(). With flag 1 the colours are also allocated, and expect_consistent()
// checks pixels, records and display references against each other.
struct merge_out {
  int32_t rc;
  int32_t count;
  std::vector<cmap_entry> cmap;
  std::vector<uint32_t> pixels;
  std::vector<disp_color> records;
};

// One merge call with arrays of 256 entries, the first `start` colours given.
merge_out merge(display_host& dh, bool load, int32_t n, uint32_t flags,
                const std::vector<cmap_entry>& start = {}, bool with_pixels = true) {
  merge_out o{0, n, std::vector<cmap_entry>(256), std::vector<uint32_t>(256),
              std::vector<disp_color>(256)};
  // `start` may hold at most 256 colours, the size of the array it is copied into; its size is
  // also passed as the start count.
  for (size_t i = 0; i < start.size(); ++i) o.cmap[i] = start[i];
  auto fn = load ? LOAD_CMAP2 : igmrgcmap;
  o.rc = fn(nullptr, &dh.th.task, o.cmap.data(), with_pixels ? o.pixels.data() : nullptr,
            with_pixels ? o.records.data() : nullptr, static_cast<int32_t>(start.size()),
            &o.count, flags);
  return o;
}

// The range is half open: builtin(1, 4) gives the entries 1, 2 and 3.
std::vector<cmap_entry> builtin(int from, int to) {
  return std::vector<cmap_entry>(builtin_palette() + from, builtin_palette() + to);
}
// Only the first `count` entries are a result, so the rest of the 256 is left out of comparisons.
std::vector<cmap_entry> head(const merge_out& o) {
  return std::vector<cmap_entry>(o.cmap.begin(), o.cmap.begin() + o.count);
}

TEST(Merge, FillsFromTheBuiltInPaletteAtFullIntensity) {
  display_host dh;
  merge_out o = merge(dh, true, 10, 0);
  ASSERT_EQ(o.rc, 0);
  ASSERT_EQ(o.count, 10);
  EXPECT_EQ(head(o), builtin(0, 10));
  // Full intensity is 65535, not 255 x 256 = 65280, which would leave white slightly short.
  EXPECT_EQ(o.cmap[1], (cmap_entry{65535, 65535, 65535}));
  EXPECT_EQ(o.cmap[8], (cmap_entry{8192, 8192, 8192}));
}

TEST(Merge, AStartColourBlocksTheBuiltInColourOfTheSameHighBytes) {
  display_host dh;
  // 65280 is 0xFF00 and the built-in red is 0xFFFF; both have the high byte 0xFF, so they count as
  // one colour and the start colour's exact value is kept.
  merge_out o = merge(dh, true, 20, 0, {cmap_entry{65280, 0, 0}});
  ASSERT_EQ(o.rc, 0);
  ASSERT_EQ(o.count, 20);
  EXPECT_EQ(o.cmap[0], (cmap_entry{65280, 0, 0}));
  std::vector<cmap_entry> want = {cmap_entry{65280, 0, 0}};
  for (const cmap_entry& e : builtin(0, 20))
    if (!(e == cmap_entry{65535, 0, 0})) want.push_back(e);
  // Cuts the list to the capacity in case the filter dropped nothing and left 21 entries.
  want.resize(20);
  EXPECT_EQ(head(o), want);
}

// Image colours (flag 4) are merged whole when they fit, and dropped when they reach N.
TEST(Merge, ImageColoursMergedWholeOrDroppedAtTheCapacity) {
  struct row {
    const char* what;
    int distinct, n;
    uint32_t flags;
    int transparent;  // index of the image's transparent colour, or -2
    int repeats;      // colours that the colormap holds twice (they count in the total)
    bool merged;
  } rows[] = {
      {"100 colours, flag 4 alone", 100, 256, 4, -2, 10, true},
      {"one short of N with the transparent one", 50, 51, 2 | 4, 0, 0, true},
      {"exactly N: dropped", 50, 50, 2 | 4, 0, 0, false},
      {"more than N: not taken", 60, 50, 4, -2, 0, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    display_host dh;
    std::vector<cmap_entry> colours = odd_colours(r.distinct);
    // Repeats do not count twice.
    std::vector<cmap_entry> with_repeats = colours;
    // With 10 repeats the colormap has 110 entries, still under N = 256, and the merge lists the
    // 100 distinct colours once each.
    for (int i = 0; i < r.repeats; ++i) with_repeats.push_back(colours[i]);
    img_record* img = cmap_image(dh.dalloc, with_repeats, r.transparent);
    dh.show({img});
    merge_out o = merge(dh, true, r.n, r.flags);
    ASSERT_EQ(o.rc, 0);
    if (r.merged) {
      // This fixes the count too: once image colours are merged no filler follows, so the first
      // row ends with 100 colours, not 256.
      EXPECT_EQ(head(o), colours);
    } else {
      // The transparent colour stays first; the filler follows.
      std::vector<cmap_entry> want;
      // In the row with exactly N colours this gives colours[0] and then 49 built-in ones. No
      // filler is blocked, since the built-in palette holds none of the odd colours.
      if (r.transparent >= 0) want.push_back(colours[0]);
      for (const cmap_entry& e : builtin(0, kBuiltinCount)) want.push_back(e);
      want.resize(static_cast<size_t>(r.n));
      EXPECT_EQ(head(o), want);
    }
    igfree(dh.dalloc, img);
  }
}

TEST(Merge, AnRgbaImageOnDisplayKeepsImageColoursOut) {
  display_host dh;
  img_record* cm = cmap_image(dh.dalloc, odd_colours(3));
  img_record* rgb = make_image(dh.dalloc, 4, 4, IMG_RGBA, 24, 0, 3);
  // The three colours would easily fit in 40, so only the RGBA image can be what keeps them out.
  // The null entry between the images must be passed over.
  dh.show({cm, nullptr, rgb});
  merge_out o = merge(dh, true, 40, 4);
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(head(o), builtin(0, 40));
  igfree(dh.dalloc, cm);
  igfree(dh.dalloc, rgb);
}

TEST(Merge, TransparentColoursComeOnlyFromImagesThatHaveOne) {
  display_host dh;
  std::vector<cmap_entry> c = odd_colours(4);
  img_record* no_aux = cmap_image(dh.dalloc, c, -2);
  // The aux block of this image still holds index 3, so c[3] would turn up in the result if the
  // flag bit were not looked at.
  img_record* no_bit = cmap_image(dh.dalloc, c, -1);
  img_record* third = cmap_image(dh.dalloc, c, 2);
  img_record* past = cmap_image(dh.dalloc, c, 200);  // past the colormap: black
  dh.show({no_aux, no_bit, third, past});
  // Two transparent colours, c[2] and black, take the first places in image order, and the filler
  // has the three places left of 5.
  merge_out o = merge(dh, true, 5, 2);
  ASSERT_EQ(o.rc, 0);
  // Black is also the built-in palette's first colour: it comes once.
  EXPECT_EQ(head(o), (std::vector<cmap_entry>{c[2], cmap_entry{0, 0, 0}, builtin(1, 4)[0],
                                              builtin(1, 4)[1], builtin(1, 4)[2]}));
  for (img_record* i : {no_aux, no_bit, third, past}) igfree(dh.dalloc, i);
}

TEST(Merge, TracingNotesTheColourTotalAndImageCount) {
  display_host dh;
  dh.th.task.options = TASK_OPT_TRACE;
  img_record* a = cmap_image(dh.dalloc, odd_colours(100));
  img_record* b = make_image(dh.dalloc, 2, 2, IMG_RGBA, 24);
  // The RGBA image comes second, so a total that was added up instead of set would read 1124.
  dh.show({a, b});
  ASSERT_EQ(merge(dh, true, 256, 4).rc, 0);
  // The RGBA image sets the total to 4 x 256; the CMAP one before it is forgotten.
  EXPECT_TRUE(dh.th.logged("NOTE: LOAD_CMAP2 Color Merge: totalcolors=1024 totalimages=2"))
      << dh.th.log_text();
  igfree(dh.dalloc, a);
  igfree(dh.dalloc, b);
}

TEST(Merge, MrgcmapFillsFromTheTaskPaletteAndIgnoresImageColours) {
  display_host dh;
  std::vector<cmap_entry> pal = odd_colours(6);
  // The state only gets a pointer, so `pal` must outlive the merges that use it.
  dh.th.state.palette = pal.data();
  dh.th.state.palette_count = 6;
  img_record* img = cmap_image(dh.dalloc, {cmap_entry{0, 0, 65535}, pal[1]}, 1);
  dh.show({img});
  // The start colour pal[3] comes first, then the transparent pal[1], then the palette without
  // those two. Blue is in the image's colormap but must not appear, although flag 4 is given.
  merge_out o = merge(dh, false, 200, 2 | 4, {pal[3]});
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(head(o), (std::vector<cmap_entry>{pal[3], pal[1], pal[0], pal[2], pal[4], pal[5]}));
  // Without a task palette only the start and transparent colours remain.
  dh.th.state.palette = nullptr;
  dh.th.state.palette_count = 0;
  o = merge(dh, false, 200, 2, {pal[3]});
  EXPECT_EQ(head(o), (std::vector<cmap_entry>{pal[3], pal[1]}));
  igfree(dh.dalloc, img);
}

TEST(Merge, RefusesRecordsWithoutPixelsAndCapacitiesItCannotHold) {
  // The calls below pass flag 1 on a palette display, so a merge that got past its checks would
  // show up in alloc_calls.
  display_host dh("palette");
  struct row {
    const char* what;
    int32_t n, k;
    bool pixels, records;
    // The first row also breaks the rules for capacity and start count, yet expects IMG_E_BADARG:
    // the check for records without pixels comes before the range checks.
    int32_t rc;
  } rows[] = {
      {"records without pixels", 300, -1, false, true, IMG_E_BADARG},
      {"capacity above 256", 257, 0, true, true, IMG_E_BADOPT},
      {"negative capacity", -1, 0, true, true, IMG_E_BADOPT},
      {"start count above the capacity", 4, 5, true, true, IMG_E_BADOPT},
      {"negative start count", 4, -1, true, true, IMG_E_BADOPT},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    for (bool load : {true, false}) {
      // The arrays start with recognisable values, so a refused call that wrote to the colours or
      // pixels would be noticed.
      std::vector<cmap_entry> cmap(256, cmap_entry{1, 2, 3});
      std::vector<uint32_t> pixels(256, 7);
      std::vector<disp_color> records(256);
      int32_t count = r.n;
      auto fn = load ? LOAD_CMAP2 : igmrgcmap;
      EXPECT_EQ(fn(nullptr, &dh.th.task, cmap.data(), r.pixels ? pixels.data() : nullptr,
                   r.records ? records.data() : nullptr, r.k, &count, 1),
                r.rc);
      EXPECT_EQ(count, r.n);
      EXPECT_EQ(cmap, std::vector<cmap_entry>(256, cmap_entry{1, 2, 3}));
      EXPECT_EQ(pixels, std::vector<uint32_t>(256, 7));
    }
    EXPECT_TRUE(dh.alloc_calls.empty());
    EXPECT_FALSE(dh.th.log.empty());
  }
}

// Every output colour holds exactly one display reference, pixels are distinct, and the
// colormap has what the display shows.
void expect_consistent(display_host& dh, const merge_out& o, int64_t others) {
  std::set<uint32_t> seen;
  for (int32_t i = 0; i < o.count; ++i) {
    EXPECT_TRUE(seen.insert(o.pixels[i]).second) << "pixel " << o.pixels[i] << " twice";
    EXPECT_EQ(o.records[i].pixel, o.pixels[i]);
    // A duplicate must have been given back or replaced by the time the merge returns, so no
    // record may still carry that status.
    EXPECT_NE(o.records[i].status, DISP_COLOR_DUPLICATE);
    cmap_entry shown{};
    // In a helper this assertion only leaves the helper; the calling test goes on.
    ASSERT_EQ(dh.display->color_query(o.pixels[i], &shown), 0);
    // Only high bytes are compared, so 0xFF00 and 0xFFFF match.
    EXPECT_TRUE(same_colour(shown, o.cmap[i])) << i;
  }
  // `others` is what was allocated before the merge. A duplicate that was not given back would
  // make the sum too high, and one freed twice too low.
  EXPECT_EQ(dh.colours_in_use(), others + o.count);
}

TEST(Merge, AllocatesOnTheDisplayAndReplacesDuplicatesWhenTheTableIsNearlyFull) {
  display_host dh("palette,colors=140");
  // 140 cells less 132 leave 8 for 30 colours, so the others cannot all get cells of their own and
  // duplicates arise.
  dh.occupy(132);  // 8 cells left
  merge_out o = merge(dh, true, 30, 1);
  ASSERT_EQ(o.rc, 0);
  // One call for the 30 merged colours, then one per replacement.
  ASSERT_GE(dh.alloc_calls.size(), 2u);
  EXPECT_EQ(dh.alloc_calls[0], 30);
  for (size_t i = 1; i < dh.alloc_calls.size(); ++i) EXPECT_EQ(dh.alloc_calls[i], 1);
  EXPECT_GT(dh.colours_freed, 0);
  EXPECT_LE(o.count, 30);
  // Pixels are distinct and only 8 cells were free, so a count above 8 means that some colours
  // share cells that were already occupied.
  EXPECT_GT(o.count, 8);
  // The first eight built-in colours got cells of their own.
  EXPECT_EQ(std::vector<cmap_entry>(o.cmap.begin(), o.cmap.begin() + 8), builtin(0, 8));
  expect_consistent(dh, o, 132);
}

TEST(Merge, StartColoursAreAllocatedOnceAndKeepTheirPlaces) {
  for (bool load : {true, false}) {
    SCOPED_TRACE(load ? "LOAD_CMAP2" : "igmrgcmap");
    display_host dh("palette,colors=64");
    std::vector<cmap_entry> pal = odd_colours(40);
    dh.th.state.palette = pal.data();
    dh.th.state.palette_count = 40;
    merge_out o = merge(dh, load, 20, 1, {pal[5], cmap_entry{0xFF00, 0, 0}});
    ASSERT_EQ(o.rc, 0);
    ASSERT_EQ(o.count, 20);
    // The 2 start colours are requested first, then the 20 - 2 = 18 merged ones; a single request
    // for 20, or a second one for the start colours, would fail here.
    EXPECT_EQ(dh.alloc_calls, (std::vector<int32_t>{2, 18}));
    EXPECT_TRUE(same_colour(o.cmap[0], pal[5]));
    EXPECT_EQ(o.cmap[1], (cmap_entry{65535, 0, 0}));  // what the display shows
    expect_consistent(dh, o, 0);
  }
  // Without start colours only igmrgcmap asks the display for them (none).
  display_host dh("palette");
  ASSERT_EQ(merge(dh, false, 4, 1).rc, 0);
  ASSERT_EQ(merge(dh, true, 4, 1).rc, 0);
  // igmrgcmap has no start colours and no task palette, so its one request is for 0 colours.
  // LOAD_CMAP2 leaves out the empty start request and asks for its 4 built-in colours.
  EXPECT_EQ(dh.alloc_calls, (std::vector<int32_t>{0, 4}));
}

TEST(Merge, WithoutPixelsNoDuplicateIsGivenBack) {
  display_host dh("palette,colors=16");
  dh.occupy(14);
  merge_out o = merge(dh, true, 10, 1, {}, false);
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.count, 10);
  EXPECT_EQ(dh.colours_freed, 0);
  // References are counted, not cells: 14 occupied plus 10 merged give 24 on a display of 16
  // cells, so several colours share a cell.
  EXPECT_EQ(dh.colours_in_use(), 24);
}

TEST(Merge, ADisplayThatRefusesColoursEndsTheMergeWithItsAnswer) {
  struct row {
    const char* what;
    // Index, from 0, of the first allocation call that is refused: 0 is the start colours, 1 the
    // merged ones, 2 the first replacement.
    int refuse_from;
    int64_t left;  // references the merge leaves allocated
  } rows[] = {{"the start colours", 0, 0}, {"the merged colours", 1, 1},
              {"a replacement", 2, -1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    display_host dh("palette,colors=12");
    // Only 6 of the 12 cells stay free for 1 start colour and 19 merged ones, so duplicates appear
    // and the third row gets as far as a replacement call.
    dh.occupy(6);
    dh.refuse_from = r.refuse_from;
    merge_out o = merge(dh, true, 20, 1, {cmap_entry{0x1100, 0x2200, 0x3300}});
    EXPECT_EQ(o.rc, dh.refuse_status);
    // The count still holds the capacity that was passed in.
    EXPECT_EQ(o.count, 20);
    // -1 marks the row whose remaining references are not checked. In the second row the start
    // colour stays allocated after the failure, so 6 + 1 = 7 are in use.
    if (r.left >= 0) {
      EXPECT_EQ(dh.colours_in_use(), 6 + r.left);
    }
    EXPECT_TRUE(dh.th.logged("the display did not allocate")) << dh.th.log_text();
  }
}

}  // namespace
