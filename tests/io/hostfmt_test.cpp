// The host-format transfer on a scripted host: the order of the host calls, the sizes in
// character cells, the off-screen surface and graphics context made when the task has no
// surface, images that already hold a display resource, the size a direct read needs, and
// the host's "format not served" answers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "io/hostfmt.h"
#include "support/test_host.h"
#include "support/test_image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Runs hostfmt_write and hostfmt_read against fake host services and compares the calls they make
// with an expected transcript. Apart from surf_info and fmt_list, the fakes append a line to
// g_calls, so one string comparison checks the order and the arguments together. SetUp resets the
// shared globals, installs the fakes and gives the task a display with 8 by 16 pixel cells. Tests
// steer the outcome through g_realize_answer, g_format_answer and the task's surface. g_surfaces
// goes up on create or open and down on close, and must be back at zero when a test ends.
std::vector<std::string> g_calls;
// A non-zero value makes realize return it before a display resource is set on the image.
int32_t g_realize_answer = 0;
int32_t g_format_answer = 0;  // host_img_read / host_img_write
int g_surfaces = 0;
host_imgfmt g_list[3];
// Surfaces are identified by address alone: these bytes only supply distinct pointers, which
// name_of turns into words for the transcript.
uint8_t g_surface_bytes[4];
host_surface* const kOffscreen = reinterpret_cast<host_surface*>(&g_surface_bytes[0]);
host_surface* const kFile = reinterpret_cast<host_surface*>(&g_surface_bytes[1]);
host_surface* const kTaskSurface = reinterpret_cast<host_surface*>(&g_surface_bytes[2]);

std::string name_of(host_surface* s) {
  return s == kOffscreen ? "offscreen" : s == kFile ? "file" : s == kTaskSurface ? "task" : "?";
}

int32_t gc_begin(uint32_t, int32_t mode) {
  g_calls.push_back("gc_begin " + std::to_string(mode));
  return 0;
}
int32_t gc_end(uint32_t) {
  g_calls.push_back("gc_end");
  return 0;
}
int32_t surf_create(host_surface** s, int32_t cols, int32_t rows, uint32_t) {
  g_calls.push_back("surf_create " + std::to_string(cols) + "x" + std::to_string(rows));
  *s = kOffscreen;
  ++g_surfaces;
  return 0;
}
int32_t surf_open(host_surface** s, const char* file, int32_t cols, int32_t rows, int32_t dir,
                  const char* format, uint32_t) {
  g_calls.push_back(std::string("surf_open ") + file + " " + std::to_string(cols) + "x" +
                    std::to_string(rows) + " " + std::to_string(dir) + " [" + format + "]");
  *s = kFile;
  ++g_surfaces;
  return 0;
}
int32_t surf_close(host_surface* s) {
  g_calls.push_back("surf_close " + name_of(s));
  --g_surfaces;
  return 0;
}
// The extent differs from the 100 by 20 the read test asks for, so that test can tell whether the
// image takes its size from the surface or from the caller.
int32_t surf_info(host_surface*, surf_info* info) {
  info->extent_x = 40;
  info->extent_y = 32;
  return 0;
}
// Hands out a static buffer, not memory from the image's allocator, so the caller has to copy the
// pixels and give the record back through img_release. The buffer holds 40 * 32 * 3 = 3840 bytes,
// exactly the extent surf_info reports; a larger extent there needs a larger array here.
int32_t surf_capture(host_surface*, img_record* image, int32_t, int32_t, int32_t w, int32_t h,
                     uint32_t) {
  g_calls.push_back("capture " + std::to_string(w) + "x" + std::to_string(h));
  static uint8_t pixels[40 * 32 * 3];
  image->width = static_cast<int16_t>(w);
  image->height = static_cast<int16_t>(h);
  image->type = IMG_RGBA;
  image->depth = 24;
  image->bytes_line = static_cast<int16_t>(w * 3);
  image->data_length = w * h * 3;
  image->data = pixels;
  return 0;
}
// Logs the call even when it is refused. Only an image without a resource gets number 5, so
// "release 5" in a transcript means a resource made during that transfer was given back.
int32_t realize(host_surface* s, img_record* image) {
  g_calls.push_back("realize " + name_of(s));
  if (g_realize_answer != 0) return g_realize_answer;
  if (image->display == 0) image->display = 5;
  return 0;
}
int32_t release(img_record* image) {
  g_calls.push_back("release " + std::to_string(image->display));
  image->display = 0;
  return 0;
}
int32_t draw(img_record*, int32_t, int32_t, host_surface* s, int32_t, int32_t, int32_t w,
             int32_t h, uint32_t) {
  g_calls.push_back("draw " + name_of(s) + " " + std::to_string(w) + "x" + std::to_string(h));
  return 0;
}
int32_t fmt_list(const host_imgfmt** list, int32_t* count, uint32_t) {
  *list = g_list;
  *count = 3;
  return 0;
}
// A null file is written as <clipboard> and a null format as empty brackets. A format that is
// given is read as exactly 16 bytes, so it must be blank-padded and needs no terminator.
int32_t img_read(img_record*, const char* file, const char* format16, uint32_t) {
  g_calls.push_back(std::string("img_read ") + (file ? file : "<clipboard>") + " [" +
                    (format16 ? std::string(format16, 16) : "") + "]");
  return g_format_answer;
}
int32_t img_release(img_record* image) {
  g_calls.push_back("img_release");
  image->data = nullptr;
  return 0;
}
int32_t img_write(img_record*, const char* file, const char* format16, uint32_t) {
  g_calls.push_back(std::string("img_write ") + (file ? file : "<clipboard>") + " [" +
                    (format16 ? std::string(format16, 16) : "") + "]");
  return g_format_answer;
}

