// igprint on a scripted host: the options it sets and puts back, the resolutions handed to
// the printer, the centimetre measure, the file references, and the order of the error
// signals around the restores.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/test_host.h"
#include "support/test_image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Runs igprint against fake host services and compares the calls it makes with an expected
// transcript. The fakes log to g_calls and answer from a few globals that SetUp resets. In a full
// run the old path and paper options are fetched and replaced, the printer surface is opened,
// drawn on and closed, then the options are put back and the file reference is cleared. Tests vary
// the option text through print(), and the target through the fields of handle and the name buffer
// it points to.
std::vector<std::string> g_calls;
// The first two are results a test can turn into failures. g_error_state stands for the host's
// error state, which error_signal reads and replaces.
int32_t g_draw_answer = 0, g_restore_path_answer = 0, g_error_state = 0;
uint8_t g_printer;
host_surface* const kPrinter = reinterpret_cast<host_surface*>(&g_printer);

// Writes exactly eight bytes and no terminator, so the caller must treat the reference as a
// fixed-length field.
int32_t fileref_assign(char* ref8, uint32_t, const char*, const char* path, int32_t length,
                       uint32_t) {
  g_calls.push_back("assign " + std::string(path, static_cast<size_t>(length)));
  memcpy(ref8, "#T000001", 8);
  return 0;
}
int32_t fileref_clear(const char* ref8, uint32_t) {
  g_calls.push_back("clear " + std::string(ref8, 8));
  return 0;
}
// Anything but OPT_PRINT_PATH is answered as the paper option. The reported length leaves out the
// terminator that strcpy writes.
int32_t option_get(int32_t, uint32_t option, char* buffer, int32_t, int32_t* length, uint32_t) {
  const char* v = option == OPT_PRINT_PATH ? "OLDPATH" : "OLDPAPER";
  g_calls.push_back(std::string("get ") + v);
  strcpy(buffer, v);
  *length = static_cast<int32_t>(strlen(v));
  return 0;
}
int32_t option_set(int32_t, uint32_t option, int32_t, int32_t, uint32_t flags, const char* text,
                   int32_t length, uint32_t) {
  g_calls.push_back(std::string(option == OPT_PRINT_PATH ? "path " : "paper ") +
                    std::string(text, static_cast<size_t>(length)) +
                    (flags == OPT_SET_TEXT ? "" : " (flags?)"));
  // Only putting the old path back can fail; the earlier set of the new path has another text and
  // still succeeds.
  if (option == OPT_PRINT_PATH && std::string(text, static_cast<size_t>(length)) == "OLDPATH")
    return g_restore_path_answer;
  return 0;
}
// Returns what vsnprintf returns: the length of the text without its terminator.
int32_t format_text(char* buffer, int32_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(buffer, static_cast<size_t>(size), fmt, ap);
  va_end(ap);
  return n;
}
int32_t print_begin(uint32_t, int32_t, int32_t) {
  g_calls.push_back("begin");
  return 0;
}
// Each item is logged as attribute:type:value. The resolution tests show 31 carrying the
// horizontal value and 32 the vertical one.
int32_t print_attrs(uint32_t, const print_attr* items, int32_t count) {
  std::string s = "attrs";
  for (int32_t i = 0; i < count; ++i)
    s += " " + std::to_string(items[i].attribute) + ":" + std::to_string(items[i].type) + ":" +
         std::to_string(items[i].value);
  g_calls.push_back(s);
  return 0;
}
int32_t print_open(host_surface** s, int32_t x, int32_t y, int32_t w, int32_t h, int32_t measure,
                   uint32_t) {
  g_calls.push_back("open " + std::to_string(x) + " " + std::to_string(y) + " " +
                    std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(measure));
  *s = kPrinter;
  return 0;
}
int32_t surf_info(host_surface*, surf_info* info) {
  // The resolution is in dots per millimetre, 300 / 25.4 = 11.81. The 600 by 300 extent is thus
  // 50.8 by 25.4 mm, which gives the 5.08cm by 2.54cm expected in the centimetre test.
  info->x_res = info->y_res = 300 / 25.4;
  info->extent_x = 600;
  info->extent_y = 300;
  return 0;
}
int32_t surf_close(host_surface*) {
  g_calls.push_back("close");
  return 0;
}
int32_t surf_fit(host_surface*, img_record*, int32_t w, int32_t h, uint32_t) {
  g_calls.push_back("fit " + std::to_string(w) + " " + std::to_string(h));
  return 0;
}
int32_t realize(host_surface*, img_record* image) {
  image->display = 9;
  return 0;
}
int32_t draw(img_record*, int32_t, int32_t, host_surface*, int32_t, int32_t, int32_t w, int32_t h,
             uint32_t) {
  g_calls.push_back("draw " + std::to_string(w) + " " + std::to_string(h));
  return g_draw_answer;
}
int32_t release(img_record* image) {
  image->display = 0;
  return 0;
}
// Returns the state it replaces, and state 2 clears it to 0. A caller can therefore save the old
// state with signal 2 and put it back later by signalling the saved value.
int32_t error_signal(int32_t state) {
  g_calls.push_back("signal " + std::to_string(state));
  const int32_t before = g_error_state;
  g_error_state = state == 2 ? 0 : state;
  return before;
}

