// Printer output through the real module and host: PDF pages of the image's size at the
// asked resolution (checked with poppler's tools), the image's own resolution, the page
// measured in centimetres, a PCL 5 colour raster read back by a small parser, PNG through the
// driver name, and refusals that leave the host's options as they were.
#include <unistd.h>

#include <sstream>

#include "host/hostfmt_fixture.h"

namespace {

// The raster of a PCL 5 colour job: reset at both ends, the resolution, RGB by pixel, rows
// of method 2 (PackBits) or 0 data. Empty width on anything it does not expect.
struct pcl_page {
  int dpi = 0, width = 0, height = 0;
  std::string rgb;
  bool ok = false;
};

pcl_page parse_pcl(const std::string& s) {
  pcl_page p;
  size_t i = 0;
  auto expect = [&](const std::string& t) {
    if (s.compare(i, t.size(), t) != 0) return false;
    i += t.size();
    return true;
  };
  auto number = [&](char end, int* v) {
    size_t j = i;
    while (j < s.size() && isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j == i || j >= s.size() || s[j] != end) return false;
    *v = atoi(s.substr(i, j - i).c_str());
    i = j + 1;
    return true;
  };
  if (!expect("\x1b" "E") || !expect("\x1b*t") || !number('R', &p.dpi) || !expect("\x1b*r") ||
      !number('S', &p.width) || !expect("\x1b*r") || !number('T', &p.height) ||
      !expect("\x1b*v6W") || !expect(std::string("\0\3\10\10\10\10", 6)) ||
      !expect("\x1b*r1A") || !expect("\x1b*b"))
    return p;
  int mode = -1;
  if (!number('M', &mode) || (mode != 2 && mode != 0)) return p;
  for (int row = 0; row < p.height; ++row) {
    int n = 0;
    if (!expect("\x1b*b") || !number('W', &n) || i + n > s.size()) return p;
    std::string line;
    if (mode == 0) {
      line = s.substr(i, n);
    } else {
      for (size_t k = i; k < i + n;) {
        const int c = static_cast<signed char>(s[k++]);
        if (c >= 0) {
          line += s.substr(k, c + 1);
          k += c + 1;
        } else if (c != -128) {
          line += std::string(1 - c, s[k++]);
        }
      }
    }
    i += n;
    if (line.size() != static_cast<size_t>(p.width) * 3) return p;
    p.rgb += line;
  }
  p.ok = expect("\x1b*rC") && expect("\x1b" "E") && i == s.size();
  return p;
}

class PrintTest : public HostFormatTest {
 protected:
  const char* display_setting() override { return "none"; }
  std::string option(uint32_t o) {
    char buf[1100];
    vyr_host_option_get(host, o, buf, sizeof buf);
    return buf;
  }
  std::string pdf_size(const std::string& file) {
    const std::string info = run("pdfinfo " + file + " 2>/dev/null");
    const size_t at = info.find("Page size:");
    if (at == std::string::npos) return "";
    // The words of the line, single-spaced.
    std::string line, w;
    std::istringstream in(info.substr(at, info.find('\n', at) - at));
    while (in >> w) line += (line.empty() ? "" : " ") + w;
    return line;
  }
  void SetUp() override {
    HostFormatTest::SetUp();
    paper_before = option(OPT_PAPER_SIZE);
    path_before = option(OPT_PRINT_PATH);
  }
  void options_restored() {
    EXPECT_EQ(option(OPT_PAPER_SIZE), paper_before);
    EXPECT_EQ(option(OPT_PRINT_PATH), path_before);
  }
  std::string paper_before, path_before;
};

}  // namespace