// The name is padded with blanks to 16 bytes and carries no terminator, the form in which the
// transcripts show it for RAW.
host_imgfmt entry(const char* name, uint32_t flags) {
  host_imgfmt e;
  memset(&e, 0, sizeof e);
  memset(e.name, ' ', 16);
  memcpy(e.name, name, strlen(name));
  e.flags = flags;
  return e;
}

struct HostFmtTest : ::testing::Test {
  test_host th;
  check_alloc a;
  // The cell size drives the expected surface sizes: 100 by 20 pixels is 12.5 by 1.25 cells,
  // rounded up to 13 by 2.
  disp_info info{8, 16, 1 << 24, DISP_CAP_TRUECOLOR};
  loc_handle handle{};
  char file[16] = "pic.x";

  void SetUp() override {
    g_calls.clear();
    g_realize_answer = g_format_answer = 0;
    g_surfaces = 0;
    // An entry without a usable flag comes first and is passed over.
    g_list[0] = entry("SVG", 0);
    g_list[1] = entry("SVG", HOST_FMT_SURF_READ | HOST_FMT_SURF_WRITE);
    g_list[2] = entry("RAW", HOST_FMT_READ | HOST_FMT_WRITE | HOST_FMT_NEEDSIZE);
#define SET(name, fn) th.set(HOST_C_##name, HOST_F_##name, reinterpret_cast<void*>(&fn))
    SET(host_gc_begin, gc_begin);
    SET(host_gc_end, gc_end);
    SET(host_surf_create, surf_create);
    SET(host_surf_open, surf_open);
    SET(host_surf_close, surf_close);
    SET(host_surf_info, surf_info);
    SET(host_surf_capture, surf_capture);
    SET(host_img_realize, realize);
    SET(host_display_release, release);
    SET(host_img_draw, draw);
    SET(host_imgfmt_list, fmt_list);
    SET(host_img_read, img_read);
    SET(host_img_release, img_release);
    SET(host_img_write, img_write);
#undef SET
    th.task.display = &info;
    th.task.disp_allocator = a.get();
    handle.kind = LOC_PHYSICAL;
    handle.part_count = 1;
    handle.parts[0] = file;
  }
  // Catches a surface left open on any path, including the refusals, where no transcript is
  // compared.
  void TearDown() override { EXPECT_EQ(g_surfaces, 0); }
  std::string calls() const {
    std::string s;
    for (const std::string& c : g_calls) s += c + "\n";
    return s;
  }
};

// The teardown order matters as much as the setup: the file's surface closes first, then the
// display resource goes, then the off-screen surface, and the graphics context ends last. The 20
// pixel rows take 2 cells, or 3 with the spare one. The task's surface must be null again
// afterwards, since the off-screen one is closed by then.
TEST_F(HostFmtTest, WithoutASurfaceTheWriteMakesAndEndsItsOwn) {
  img_record* image = make_image(a, 100, 20, IMG_RGBA, 24);
  ASSERT_EQ(hostfmt_write(&handle, a.get(), image, "SVG     ", 100, 20, 0, &th.task), 0);
  // WIDTH 100 on 8-pixel cells: 13 columns for the file; the off-screen surface holds the
  // image with a cell to spare.
  EXPECT_EQ(calls(),
            "gc_begin 1\nsurf_create 14x3\nrealize offscreen\n"
            "surf_open pic.x 13x2 0 [SVG]\nrealize file\ndraw file 100x20\nsurf_close file\n"
            "release 5\nsurf_close offscreen\ngc_end\n");
  EXPECT_EQ(th.task.surface, nullptr);
  EXPECT_EQ(image->display, 0u);
  igfree(a.get(), image);
}

