// The host's own image formats and the clipboard through the real module: BMP and TGA read
// and written directly, RAW read at a given size, SVG read by rendering and written by
// drawing, the clipboard shared between two processes, and corrupt files refused.
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "host/hostfmt_fixture.h"

TEST_F(HostFormatTest, ClipboardCopiedInOneProcessIsPastedInTheNext) {
  img_record* image = rgb_image(21, 9);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A second process with a host of its own copies the image.
    vyr_host_close(host);
    vyr_host* other = nullptr;
    int rc = vyr_host_open(&saved_cfg, &other);
    if (rc == 0) {
      img_vector* v = vyr_host_vector(other);
      rc = reinterpret_cast<igwrite_fn>(v->slot[IMG_SLOT_IGWRITE])(
          vyr_host_task(other), image, vyr_host_allocator(other), "", "FORMAT=CLIPBOAR");
      vyr_host_close(other);
    }
    _exit(rc == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat st;
  ASSERT_EQ(stat((root + "/clip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  img_record* back = nullptr;
  ASSERT_EQ(read(&back, "", "FORMAT=CLIPBOAR"), 0) << vyr_host_last_error(host);
  EXPECT_EQ(back->width, 21);
  EXPECT_EQ(back->height, 9);
  EXPECT_EQ(rgb_of(back), rgb_of(image));
  EXPECT_EQ(std::string(back->aux->from_format, 8), "CLPB    ");
  EXPECT_EQ(std::string(back->aux->from_device, 8), "        ");
  release(back);
  release(image);
}

TEST_F(HostFormatTest, AnEmptyClipboardIsRefused) {
  img_record* back = nullptr;
  EXPECT_EQ(read(&back, "", "FORMAT=CLIPBOAR"), VYR_HOST_E_NOCLIP);
  EXPECT_EQ(back, nullptr);
  EXPECT_TRUE(log.contains("clipboard holds no image"));
}

TEST_F(HostFormatTest, BmpAndTgaAreWrittenAndReadDirectly) {
  img_record* image = rgb_image(13, 7);
  for (const char* f : {"BMP", "TGA"}) {
    const std::string file = path(std::string("x.") + f);
    // HFORMAT names the host format; FORMAT falls back to it when no module writes it.
    ASSERT_EQ(write(image, file, (std::string("HFORMAT=") + f).c_str()), 0) << f;
    img_record* back = nullptr;
    ASSERT_EQ(read(&back, file, (std::string("FORMAT=") + f).c_str()), 0)
        << f << ": " << vyr_host_last_error(host);
    EXPECT_EQ(rgb_of(back), rgb_of(image)) << f;
    EXPECT_EQ(std::string(back->aux->from_format, 8), std::string(f) + std::string(5, ' '));
    EXPECT_EQ(back->display, 0u);
    release(back);
  }
  // The image written holds no display resource afterwards.
  EXPECT_EQ(image->display, 0u);
  release(image);
}

TEST_F(HostFormatTest, RawNeedsItsSizeAndReadsBareRgb) {
  img_record* back = nullptr;
  // Without WIDTH nothing is read: the file does not even exist.
  EXPECT_EQ(read(&back, path("missing.raw"), "HFORMAT=RAW HEIGHT=2"), IMG_E_NEEDSIZE);
  EXPECT_EQ(back, nullptr);
  std::string bytes;
  for (int i = 0; i < 4 * 2 * 3; ++i) bytes.push_back(static_cast<char>(i * 9));
  put("p.raw", bytes);
  ASSERT_EQ(read(&back, path("p.raw"), "HFORMAT=RAW WIDTH=4 HEIGHT=2"), 0);
  EXPECT_EQ(rgb_of(back), bytes);
  release(back);
  back = nullptr;
  EXPECT_EQ(read(&back, path("p.raw"), "HFORMAT=RAW WIDTH=4 HEIGHT=3"), VYR_HOST_E_BADIMAGE);
  EXPECT_TRUE(log.contains("RGB pixels need 36"));
  EXPECT_EQ(back, nullptr);
}

TEST_F(HostFormatTest, SvgIsReadAtTheGivenSizeAsRsvgConvertRendersIt) {
  if (system("command -v rsvg-convert >/dev/null") != 0) GTEST_SKIP() << "no rsvg-convert";
  put("d.svg",
      "<svg xmlns='http://www.w3.org/2000/svg' width='30' height='20' viewBox='0 0 30 20'>"
      "<rect width='30' height='20' fill='#2050a0'/>"
      "<circle cx='12' cy='9' r='7' fill='#f0c020'/>"
      "<path d='M2 18 L28 3' stroke='#ffffff' stroke-width='1.5'/></svg>");
  img_record* back = nullptr;
  ASSERT_EQ(read(&back, path("d.svg"), "HFORMAT=SVG WIDTH=64 HEIGHT=48"), 0)
      << vyr_host_last_error(host);
  ASSERT_EQ(back->width, 64);
  ASSERT_EQ(back->height, 48);
  EXPECT_EQ(std::string(back->aux->from_format, 8), "SVG     ");
  int st = 0;
  run("rsvg-convert -w 64 -h 48 -o " + path("ref.png") + " " + path("d.svg"), &st);
  ASSERT_EQ(st, 0);
  img_record* ref = nullptr;
  ASSERT_EQ(read(&ref, path("ref.png"), "FORMAT=PNG"), 0);
  ASSERT_EQ(ref->width, 64);
  // rsvg-convert keeps an alpha channel; the drawing is opaque, so colours compare.
  const std::string a = rgb_of(back), b = rgb_of(ref);
  ASSERT_EQ(a.size(), b.size());
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
  EXPECT_LE(worst, 1);
  release(ref);
  release(back);
  // Its own size when none is given.
  back = nullptr;
  ASSERT_EQ(read(&back, path("d.svg"), "HFORMAT=SVG"), 0);
  EXPECT_EQ(back->width, 30);
  EXPECT_EQ(back->height, 20);
  release(back);
}

TEST_F(HostFormatTest, SurfaceDrawnWritesAskForWholeCells) {
  img_record* image = rgb_image(100, 20);
  // WIDTH 100 on 8-pixel cells: 13 columns, 104 pixels (points on the SVG page).
  ASSERT_EQ(write(image, path("o.svg"), "HFORMAT=SVG WIDTH=100 HEIGHT=20"), 0)
      << vyr_host_last_error(host);
  const std::string svg = get("o.svg");
  EXPECT_NE(svg.find("width=\"104pt\""), std::string::npos) << svg.substr(0, 300);
  EXPECT_NE(svg.find("height=\"32pt\""), std::string::npos);
  ASSERT_EQ(write(image, path("o.pdf"), "HFORMAT=PDF"), 0);
  EXPECT_EQ(get("o.pdf").substr(0, 5), "%PDF-");
  // $NOVIDOZAD forbids the surface.
  EXPECT_EQ(write(image, path("n.svg"), "HFORMAT=SVG $NOVIDOZAD"), IMG_E_SURFACEOFF);
  EXPECT_FALSE(std::filesystem::exists(path("n.svg")));
  // A format the host does not know.
  EXPECT_EQ(write(image, path("n.xyz"), "HFORMAT=XYZ"), IMG_E_NOWRITER);
  EXPECT_EQ(image->display, 0u);
  release(image);
}

TEST_F(HostFormatTest, CorruptFilesAreRefusedWithAMessage) {
  put("bad.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect");
  std::string bmp = "BM";
  bmp += std::string(60, '\x7f');  // a header claiming nonsense
  put("bad.bmp", bmp);
  struct item {
    const char* file;
    const char* options;
  } items[] = {{"bad.svg", "HFORMAT=SVG"}, {"bad.bmp", "HFORMAT=BMP"}, {"bad.bmp", "FORMAT=BMP"}};
  for (const item& it : items) {
    log.lines.clear();
    img_record* back = nullptr;
    EXPECT_EQ(read(&back, path(it.file), it.options), VYR_HOST_E_BADIMAGE) << it.options;
    EXPECT_EQ(back, nullptr);
    EXPECT_TRUE(log.contains("cannot be read")) << it.options;
    EXPECT_EQ(vyr_host_open_surfaces(host), 0);
  }
  int64_t blocks = 0, bytes = 0;
  vyr_host_allocator_stats(host, &blocks, &bytes);
  EXPECT_EQ(blocks, 0);
}

TEST_F(HostFormatTest, AFailedFileWriteIsReported) {
  img_record* image = rgb_image(8, 8);
  EXPECT_NE(write(image, path("no/such/dir/x.bmp"), "HFORMAT=BMP"), 0);
  EXPECT_NE(write(image, path("no/such/dir/x.svg"), "HFORMAT=SVG"), 0);
  EXPECT_EQ(image->display, 0u);
  release(image);
}

class PaletteFormatTest : public HostFormatTest {
  const char* display_setting() override { return "virtual:palette,colors=16"; }
};

// On a palette display the written file shows the colours the palette gave the image.
TEST_F(PaletteFormatTest, AWriteShowsThePalettesColours) {
  img_record* image = rgb_image(16, 8);
  ASSERT_EQ(write(image, path("p.bmp"), "HFORMAT=BMP"), 0) << vyr_host_last_error(host);
  img_record* back = nullptr;
  ASSERT_EQ(read(&back, path("p.bmp"), "HFORMAT=BMP"), 0);
  std::set<std::string> colours;
  const std::string px = rgb_of(back);
  for (size_t i = 0; i < px.size(); i += 3) colours.insert(px.substr(i, 3));
  EXPECT_LE(colours.size(), 16u);
  EXPECT_GT(colours.size(), 1u);
  EXPECT_EQ(vyr_host_display_colors_in_use(host), 0);
  release(back);
  release(image);
}
