// Colormap text files through the real host: saved, inspected byte for byte, loaded back;
// files made by hand, damaged files and failing places.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "host/host_fixture.h"
#include "support/check_alloc.h"

namespace {

// Saves and loads colormap text files through the module's own entry points, working in a fresh
// temporary directory for each test. Saved files are compared as raw text and then loaded back,
// while files written by hand show how the loader treats other layouts, damage and excess entries.
// Each load made by the helper runs on its own checking allocator, so a block left behind fails
// the test that caused it.
class CmapFileTest : public HostTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the module's vector is read below.
    HostTest::SetUp();
    // A writable array, since mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/vyr-cmapXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    save = reinterpret_cast<igcmapsave_fn>(vector->slot[IMG_SLOT_IGCMAPSAVE]);
    load = reinterpret_cast<igcmapload_fn>(vector->slot[IMG_SLOT_IGCMAPLOAD]);
  }
  void TearDown() override {
    HostTest::TearDown();
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Loads `path`; the entries, the result and the allocator's state.
  std::vector<cmap_entry> loaded(const std::string& path, int32_t* rc) {
    check_alloc a;
    cmap_entry* cmap = nullptr;
    // Starts at -1, so a count the loader never set is treated as no entries.
    int32_t count = -1;
    *rc = load(a, &cmap, &count, path.c_str());
    std::vector<cmap_entry> out(cmap, cmap + (count > 0 ? count : 0));
    // An entry is three 16-bit values, 6 bytes, and the free has to state the block's full size.
    // An empty file may give no block at all.
    if (cmap) a.pair.free(a.get(), cmap, count * 6, 0);
    EXPECT_TRUE(a.clean()) << a.report();
    return out;
  }

  std::string dir;
  igcmapsave_fn save = nullptr;
  igcmapload_fn load = nullptr;
};

// The 16 colours of the CGA palette as 16-bit intensities.
std::vector<cmap_entry> cga() {
  // The three levels fill only the high byte. Entry 8 is outside them: it is C000 in all three
  // channels.
  const uint16_t l = 0x5500, m = 0xAA00, h = 0xFF00;
  return {{0, 0, 0}, {0, 0, m}, {0, m, 0}, {0, m, m}, {m, 0, 0}, {m, 0, m}, {m, l, 0},
          {m, m, m}, {0xC000, 0xC000, 0xC000}, {l, l, h}, {l, h, l}, {l, h, h}, {h, l, l},
          {h, l, h}, {h, h, l}, {h, h, h}};
}

bool same(const std::vector<cmap_entry>& a, const std::vector<cmap_entry>& b) {
  // Checked first, so a short load counts as different and is not read past its end.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].red != b[i].red || a[i].green != b[i].green || a[i].blue != b[i].blue) return false;
  return true;
}

TEST_F(CmapFileTest, SavedAsOneLineAnEntryAndLoadedBackEqual) {
  const std::vector<cmap_entry> c = cga();
  const std::string path = dir + "/cga.txt";
  ASSERT_EQ(save(nullptr, c.data(), 16, path.c_str()), 0);
  const std::string text = slurp(path);
  // A record is three four-digit words, two blanks and a newline: 12 + 2 + 1 = 15 bytes. Entry 8
  // therefore starts at byte 120.
  ASSERT_EQ(text.size(), 16u * 15);
  EXPECT_EQ(text.substr(0, 15), "0000 0000 0000\n");
  EXPECT_EQ(text.substr(8 * 15, 15), "C000 C000 C000\n");
  EXPECT_EQ(text.substr(15 * 15, 15), "FF00 FF00 FF00\n");
  int32_t rc = -1;
  EXPECT_TRUE(same(loaded(path, &rc), c));
  EXPECT_EQ(rc, 0);
}

// The standard CGA colormap as the module makes it, saved and loaded back.
TEST_F(CmapFileTest, TheStandardCgaColormapIsSavedAsSixteenRecords) {
  auto stdcmap = reinterpret_cast<igstdcmap_fn>(vector->slot[IMG_SLOT_IGSTDCMAP]);
  host_task* task = vyr_host_task(host);
  cmap_entry* cm = nullptr;
  int32_t n = 0;
  ASSERT_EQ(stdcmap(task, &cm, &n, "COLORMIX_CGA"), 0);
  ASSERT_EQ(n, 16);
  // Copied out because the module's block is given back on the next line, to the task's allocator
  // it came from, as 16 * 6 = 96 bytes.
  const std::vector<cmap_entry> c(cm, cm + n);
  task->disp_allocator->free(task->disp_allocator, cm, n * 6, 0);
  const std::string path = dir + "/stdcga.txt";
  ASSERT_EQ(save(nullptr, c.data(), n, path.c_str()), 0);
  const std::string text = slurp(path);
  ASSERT_EQ(text.size(), 16u * 15);
  EXPECT_EQ(text.substr(0, 15), "0000 0000 0000\n");
  EXPECT_EQ(text.substr(8 * 15, 15), "C000 C000 C000\n");
  EXPECT_EQ(text.substr(15 * 15, 15), "FF00 FF00 FF00\n");
  int32_t rc = -1;
  EXPECT_TRUE(same(loaded(path, &rc), c));
  EXPECT_EQ(rc, 0);
}