TEST_F(HostFmtTest, AnImageWithADisplayResourceIsNotPreparedAgain) {
  th.task.surface = kTaskSurface;
  img_record* image = make_image(a, 10, 10, IMG_RGBA, 24);
  image->display = 77;
  // Any call of realize would now fail the write, so success shows that the resource already on
  // the image was used as it stood. It belongs to the caller, hence no release in the transcript
  // either.
  g_realize_answer = static_cast<int32_t>(0x800010D2u);  // "prepare it first", if asked
  ASSERT_EQ(hostfmt_write(&handle, a.get(), image, "RAW     ", 10, 10, 0, &th.task), 0);
  EXPECT_EQ(calls(), "img_write pic.x [RAW             ]\n");
  EXPECT_EQ(image->display, 77u);
  // The 77 was put in by hand and no fake made it, so it is taken out again before the image is
  // freed.
  image->display = 0;
  igfree(a.get(), image);
}

TEST_F(HostFmtTest, TheTasksSurfaceIsLentForTheRealizeAndTheClipboardIsUsed) {
  th.task.surface = kTaskSurface;
  img_record* image = make_image(a, 4, 4, IMG_RGBA, 24);
  ASSERT_EQ(hostfmt_write(&handle, a.get(), image, "CLIPBOAR", 4, 4, 0, &th.task), 0);
  // With a surface on the task there is no gc_begin and no surf_create. The clipboard write passes
  // neither file nor format, and the resource made for it is still released.
  EXPECT_EQ(calls(), "realize task\nimg_write <clipboard> []\nrelease 5\n");
  EXPECT_EQ(th.task.surface, kTaskSurface);
  igfree(a.get(), image);
}

TEST_F(HostFmtTest, RefusalsOfTheWrite) {
  th.task.surface = kTaskSurface;
  img_record* image = make_image(a, 4, 4, IMG_RGBA, 24);
  // The same image, format and size succeed in the first test with a 0 before the task argument;
  // the 1 given here is what turns the surface route off.
  EXPECT_EQ(hostfmt_write(&handle, a.get(), image, "SVG     ", 4, 4, 1, &th.task),
            IMG_E_SURFACEOFF);
  EXPECT_EQ(hostfmt_write(&handle, a.get(), image, "BMP     ", 4, 4, 0, &th.task), IMG_E_NOWRITER);
  // The host has two codes for a format it does not serve, and both must come out as the same
  // missing-writer result.
  for (int32_t answer : {HOST_S_FMTNOTSERVED, HOST_E_FMTNOTSERVED}) {
    g_format_answer = answer;
    EXPECT_EQ(hostfmt_write(&handle, a.get(), image, "RAW     ", 4, 4, 0, &th.task),
              IMG_E_NOWRITER);
  }
  // The refused writes had already realized the image, so this checks that the resource is given
  // back on failure too.
  EXPECT_EQ(image->display, 0u);
  th.task.display = nullptr;
  EXPECT_EQ(hostfmt_write(&handle, a.get(), image, "RAW     ", 4, 4, 0, &th.task), IMG_E_NODISPLAY);
  igfree(a.get(), image);
}

TEST_F(HostFmtTest, ReadsDirectlyThroughASurfaceAndFromTheClipboard) {
  img_record* out = nullptr;
  // A size is needed before anything is read.
  EXPECT_EQ(hostfmt_read(&handle, a.get(), &out, "RAW     ", 0, 5, &th.task), IMG_E_NEEDSIZE);
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(out, nullptr);
  g_calls.clear();
  ASSERT_EQ(hostfmt_read(&handle, a.get(), &out, "SVG     ", 100, 20, &th.task), 0);
  // The direction is 1 here and 0 for the write. The capture is given back after the surface
  // closes, yet the image stays usable, so it cannot depend on the captured record's data.
  EXPECT_EQ(calls(), "surf_open pic.x 13x2 1 [SVG]\ncapture 40x32\nsurf_close file\nimg_release\n");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->width, 40);
  EXPECT_EQ(std::string(out->aux->from_format, 8), "SVG     ");
  EXPECT_EQ(std::string(out->aux->from_device, 8), "        ");
  igfree(a.get(), out);
  out = nullptr;
  // The host answers "not served": no reader.
  g_format_answer = HOST_E_FMTNOTSERVED;
  // The clipboard read is let through with a size of 0 by 0, so the refusal comes from the host's
  // answer. PNG is refused because g_list has no such entry.
  EXPECT_EQ(hostfmt_read(&handle, a.get(), &out, "CLIPBOAR", 0, 0, &th.task), IMG_E_NOREADER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(hostfmt_read(&handle, a.get(), &out, "PNG     ", 0, 0, &th.task), IMG_E_NOREADER);
  // Covers the failed reads as well: an image begun before the host's refusal must have been
  // freed.
  EXPECT_TRUE(a.clean()) << a.report();
}

}  // namespace
