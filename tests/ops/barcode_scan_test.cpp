// The page scanner on symbols written by zint and degraded by ImageMagick (uneven light,
// blur, JPEG, ink spread and thinning, skew, sideways and upside down, on a photograph), on
// a page of several symbols with their boxes, and on pages that hold nothing to read.
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ops_fixture.h"

namespace {

// The degraded pages, made once in the build folder and kept until the script changes; the
// tests of one run (each its own process, some at once) share them under a lock.
const std::string& pages_dir() {
  static std::string dir;
  if (dir.empty()) {
    dir = VYR_BUILD_DIR "/barcode_pages";
    const std::string script = VYR_SOURCE_DIR "/tests/ops/barcode_pages.sh";
    const std::string cmd = "flock " + dir + ".lock sh -c '[ " + dir + "/done -nt " + script +
                            " ] || { rm -rf " + dir + " && bash " + script + " " + dir +
                            " && touch " + dir + "/done; }' > " + dir + ".log 2>&1";
    if (system(cmd.c_str()) != 0) dir = "!";
  }
  return dir;
}

// A file read through ImageMagick as RGB bytes.
pixels load_rgb(const std::string& path) {
  const std::string raw = temp_path("page.raw"), size = temp_path("page.size");
  const std::string cmd = "convert " + path + " -depth 8 rgb:" + raw + " && convert " + path +
                          " -format '%w %h' info: > " + size;
  if (system(cmd.c_str()) != 0) return {};
  std::ifstream s(size);
  int w = 0, h = 0;
  s >> w >> h;
  std::ifstream f(raw, std::ios::binary);
  pixels p{w, h, 3, std::vector<uint8_t>(size_t(w) * h * 3)};
  f.read(reinterpret_cast<char*>(p.px.data()), std::streamsize(p.px.size()));
  if (w <= 0 || f.gcount() != std::streamsize(p.px.size())) return {};
  return p;
}

struct expected {
  std::string file, type, text;
  int x = 0, y = 0, w = 0, h = 0;
};

class BarcodeScan : public OpsTest {
 protected:
  // Scans a picture; the symbols found (count checked against what came back).
  int32_t scan(const pixels& p, std::vector<vyrops_symbol>& out, uint32_t types = 0,
               vyrops_scan_options o = {}) {
    img_record* img = record_of(alloc, p);
    out.assign(16, vyrops_symbol{});
    int32_t count = -1;
    o.types = types;
    const std::vector<uint8_t> before(img->data, img->data + img->data_length);
    const int32_t rc = vyrops_scan_barcodes(&env, alloc, img, &o, out.data(), 16, &count);
    EXPECT_EQ(std::vector<uint8_t>(img->data, img->data + img->data_length), before);
    free_image(img);
    EXPECT_GE(count, 0);
    out.resize(static_cast<size_t>(std::min(count, 16)));
    EXPECT_EQ(rc == IMG_OK, count > 0);
    return rc;
  }
  std::string text_of(const vyrops_symbol& s) { return std::string(s.text, s.length); }
};

TEST_F(BarcodeScan, ReadsEveryDegradedSymbolOnce) {
  const std::string dir = pages_dir();
  ASSERT_NE(dir, "!") << "the pages were not made; see the log beside the temporary folder";
  std::ifstream list(dir + "/cases.txt");
  std::vector<expected> cases;
  for (expected e; list >> e.file >> e.type >> e.text;) cases.push_back(e);
  // Eleven ways (clean among them), two symbologies, modules of 2 and 3 pixels.
  ASSERT_EQ(cases.size(), 44u);
  for (const expected& e : cases) {
    SCOPED_TRACE(e.file);
    const pixels p = load_rgb(dir + "/" + e.file);
    ASSERT_GT(p.w, 0);
    std::vector<vyrops_symbol> found;
    EXPECT_EQ(scan(p, found), IMG_OK);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(vyrops_symbology_name(found[0].type), e.type);
    EXPECT_EQ(text_of(found[0]), e.text);
    // Upright, sideways or upside down: the reading direction says which.
    const double angle = found[0].angle;
    const std::string way = e.file.substr(0, e.file.find('_'));
    const double want = way == "vertical" ? 90 : way == "upside" ? 180 : way == "skew" ? 4
                        : way == "skewback" ? 355 : way == "photo" ? 2 : 0;
    const double off = fabs(fmod(angle - want + 540, 360) - 180);
    EXPECT_LT(off, 1.5) << angle;
  }
}

TEST_F(BarcodeScan, FindsSeveralSymbolsWithTheirBoxes) {
  const std::string dir = pages_dir();
  ASSERT_NE(dir, "!");
  std::ifstream list(dir + "/several.txt");
  std::vector<expected> want;
  for (expected e; list >> e.type >> e.text >> e.x >> e.y >> e.w >> e.h;) want.push_back(e);
  ASSERT_EQ(want.size(), 6u);
  const pixels page = load_rgb(dir + "/several.png");
  std::vector<vyrops_symbol> found;
  ASSERT_EQ(scan(page, found), IMG_OK);
  ASSERT_EQ(found.size(), want.size());
  for (const expected& e : want) {
    SCOPED_TRACE(e.text);
    int hits = 0;
    for (const vyrops_symbol& s : found) {
      if (text_of(s) != e.text) continue;
      ++hits;
      EXPECT_EQ(vyrops_symbology_name(s.type), e.type);
      EXPECT_NEAR(s.x, e.x, 3);
      EXPECT_NEAR(s.y, e.y, 3);
      EXPECT_NEAR(s.x + s.width, e.x + e.w, 3);
      EXPECT_NEAR(s.y + s.height, e.y + e.h, 3);
    }
    EXPECT_EQ(hits, 1);
  }
  // Reading order: top to bottom.
  for (size_t k = 1; k < found.size(); ++k) EXPECT_LE(found[k - 1].y, found[k].y);
  // Only the symbologies asked for; extended Code 39 reads the same texts (no pairs in them).
  EXPECT_EQ(scan(page, found, VYROPS_CODE128), IMG_OK);
  EXPECT_EQ(found.size(), 3u);
  // A region: only what lies in it (the first symbol and its quiet zone, a margin of page).
  EXPECT_EQ(scan(page, found, 0, {0, 10, 10, 300, 160, 0}), IMG_OK);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(text_of(found[0]), "North-1");
  EXPECT_EQ(scan(page, found, VYROPS_CODE39X), IMG_OK);
  ASSERT_EQ(found.size(), 3u);
  for (const vyrops_symbol& s : found) EXPECT_EQ(s.type, VYROPS_CODE39X);
}

// A colour page (RGBA 24 or 32) is read through its brightness (Rec. 601, rounded), a grey
// page where it is: a tinted page and the grey page of its brightness give the same symbols
// in the same boxes, at an odd width.
TEST_F(BarcodeScan, ColourAndGreyPagesOfOneBrightnessReadAlike) {
  const std::string dir = pages_dir();
  ASSERT_NE(dir, "!");
  const pixels page = load_rgb(dir + "/several.png");
  ASSERT_GT(page.w, 100);
  const int w = page.w - 3, h = page.h - 19;
  pixels rgb{w, h, 3, {}}, rgba{w, h, 4, {}}, grey{w, h, 1, {}};
  uint32_t st = 99;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t c[3];
      for (int k = 0; k < 3; ++k) {
        st = st * 1103515245u + 12345u;
        c[k] = static_cast<uint8_t>(std::clamp(page.at(x, y, k) + int(st >> 27) - 16, 0, 255));
      }
      rgb.px.insert(rgb.px.end(), c, c + 3);
      rgba.px.insert(rgba.px.end(), c, c + 3);
      rgba.px.push_back(255);
      grey.px.push_back(static_cast<uint8_t>((299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000));
    }
  std::vector<vyrops_symbol> a, b, c;
  ASSERT_EQ(scan(grey, a), IMG_OK);
  ASSERT_EQ(scan(rgb, b), IMG_OK);
  ASSERT_EQ(scan(rgba, c), IMG_OK);
  EXPECT_GE(a.size(), 5u);
  ASSERT_EQ(b.size(), a.size());
  ASSERT_EQ(c.size(), a.size());
  for (size_t k = 0; k < a.size(); ++k)
    for (const vyrops_symbol* o : {&b[k], &c[k]}) {
      EXPECT_EQ(text_of(*o), text_of(a[k]));
      EXPECT_EQ(o->type, a[k].type);
      EXPECT_EQ(o->x, a[k].x);
      EXPECT_EQ(o->y, a[k].y);
      EXPECT_EQ(o->width, a[k].width);
      EXPECT_EQ(o->height, a[k].height);
      EXPECT_EQ(o->angle, a[k].angle);
    }
}

TEST_F(BarcodeScan, PagesWithNothingToReadSayNoCode) {
  pixels white{300, 200, 3, std::vector<uint8_t>(300 * 200 * 3, 255)};
  pixels noise{800, 600, 3, std::vector<uint8_t>(800 * 600 * 3)};
  uint32_t st = 12345;
  for (uint8_t& b : noise.px) {
    st = st * 1103515245u + 12345u;
    b = static_cast<uint8_t>(st >> 24);
  }
  pixels dot{1, 1, 3, {0, 0, 0}};
  // Stripes of one width, as a fence or a shirt: bar-like, but no symbol.
  pixels stripes{400, 200, 3, std::vector<uint8_t>(400 * 200 * 3)};
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x)
      for (int c = 0; c < 3; ++c) stripes.px[(size_t(y) * 400 + x) * 3 + c] = (x / 4) % 2 ? 255 : 0;
  for (const pixels* p : {&white, &noise, &dot, &stripes}) {
    std::vector<vyrops_symbol> found;
    EXPECT_EQ(scan(*p, found), IMG_E_NOCODE) << p->w << "x" << p->h;
    EXPECT_TRUE(found.empty());
  }
}