TEST_F(CmapFileTest, FilesAsPeopleAndOtherHostsWriteThem) {
  struct text_case {
    const char* what;
    std::string bytes;
    std::vector<cmap_entry> want;
    const char* warns;  // a fragment of the warning, or null for none
  };
  // Damage ends the reading but is not an error: the entries before it are kept, the status stays
  // 0 and a warning names the spot. After a bad word even a good third record is left out.
  const text_case cases[] = {
      {"empty", "", {}, nullptr},
      {"records back to back", "FFFF 0000 00000000 8000 0000", {{0xFFFF, 0, 0}, {0, 0x8000, 0}},
       nullptr},
      {"CR LF lines, lower case", "ffff 0000 0000\r\n0000 8000 0000\r\n",
       {{0xFFFF, 0, 0}, {0, 0x8000, 0}}, nullptr},
      {"no newline at the end", "0001 0002 0003", {{1, 2, 3}}, nullptr},
      {"a bad word", "0001 0002 0003\n0004 XYZ! 0006\n0007 0008 0009\n", {{1, 2, 3}},
       "record 2 holds \"XYZ!\""},
      {"a partial last entry", "0001 0002 0003\n0004 0005\n", {{1, 2, 3}}, "ends inside entry 2"},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so a warning from an earlier one cannot satisfy the check.
    log.lines.clear();
    int32_t rc = -1;
    EXPECT_TRUE(same(loaded(file("in.txt", c.bytes), &rc), c.want));
    EXPECT_EQ(rc, 0);
    if (c.warns) {
      EXPECT_TRUE(log.contains(c.warns));
    }
  }
}

TEST_F(CmapFileTest, AtMost256EntriesAreRead) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    char line[16];
    // Fifteen characters and the terminating zero fill the buffer exactly; the largest value, 299,
    // is 012B.
    snprintf(line, sizeof line, "%04X %04X %04X\n", i, i, i);
    text += line;
  }
  int32_t rc = -1;
  const auto got = loaded(file("many.txt", text), &rc);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(got.size(), 256u);
  // The last entry kept is number 255, so the surplus is cut from the end, and without an error
  // status.
  EXPECT_EQ(got[255].blue, 255);
}

TEST_F(CmapFileTest, FailuresGiveTheHostsStatusAndKeepNothing) {
  const std::vector<cmap_entry> c = cga();
  // A missing file, a place that cannot be written, no colormap to save.
  int32_t rc = 0;
  EXPECT_TRUE(loaded(dir + "/missing.txt", &rc).empty());
  EXPECT_LT(rc, 0);
  EXPECT_LT(save(nullptr, c.data(), 16, (dir + "/no/such/dir/x.txt").c_str()), 0);
  EXPECT_EQ(save(nullptr, nullptr, 3, (dir + "/x.txt").c_str()), IMG_E_BADCMAP);
  // The missing colormap is refused before the target file is created.
  EXPECT_NE(access((dir + "/x.txt").c_str(), F_OK), 0);

  // Saving over a file keeps its old content when the save cannot be made whole.
  const std::string kept = file("kept.txt", "0001 0002 0003\n");
  // Without write permission on the directory no new file can be made beside the old one. Root is
  // not bound by the mode, so the check is left out for it.
  chmod(dir.c_str(), 0500);
  if (geteuid() != 0) {
    EXPECT_NE(save(nullptr, c.data(), 16, kept.c_str()), 0);
    EXPECT_EQ(slurp(kept), "0001 0002 0003\n");
  }
  // Restored so that the next file can be written and TearDown can remove the directory.
  chmod(dir.c_str(), 0700);

  // The one allocation of a load fails: no colormap, the file closed.
  check_alloc a;
  a.fail_at = 1;
  cmap_entry* cmap = nullptr;
  // A value the loader must overwrite: after the failure the count has to be 0 and not merely
  // untouched.
  int32_t count = -1;
  const std::string good = file("good.txt", "0001 0002 0003\n");
  EXPECT_EQ(load(a, &cmap, &count, good.c_str()), IMG_E_NOMEM);
  EXPECT_EQ(cmap, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(a.clean()) << a.report();
}

}  // namespace
