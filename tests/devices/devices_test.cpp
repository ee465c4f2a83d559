// The device modules read through igread as a user would ask: the SANE test backend for the
// scanner (no hardware needed) and GStreamer's test source for the camera.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "formats/host_io_fixture.h"

namespace {

// A private SANE configuration that enables only the test backend, so that the tests do not
// depend on what the machine's configuration lists (or probe the network for scanners).
// SANE reads it once, when a process first scans, and keeps it for the process: it is made
// once for the whole test program.
class ScannerTest : public HostIoTest {
 protected:
  static void SetUpTestSuite() {
    char templ[] = "/tmp/vyr-saneXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    conf = templ;
    std::ofstream(conf + "/dll.conf") << "test\n";
    setenv("SANE_CONFIG_DIR", conf.c_str(), 1);
  }
  static void TearDownTestSuite() {
    unlink((conf + "/dll.conf").c_str());
    rmdir(conf.c_str());
  }
  void SetUp() override { open_host(); }
  // A scan through the module the model names.
  int32_t scan(const char* model, const std::string& options, img_record** img) {
    return read(model, ("DEVICE=SCANNER " + options).c_str(), img);
  }
  static std::string conf;
};
std::string ScannerTest::conf;

// The test backend scans 80 x 100 mm unless told otherwise.
int pixels(double mm, int dpi) { return static_cast<int>(mm * dpi / 25.4); }

TEST_F(ScannerTest, EachModeGivesItsImageFormAtTheAskedResolution) {
  struct mode_case {
    const char* mode;
    int type, depth, cmap;
  };
  const mode_case cases[] = {
      {"COLOR", IMG_RGBA, 24, 0}, {"GRAY", IMG_CMAP, 8, 256}, {"LINEART", IMG_GRAY, 1, 0}};
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.mode);
    img_record* img = nullptr;
    ASSERT_EQ(scan("TWAIN", std::string("SANEDEV=test:0 RESOLUTION=75 MODE=") + c.mode, &img), 0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->type, c.type);
    EXPECT_EQ(img->depth, c.depth);
    EXPECT_EQ(img->cmap_length, c.cmap);
    EXPECT_NEAR(img->width, pixels(80, 75), 1);
    EXPECT_NEAR(img->height, pixels(100, 75), 1);
    EXPECT_EQ(img->xdpi, 75);
    EXPECT_EQ(img->ydpi, 75);
    EXPECT_EQ(name8(img->aux->from_device), "SCANNER ");
    EXPECT_EQ(name8(img->aux->from_format), "        ");
    if (c.type == IMG_CMAP) {
      EXPECT_EQ(img->cmap[255].red, 65535);
      EXPECT_EQ(img->cmap[0].green, 0);
    }
    // The default test picture is solid black: 0 in every form (the record's bilevel 1 is
    // white, SANE's is black, so the bits must have been turned).
    bool black = true;
    for (int y = 0; y < img->height; ++y)
      for (int x = 0; x < (img->width * img->depth + 7) / 8; ++x)
        black = black && img->data[y * img->bytes_line + x] == 0;
    EXPECT_TRUE(black);
    free_fn(alloc, img);
  }
  expect_no_live_blocks();
}

TEST_F(ScannerTest, AreaFamilyNamesAndTheFirstDevice) {
  img_record* img = nullptr;
  ASSERT_EQ(scan("TWAIN", "AREA=0,0,20,10 RESOLUTION=100 MODE=GRAY", &img), 0);
  EXPECT_NEAR(img->width, pixels(20, 100), 1);
  EXPECT_NEAR(img->height, pixels(10, 100), 1);
  free_fn(alloc, img);
  // The two-letter family TE answers under its own module name with its own backend.
  img = nullptr;
  ASSERT_EQ(scan("te", "RESOLUTION=50", &img), 0);
  EXPECT_NEAR(img->width, pixels(80, 50), 1);
  free_fn(alloc, img);
  expect_no_live_blocks();
}

TEST_F(ScannerTest, RefusalsSayWhyAndKeepNothing) {
  struct bad_case {
    const char* model;
    const char* options;
    int32_t rc;
    const char* says;
  };
  const bad_case cases[] = {
      {"TWAIN", "SANEDEV=nosuch:7", IMG_E_BADDEVICE, "cannot be opened"},
      {"TWAIN", "MODE=SEPIA", IMG_E_BADVALUE, "MODE=SEPIA"},
      {"TWAIN", "RESOLUTION=many", IMG_E_BADVALUE, "RESOLUTION=MANY"},
      {"TWAIN", "RESOLUTION=99999", IMG_E_BADVALUE, "from 1 to 32767"},
      {"TWAIN", "AREA=10,10,5,5", IMG_E_BADVALUE, "LEFT < RIGHT"},
      {"HP", "", IMG_E_BADDEVICE, "no device of the hp backend"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.options);
    log.lines.clear();
    img_record* img = reinterpret_cast<img_record*>(1);
    EXPECT_EQ(scan(c.model, c.options, &img), c.rc);
    EXPECT_EQ(img, nullptr);
    EXPECT_TRUE(log.contains(c.says));
  }
  expect_no_live_blocks();
}