TEST_F(BarcodeScan, RefusesWhatItCannotWorkWith) {
  pixels white{64, 32, 3, std::vector<uint8_t>(64 * 32 * 3, 255)};
  img_record* img = record_of(alloc, white);
  vyrops_symbol found[2];
  int32_t count = 7;
  struct {
    vyrops_scan_options o;
    int32_t rc;
  } cases[] = {
      {{0, 0, 0, 65, 32, 0}, IMG_E_BADOPT},  // wider than the page
      {{0, -1, 0, 10, 10, 0}, IMG_E_BADOPT}, // starts outside it
      {{0, 60, 30, 4, 0, 0}, IMG_E_BADOPT},  // no height
      {{8, 0, 0, 0, 0, 0}, IMG_E_BADOPT},    // a symbology it does not know
      {{0, 8, 8, 32, 16, 0}, IMG_E_NOCODE},  // a region inside: looked at, nothing there
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vyrops_scan_barcodes(&env, alloc, img, &c.o, found, 2, &count), c.rc);
    EXPECT_EQ(count, 0);
  }
  EXPECT_EQ(vyrops_scan_barcodes(&env, alloc, nullptr, nullptr, found, 2, &count),
            IMG_E_NULLIMG);
  EXPECT_EQ(vyrops_scan_barcodes(&env, alloc, img, nullptr, nullptr, 2, &count), IMG_E_BADARG);
  EXPECT_EQ(vyrops_scan_barcodes(&env, alloc, img, nullptr, found, 2, nullptr), IMG_E_BADARG);
  // Without the module's decoders there is nothing to read with.
  vyrops_env bare{nullptr, env.host};
  EXPECT_EQ(vyrops_scan_barcodes(&bare, alloc, img, nullptr, found, 2, &count), IMG_E_NOTAVAIL);
  free_image(img);
  EXPECT_STREQ(vyrops_symbology_name(VYROPS_CODE39X), "code39x");
  EXPECT_EQ(vyrops_symbology_of("code128"), VYROPS_CODE128);
  EXPECT_EQ(vyrops_symbology_of("ean13"), 0);
}

}  // namespace