struct PrintTest : ::testing::Test {
  test_host th;
  check_alloc a;
  loc_handle handle{};
  char name[32] = "/out/p.pdf";
  char options[64] = "";
  img_record* image = nullptr;

  void SetUp() override {
    g_calls.clear();
    g_draw_answer = g_restore_path_answer = 0;
    // Shows up as "signal 85" in the transcripts when igprint puts it back.
    g_error_state = 0x55;  // an earlier failure of the caller's, kept across a restore
#define SET(n, fn) th.set(HOST_C_##n, HOST_F_##n, reinterpret_cast<void*>(&fn))
    SET(host_fileref_assign, fileref_assign);
    SET(host_fileref_clear, fileref_clear);
    SET(host_option_get, option_get);
    SET(host_option_set, option_set);
    SET(host_format_text, format_text);
    SET(host_print_begin, print_begin);
    SET(host_print_attrs, print_attrs);
    SET(host_print_open, print_open);
    SET(host_surf_info, surf_info);
    SET(host_surf_close, surf_close);
    SET(host_surf_fit, surf_fit);
    SET(host_img_realize, realize);
    SET(host_img_draw, draw);
    SET(host_display_release, release);
    SET(host_error_signal, error_signal);
#undef SET
    handle.allocator = a.get();
    handle.kind = LOC_PHYSICAL;
    handle.part_count = 1;
    handle.parts[0] = name;
    // The handle points into the fixture's buffers, so rewriting options or name changes the next
    // print without touching the handle.
    handle.options = options;
    memcpy(handle.format, "PDF     ", 8);
    image = make_image(a, 600, 300, IMG_RGBA, 24);
  }
  void TearDown() override { igfree(a.get(), image); }
  int32_t print(const char* opts) {
    strcpy(options, opts);
    return igprint(&handle, image);
  }
  std::string calls() const {
    std::string s;
    for (const std::string& c : g_calls) s += c + "\n";
    return s;
  }
};

TEST_F(PrintTest, DpiGivesPaperInInchesAndBothResolutions) {
  ASSERT_EQ(print("DPI=300"), 0);
  // The paper is the image's size over the resolution: 600 / 300 = 2.00in and 300 / 300 = 1.00in.
  // The file reference is cleared last, once the path option no longer names it.
  EXPECT_EQ(calls(),
            "assign /out/p.pdf\nget OLDPATH\npath ( PDF #T000001 )\nget OLDPAPER\nbegin\n"
            "paper (   2.00in    1.00in)\nattrs 31:18:300 32:18:300\nopen -1 -1 -1 -1 0\n"
            "fit 600 300\ndraw 600 300\nclose\npath OLDPATH\npaper OLDPAPER\nclear #T000001\n");
  EXPECT_EQ(image->display, 0u);
}

