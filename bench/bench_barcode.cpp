// The page scanner on a 2000x1000 page beside zbarimg (zbar-tools) on the same file: a page
// of light noise with four symbols (four texts: zbarimg reports a text once) of both types in
// several orientations, written by zint and ImageMagick. zbarimg is timed as a command, less the time it takes on a 1x1 image
// (its start-up); ours is the call alone. Target: well under zbarimg's time.
// The same program counts, way by way, the degraded pages of the tests that each reader reads
// right. BENCH_KEEP=1 keeps the files it wrote.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench_common.h"
#include "vyrops.h"

namespace {

constexpr int kW = 2000, kH = 1000, kRuns = 7;

bool sh(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<uint8_t> read_ppm(const std::string& path, int& w, int& h) {
  FILE* f = fopen(path.c_str(), "rb");
  std::vector<uint8_t> px;
  if (!f) return px;
  int max = 0;
  if (fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && w > 0 && h > 0 && w <= 32767 &&
      h <= 32767 && max == 255 && fgetc(f) != EOF) {
    px.resize(static_cast<size_t>(w) * h * 3);
    if (fread(px.data(), 1, px.size(), f) != px.size()) px.clear();
  }
  fclose(f);
  return px;
}

}  // namespace

int main() {
  char dir[] = "/tmp/vyr_bench_bc_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string d = dir;
  const std::string page = d + "/page.png", ppm = d + "/page.ppm", dot = d + "/dot.png";
  const bool made =
      sh("zint -b 20 --data=Bench-128 --scale=1.5 --notext --whitesp=10 -o " + d + "/a.png") &&
      sh("zint -b 8 --data=BENCH-39 --scale=1.5 --notext --whitesp=10 -o " + d + "/b.png") &&
      sh("zint -b 20 --data=Other-128 --scale=1.5 --notext --whitesp=10 -o " + d + "/c.png") &&
      sh("zint -b 8 --data=OTHER-39 --scale=1.5 --notext --whitesp=10 -o " + d + "/e.png") &&
      sh("convert -size 2000x1000 xc:gray92 -attenuate 0.1 +noise Gaussian " + d +
         "/a.png -geometry +100+100 -composite \\( " + d + "/b.png -rotate 90 \\) -geometry " +
         "+1500+80 -composite \\( " + d + "/c.png -background white -rotate 183 \\) " +
         "-geometry +700+600 -composite \\( " + d + "/e.png -rotate 270 \\) -geometry " +
         "+1200+400 -composite -type TrueColor -depth 8 " + page) &&
      sh("convert " + page + " -strip -depth 8 " + ppm) && sh("convert -size 1x1 xc:white " + dot);
  int pw = 0, ph = 0;
  std::vector<uint8_t> px = made ? read_ppm(ppm, pw, ph) : std::vector<uint8_t>{};
  if (px.empty() || pw != kW || ph != kH) {
    fprintf(stderr, "bench_barcode: the page was not made (zint, ImageMagick)\n");
    return 1;
  }
  vyr_host* host = bench::open_host("bench_barcode");
  if (!host) return 1;
  // Every region that holds no symbol is a failed decode, and the decoders say so.
  vyr_host_set_log_level(host, VYR_LOG_NONE);
  const vyrops_env env{vyr_host_vector(host), vyr_host_tables(host)};
  img_allocator* alloc = vyr_host_allocator(host);
  img_record img = bench::rgb24_record(px, kW, kH);
  vyrops_symbol found[16];
  int32_t count = 0, rc = 0;
  const double ours = bench::best_ms(kRuns, [&] {
    rc = vyrops_scan_barcodes(&env, alloc, &img, nullptr, found, 16, &count);
  });
  // The degraded pages of the tests: how many each reader reads right, way by way.
  struct way {
    std::string name;
    int cases = 0, ours = 0, zbar = 0;
  };
  std::vector<way> ways;
  const std::string pages = d + "/pages";
  if (sh("bash " VYR_BENCH_DIR "/../tests/ops/barcode_pages.sh " + pages)) {
    FILE* list = fopen((pages + "/cases.txt").c_str(), "r");
    char file[128], type[16], text[64];
    while (list && fscanf(list, "%127s %15s %63s", file, type, text) == 3) {
      const std::string f = pages + "/" + file, name = std::string(file).substr(0, std::string(file).find('_'));
      if (ways.empty() || ways.back().name != name) {
        bool seen = false;
        for (const way& w : ways) seen = seen || w.name == name;
        if (!seen) ways.push_back(way{name});
      }
      way* w = nullptr;
      for (way& x : ways) if (x.name == name) w = &x;
      ++w->cases;
      int cw = 0, chh = 0;
      std::vector<uint8_t> cp;
      if (sh("convert " + f + " -strip -depth 8 " + f + ".ppm")) cp = read_ppm(f + ".ppm", cw, chh);
      if (!cp.empty()) {
        img_record ci = bench::rgb24_record(cp, cw, chh);
        int32_t n = 0;
        if (vyrops_scan_barcodes(&env, alloc, &ci, nullptr, found, 16, &n) == 0 && n == 1 &&
            std::string(found[0].text, found[0].length) == text &&
            std::string(vyrops_symbology_name(found[0].type)) == type)
          ++w->ours;
      }
      FILE* p = popen(("zbarimg -q --raw " + f + " 2>/dev/null").c_str(), "r");
      char line[256];
      bool right = false;
      while (p && fgets(line, sizeof line, p)) right = right || std::string(line) == std::string(text) + "\n";
      if (p) pclose(p);
      w->zbar += right;
    }
    if (list) fclose(list);
  }
  vyr_host_close(host);
  int zbar_found = 0;
  const double start = bench::best_ms(3, [&] { sh("zbarimg -q " + dot); });
  const double zbar = bench::best_ms(3, [&] {
    FILE* p = popen(("zbarimg -q --raw " + page + " 2>/dev/null").c_str(), "r");
    zbar_found = 0;
    char line[256];
    while (p && fgets(line, sizeof line, p)) ++zbar_found;
    if (p) pclose(p);
  });
  printf("%-34s %10s %8s\n", "barcode page 2000x1000, 4 symbols", "ms", "found");
  printf("%-34s %10.1f %8d\n", "vyrops_scan_barcodes", ours, rc == 0 ? count : 0);
  if (zbar_found > 0 || zbar > start)
    printf("%-34s %10.1f %8d\n", "zbarimg (less start-up)", zbar - start, zbar_found);
  else
    printf("%-34s %10s\n", "zbarimg", "not run (zbar-tools)");
  if (!ways.empty()) {
    printf("\n%-34s %10s %8s %8s\n", "degraded symbols read, by way", "cases", "ours", "zbarimg");
    int c = 0, o = 0, z = 0;
    for (const way& w : ways) {
      printf("%-34s %10d %8d %8d\n", w.name.c_str(), w.cases, w.ours, w.zbar);
      c += w.cases;
      o += w.ours;
      z += w.zbar;
    }
    printf("%-34s %10d %8d %8d\n", "all", c, o, z);
  }
  if (!getenv("BENCH_KEEP")) sh("rm -rf " + d);
  else fprintf(stderr, "rc %x page %s\n", static_cast<unsigned>(rc), page.c_str());
  return rc == 0 ? 0 : 1;
}
