// igcmapchk: used colours looked up by their high bytes, the count messages, the listing
// of missing colours and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/plain_image.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {
using lines = std::vector<std::string>;
}

// Runs igcmapchk on small colour-mapped images against short comparison colormaps and checks the
// status, the difference count and, in most cases, the exact log. The first argument is null
// throughout, yet the messages arrive in th.log, so a test_host must be alive during the calls.
// Refused input gives a count of 1 and an error status.
TEST(Igcmapchk, ColourDifferingOnlyInTheLowByteIsPresent) {
  test_host th;
  plain_image img(IMG_CMAP, 8, 2, 1);
  img.cmap = {{0x1234, 0x5600, 0x78FF}};
  img.sync();
  // The match is at index 1 while the pixels use index 0, so position does not matter. The high
  // bytes 0x12, 0x56 and 0x78 agree.
  const cmap_entry against[] = {{0, 0, 0}, {0x12FF, 0x56AB, 0x7801}};
  int32_t diffs = 99;
  EXPECT_EQ(0, igcmapchk(nullptr, img, against, 2, &diffs));
  EXPECT_EQ(diffs, 0);
  EXPECT_EQ(th.log, (lines{"NOTE: Colormap matches or is a valid subset."}));
}

TEST(Igcmapchk, StoredButUnusedColoursAreOnlyNoted) {
  test_host th;
  plain_image img(IMG_CMAP, 8, 3, 2);
  for (uint16_t i = 0; i < 16; ++i)
    img.cmap.push_back({static_cast<uint16_t>(i << 12), 0, 0});
  // The pixels name entries 0, 5 and 9, so 3 of the 16 stored colours are used.
  img.data = {0, 5, 0, 9, 9, 5};
  img.sync();
  std::vector<cmap_entry> against;
  for (uint16_t i = 0; i < 16; ++i) against.push_back({static_cast<uint16_t>(i << 12), 0, 0});
  int32_t diffs = 99;
  EXPECT_EQ(0, igcmapchk(nullptr, img, against.data(), 16, &diffs));
  EXPECT_EQ(diffs, 0);
  EXPECT_EQ(th.log, (lines{"WARNING: Image was stored with unused colors in colormap.",
                           "   Stored colors: 16   Used Colors: 3",
                           "   Colors in Comparison colormap: 16",
                           "NOTE: Colormap matches or is a valid subset."}));
}

TEST(Igcmapchk, MissingColoursAndTooManyColoursCountBoth) {
  test_host th;
  plain_image img(IMG_CMAP, 8, 3, 1);
  img.cmap = {{0xFF00, 0, 0}, {0, 0xFF00, 0}, {0, 0, 0xFF00}};
  img.data = {0, 1, 2};
  img.sync();
  // By high bytes the first entry is red (255 0 0) and the second blue (0 0 255), which leaves the
  // image's green without a partner.
  const cmap_entry against[] = {{0xFFFF, 0x00FF, 0}, {0, 0, 0xFF10}};
  int32_t diffs = 0;
  EXPECT_EQ(IMG_S_MISMATCH, igcmapchk(nullptr, img, against, 2, &diffs));
  // One for using 3 colours against 2, and one for the missing green.
  EXPECT_EQ(diffs, 2);
  EXPECT_EQ(th.log, (lines{"WARNING: Image uses more colors than in comparison colormap.",
                           "   Stored colors: 3   Used Colors: 3",
                           "   Colors in Comparison colormap: 2",
                           "WARNING: Color Map Differences:", "  Color 0 255 0 not found."}));
}

TEST(Igcmapchk, Refusals) {
  test_host th;
  plain_image rgba(IMG_RGBA, 24, 2, 2);
  const cmap_entry against[] = {{0, 0, 0}};
  int32_t diffs = 0;
  EXPECT_EQ(IMG_E_BADDATA, igcmapchk(nullptr, rgba, against, 1, &diffs));
  EXPECT_EQ(diffs, 1);
  EXPECT_EQ(th.log, (lines{"WARNING: Image type is RGBA and not Colormapped."}));

  plain_image cm(IMG_CMAP, 8, 2, 2);
  // Set back to 0 before each refusal, so that a 1 left by the previous call cannot pass for a new
  // one.
  diffs = 0;
  EXPECT_EQ(IMG_E_BADCMAP, igcmapchk(nullptr, cm, nullptr, 1, &diffs));
  EXPECT_EQ(diffs, 1);
  diffs = 0;
  EXPECT_EQ(IMG_E_BADCMAP, igcmapchk(nullptr, cm, against, 0, &diffs));
  EXPECT_EQ(diffs, 1);
  diffs = 0;
  EXPECT_EQ(IMG_E_NULLIMG, igcmapchk(nullptr, nullptr, against, 1, &diffs));
  EXPECT_EQ(diffs, 1);
}