// XDPI and YDPI count only as a pair, and the pair then beats DPI. With just one of them DPI
// applies to both axes, and without a usable DPI the image's own resolution is taken, so DPI=0 on
// a 72 by 72 image gives 72.
TEST_F(PrintTest, TheResolutionRules) {
  struct row {
    const char* options;
    int16_t xdpi, ydpi;
    const char* attrs;
  } rows[] = {
      {"XDPI=200", 100, 50, "attrs 31:18:100 32:18:50"},  // alone: the image's own
      {"XDPI=200 YDPI=75", 100, 50, "attrs 31:18:200 32:18:75"},
      {"DPI=300 XDPI=150", 100, 50, "attrs 31:18:300 32:18:300"},
      {"DPI=300 XDPI=150 YDPI=120", 100, 50, "attrs 31:18:150 32:18:120"},
      {"DPI=0", 72, 72, "attrs 31:18:72 32:18:72"},
  };
  for (const row& r : rows) {
    g_calls.clear();
    image->xdpi = r.xdpi;
    image->ydpi = r.ydpi;
    ASSERT_EQ(print(r.options), 0) << r.options;
    // The line break is part of the search, so a longer number that starts with the same digits
    // cannot match.
    EXPECT_NE(calls().find(std::string(r.attrs) + "\n"), std::string::npos) << r.options << calls();
  }
}

TEST_F(PrintTest, NoResolutionMeasuresThePrinterInCentimetres) {
  ASSERT_EQ(print(""), 0);
  // The surface is opened twice: once with measure 1 just to read its resolution and extent, then
  // again for drawing after the paper size has been set. No attributes are sent, as there is no
  // resolution to pass on.
  EXPECT_EQ(calls(),
            "assign /out/p.pdf\nget OLDPATH\npath ( PDF #T000001 )\nget OLDPAPER\nbegin\n"
            "open 0 0 600 300 1\nclose\npaper (   5.08cm    2.54cm)\nopen 0 0 600 300 0\n"
            "fit 600 300\ndraw 600 300\nclose\npath OLDPATH\npaper OLDPAPER\nclear #T000001\n");
}

TEST_F(PrintTest, ThePlainPrinterAndAFileReferenceTouchLess) {
  memcpy(handle.format, "        ", 8);
  handle.kind = LOC_FILEREF;
  strcpy(name, "MYOUT");
  ASSERT_EQ(print("DPI=100"), 0);
  // With a blank format and a ready file reference, the path option is neither read nor set, and
  // no reference is assigned or cleared. Only the paper option is saved and put back.
  EXPECT_EQ(calls(),
            "get OLDPAPER\nbegin\npaper (   6.00in    3.00in)\nattrs 31:18:100 32:18:100\n"
            "open -1 -1 -1 -1 0\nfit 600 300\ndraw 600 300\nclose\npaper OLDPAPER\n");
}

TEST_F(PrintTest, AFailureKeepsTheErrorStateAcrossTheRestores) {
  g_draw_answer = static_cast<int32_t>(0x80004242u);
  EXPECT_EQ(print("DPI=300"), static_cast<int32_t>(0x80004242u));
  // Signal 2 hands back the caller's 85 and clears the state, signal 1 marks the failure, and 85
  // returns only after both options are restored.
  EXPECT_NE(calls().find("draw 600 300\nclose\nsignal 2\nsignal 1\npath OLDPATH\npaper OLDPAPER\n"
                         "signal 85\nclear #T000001\n"),
            std::string::npos)
      << calls();
  // A restore that fails after a success is the result, signalled the same way.
  g_calls.clear();
  g_draw_answer = 0;
  g_restore_path_answer = static_cast<int32_t>(0x80004343u);
  EXPECT_EQ(print("DPI=300"), static_cast<int32_t>(0x80004343u));
  // The paper is still put back after the path restore has failed. The search stops at "signal ",
  // so the value signalled last is left open.
  EXPECT_NE(calls().find("close\npath OLDPATH\nsignal 2\nsignal 1\npaper OLDPAPER\nsignal "),
            std::string::npos)
      << calls();
}

TEST_F(PrintTest, RefusedTargetsAndOptions) {
  EXPECT_EQ(print("DPI=300 COPIES=2"), IMG_E_UNKKEY);
  // The reference is assigned before the options are parsed, so an unknown key still has to clear
  // it. No option had been changed yet, so there is nothing to restore.
  EXPECT_EQ(calls(), "assign /out/p.pdf\nsignal 1\nclear #T000001\n");
  g_calls.clear();
  handle.kind = LOC_DIRMEMBER;
  // A directory member is turned down before any logged host call, as is the eleven-character
  // reference below.
  EXPECT_EQ(print("DPI=300"), IMG_E_BADTARGET);
  EXPECT_EQ(calls(), "");
  handle.kind = LOC_FILEREF;
  strcpy(name, "TOOLONGNAME");
  EXPECT_NE(print("DPI=300"), 0);
  EXPECT_EQ(calls(), "");
}

}  // namespace