TEST_F(PrintTest, PdfPageIsTheImageAtTheAskedResolution) {
  if (system("command -v pdfinfo >/dev/null && command -v pdftoppm >/dev/null") != 0)
    GTEST_SKIP() << "no poppler-utils";
  img_record* image = rgb_image(600, 300, 72);
  ASSERT_EQ(write(image, path("p.pdf"), "FORMAT=PDF DPI=300"), 0) << vyr_host_last_error(host);
  EXPECT_EQ(pdf_size(path("p.pdf")), "Page size: 144 x 72 pts");
  options_restored();
  // Rendered at 300 dpi the page is the image again: pdftoppm gives its size (its renderer
  // resamples images by a level or so), pdftocairo its pixels.
  int st = 0;
  run("pdftoppm -r 300 -png -singlefile " + path("p.pdf") + " " + path("r"), &st);
  ASSERT_EQ(st, 0);
  img_record* back = nullptr;
  ASSERT_EQ(read(&back, path("r.png"), "FORMAT=PNG"), 0);
  EXPECT_EQ(back->width, 600);
  EXPECT_EQ(back->height, 300);
  release(back);
  back = nullptr;
  const std::string want = rgb_of(image);
  if (system("command -v pdftocairo >/dev/null") == 0) {
    run("pdftocairo -r 300 -png -singlefile " + path("p.pdf") + " " + path("c"), &st);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(read(&back, path("c.png"), "FORMAT=PNG"), 0);
    EXPECT_TRUE(rgb_of(back) == want);
    release(back);
    back = nullptr;
  }
  // The page holds the image itself, losslessly.
  run("pdfimages -png " + path("p.pdf") + " " + path("img"), &st);
  ASSERT_EQ(st, 0);
  ASSERT_EQ(read(&back, path("img-000.png"), "FORMAT=PNG"), 0);
  EXPECT_TRUE(rgb_of(back) == want);
  release(back);
  release(image);
  EXPECT_EQ(vyr_host_open_objects(host), 0);
}

TEST_F(PrintTest, ResolutionComesFromTheOptionsTheImageOrTheMeasuredPrinter) {
  if (system("command -v pdfinfo >/dev/null") != 0) GTEST_SKIP() << "no poppler-utils";
  struct row {
    int16_t image_dpi;
    const char* options;
    const char* page;
  } rows[] = {
      {100, "FORMAT=PDF XDPI=200", "Page size: 432 x 216 pts"},  // the image's own 100
      {100, "FORMAT=PDF XDPI=200 YDPI=50", "Page size: 216 x 432 pts"},
      {100, "FORMAT=PDF DPI=300 XDPI=150", "Page size: 144 x 72 pts"},  // DPI for both
      {0, "FORMAT=PDF", "Page size: 144 x 72 pts"},  // 5.08 cm x 2.54 cm at 300 dpi
  };
  for (const row& r : rows) {
    img_record* image = rgb_image(600, 300, r.image_dpi);
    ASSERT_EQ(write(image, path("q.pdf"), r.options), 0) << r.options << vyr_host_last_error(host);
    EXPECT_EQ(pdf_size(path("q.pdf")), r.page) << r.options;
    options_restored();
    release(image);
  }
}

TEST_F(PrintTest, Pcl5cIsAColourRasterOfTheImage) {
  // 75 x 30 pixels at 150 dpi: a paper size of 0.50 x 0.20 inches, exact to the pixel.
  img_record* image = rgb_image(75, 30);
  ASSERT_EQ(write(image, path("p.pcl"), "FORMAT=PCL5C DPI=150"), 0) << vyr_host_last_error(host);
  const pcl_page page = parse_pcl(get("p.pcl"));
  ASSERT_TRUE(page.ok);
  EXPECT_EQ(page.dpi, 150);
  EXPECT_EQ(page.width, 75);
  EXPECT_EQ(page.height, 30);
  EXPECT_TRUE(page.rgb == rgb_of(image));
  options_restored();
  // The driver name __PNG: a PNG page of the image.
  ASSERT_EQ(write(image, path("d.png"), "FORMAT=__PNG DPI=72"), 0) << vyr_host_last_error(host);
  img_record* back = nullptr;
  ASSERT_EQ(read(&back, path("d.png"), "FORMAT=PNG"), 0);
  EXPECT_TRUE(rgb_of(back) == rgb_of(image));
  release(back);
  release(image);
}