// A process whose SANE lists no device at all (an empty configuration): a bad device with
// SANE's answer, and no output.
TEST_F(ScannerTest, NoScannerAtAllIsABadDevice) {
  const std::string dir = temp_dir();
  std::ofstream(dir + "/dll.conf") << "\n";
  int status = 0;
  const std::string said =
      run("cd " + dir + " && SANE_CONFIG_DIR=" + dir + " " VYRIMG_BIN
          " TWAIN out.png --read-opts DEVICE=SCANNER 2>&1", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(said.find("SANE lists no device"), std::string::npos) << said;
  struct stat st;
  EXPECT_NE(stat((dir + "/out.png").c_str(), &st), 0);
}

class CameraTest : public HostIoTest {
 protected:
  void SetUp() override { open_host(); }
  int32_t grab(const std::string& options, img_record** img) {
    return read("VFWCAPTURE", ("DEVICE=CAMERA " + options).c_str(), img);
  }
};

TEST_F(CameraTest, AFrameOfTheTestSourceEqualsGStreamersOwn) {
  img_record* img = nullptr;
  ASSERT_EQ(grab("PIPELINE='videotestsrc pattern=smpte' SIZE=64x48", &img), 0) << log.lines.size();
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->width, 64);
  EXPECT_EQ(img->height, 48);
  EXPECT_EQ(img->type, IMG_RGBA);
  EXPECT_EQ(img->depth, 24);
  EXPECT_EQ(name8(img->aux->from_device), "CAMERA  ");
  const std::string dir = temp_dir();
  int status = 0;
  run("gst-launch-1.0 -q videotestsrc num-buffers=1 pattern=smpte ! "
      "video/x-raw,format=RGB,width=64,height=48 ! filesink location=" + dir + "/f.rgb",
      &status);
  if (status != 0) {
    free_fn(alloc, img);
    GTEST_SKIP() << "gst-launch-1.0 is not installed";
  }
  const std::string ref = read_file(dir + "/f.rgb");
  std::string ours;
  for (int y = 0; y < img->height; ++y)
    ours.append(reinterpret_cast<const char*>(img->data + y * img->bytes_line), 64 * 3);
  // GStreamer pads RGB rows to 4 bytes: 64 * 3 is already a multiple.
  EXPECT_EQ(ours, ref);
  free_fn(alloc, img);
  expect_no_live_blocks();
}

TEST_F(CameraTest, RefusalsSayWhyAndKeepNothing) {
  struct bad_case {
    const char* options;
    int32_t rc;
    const char* says;
  };
  const bad_case cases[] = {
      {"PIPELINE='videotestsrc ! filesink location=/tmp/x'", IMG_E_BADDEVICE, "not a chain"},
      {"PIPELINE='filesink location=/tmp/x'", IMG_E_BADDEVICE, "not a source element"},
      {"PIPELINE='nosuchsrc'", IMG_E_BADDEVICE, "no element nosuchsrc"},
      {"PIPELINE='videotestsrc nosuch=1'", IMG_E_BADDEVICE, "no property nosuch"},
      {"PIPELINE='videotestsrc pattern=plaid'", IMG_E_BADDEVICE, "pattern=plaid"},
      {"PIPELINE='videotestsrc' SIZE=0x10", IMG_E_BADVALUE, "SIZE=0X10"},
      {"CAMDEV=/etc/passwd", IMG_E_BADVALUE, "not a camera device"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.options);
    log.lines.clear();
    img_record* img = reinterpret_cast<img_record*>(1);
    EXPECT_EQ(grab(c.options, &img), c.rc);
    EXPECT_EQ(img, nullptr);
    EXPECT_TRUE(log.contains(c.says));
  }
  // A source that ends before its first frame is a camera with no picture.
  log.lines.clear();
  img_record* img = nullptr;
  EXPECT_EQ(grab("PIPELINE='videotestsrc num-buffers=0' TIMEOUT=5", &img), IMG_E_BADDEVICE);
  EXPECT_TRUE(log.contains("The camera gives no picture"));
  expect_no_live_blocks();
}

}  // namespace