// An EMF page: a header, one pixel record for each pixel of the image, the end record.
TEST_F(PrintTest, EmfIsAMetafileOfThePixels) {
  img_record* image = rgb_image(20, 10);
  ASSERT_EQ(write(image, path("p.emf"), "FORMAT=EMF DPI=100"), 0) << vyr_host_last_error(host);
  const std::string emf = get("p.emf");
  auto word = [&](size_t at) {
    uint32_t v = 0;
    if (at + 4 <= emf.size()) memcpy(&v, emf.data() + at, 4);
    return v;
  };
  ASSERT_GE(emf.size(), 88u);
  EXPECT_EQ(word(0), 1u);                // EMR_HEADER
  EXPECT_EQ(word(40), 0x464D4520u);      // " EMF"
  std::string colours(20 * 10 * 3, '\0');
  int pixels = 0;
  uint32_t last = 0;
  for (size_t at = 0; at + 8 <= emf.size() && word(at + 4) >= 8; at += word(at + 4)) {
    last = word(at);
    if (last != 15) continue;  // EMR_SETPIXELV: x, y, colour 0x00BBGGRR
    const uint32_t x = word(at + 8), y = word(at + 12), c = word(at + 16);
    ASSERT_LT(x, 20u);
    ASSERT_LT(y, 10u);
    char* p = &colours[(y * 20 + x) * 3];
    p[0] = static_cast<char>(c & 0xFF);
    p[1] = static_cast<char>((c >> 8) & 0xFF);
    p[2] = static_cast<char>((c >> 16) & 0xFF);
    ++pixels;
  }
  EXPECT_EQ(last, 14u);  // EMR_EOF
  EXPECT_EQ(pixels, 200);
  EXPECT_TRUE(colours == rgb_of(image));
  options_restored();
  release(image);
}

TEST_F(PrintTest, RefusalsLeaveTheOptionsAndNoFile) {
  img_record* image = rgb_image(20, 10, 100);
  struct row {
    std::string name;
    const char* options;
    int32_t rc;
    const char* message;
  } rows[] = {
      {path("u.pdf"), "FORMAT=PDF DPI=300 COPIES=2", IMG_E_UNKKEY, ""},
      {path("c.out"), "FORMAT=__NOSUCHQ", VYR_HOST_E_PRINTER, "CUPS printer NOSUCH"},
  };
  for (const row& r : rows) {
    log.lines.clear();
    EXPECT_EQ(write(image, r.name, r.options), r.rc) << r.options;
    if (*r.message) {
      EXPECT_TRUE(log.contains(r.message)) << r.options << log.lines.size()
                                          << (log.lines.empty() ? "" : log.lines.back().second);
    }
    EXPECT_FALSE(std::filesystem::exists(r.name)) << r.options;
    options_restored();
    EXPECT_EQ(vyr_host_open_surfaces(host), 0);
  }
  // A directory member is neither a path nor a file reference.
  loc_handle* h = nullptr;
  std::filesystem::create_directory(path("dir"));
  ASSERT_EQ(op<igname_fn>(IMG_SLOT_IGNAME)(task(), alloc(), pk(2, {path("dir"), "m.pdf"}).c_str(),
                                           nullptr, &h), 0);
  memcpy(h->format, "PDF     ", 8);
  EXPECT_EQ(op<igprint_fn>(IMG_SLOT_IGPRINT)(h, image), IMG_E_BADTARGET);
  close(h);
  options_restored();
  release(image);
}

TEST_F(PrintTest, AFileReferenceIsUsedAsItIs) {
  img_record* image = rgb_image(30, 20, 100);
  ASSERT_EQ(vyr_host_fileref_set(host, "OUTPDF", path("ref.pdf").c_str()), 0);
  ASSERT_EQ(write(image, pk(3, {"OUTPDF"}), "FORMAT=PDF"), 0) << vyr_host_last_error(host);
  EXPECT_EQ(get("ref.pdf").substr(0, 5), "%PDF-");
  // Still assigned: nothing was released.
  EXPECT_EQ(vyr_host_fileref_clear(host, "OUTPDF"), 0);
  release(image);
}
