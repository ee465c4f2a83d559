// Damaged files: every reader is fed its own good files with bytes changed, cut short or
// grown, and must either read an image or refuse with a result, never leaving a block
// behind. Under the sanitizer build this also shows that no read leaves its buffers.
#include <stdint.h>

#include "formats/module_fixture.h"

namespace {

const std::string kPng = std::string(VYR_SOURCE_DIR) + "/tests/formats/data/png/";

// A small fixed generator, so that a failing case can be found again by its number.
struct rng {
  uint64_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s);
  }
};

std::string damaged(const std::string& good, rng& r) {
  std::string d = good;
  switch (r.next() % 4) {
    case 0:  // a few bytes changed
      for (int k = 1 + static_cast<int>(r.next() % 4); k > 0 && !d.empty(); --k)
        d[r.next() % d.size()] = static_cast<char>(r.next());
      break;
    case 1:  // cut short
      d.resize(r.next() % (d.size() + 1));
      break;
    case 2:  // a run of bytes set to 0xFF (large sizes in heads)
      if (!d.empty()) {
        const size_t at = r.next() % d.size();
        for (size_t i = at; i < d.size() && i < at + 4; ++i) d[i] = '\xFF';
      }
      break;
    default:  // garbage appended
      for (int k = static_cast<int>(r.next() % 64); k > 0; --k) d.push_back(static_cast<char>(r.next()));
      break;
  }
  return d;
}

class MutationTest : public FormatTest {
 protected:
  void feed(const char* module, const std::vector<std::string>& goods, int rounds) {
    module_table m = load(module);
    ASSERT_NE(m.read.format, nullptr);
    rng r{0x9E3779B97F4A7C15ull};
    for (int i = 0; i < rounds; ++i) {
      const std::string& good = goods[static_cast<size_t>(i) % goods.size()];
      const std::string bytes = damaged(good, r);
      check_alloc a;
      img_record* img = nullptr;
      const int32_t rc = read_bytes(m, bytes, a, &img);
      if (rc == 0) {
        ASSERT_NE(img->data, nullptr) << module << " case " << i;
        ASSERT_GE(img->data_length, img->bytes_line * img->height) << module << " case " << i;
        free_record(img, a);
      } else {
        ASSERT_LT(rc, 0) << module << " case " << i;
      }
      ASSERT_TRUE(a.clean()) << module << " case " << i << ": " << a.report();
    }
  }
};

}  // namespace

TEST_F(MutationTest, DamagedPngFiles) {
  std::vector<std::string> goods;
  for (const char* f : {"g1.png", "g4t.png", "p8t.png", "p4a.png", "rgb16.png", "rgb8i.png"})
    goods.push_back(read_file(kPng + f));
  feed("VYRIGPNG", goods, 600);
}

TEST_F(MutationTest, DamagedPnmFiles) {
  feed("VYRIGPNM",
       {"P1\n4 2\n1 0 1 0\n0 1 0 1\n", std::string("P4\n9 2\n\xAA\x80\x55\x00", 11),
        "P2\n3 2\n20\n0 10 20 5 6 7\n", std::string("P5\n2 2\n65535\n\x01\x02\x03\x04\x05\x06\x07\x08", 21),
        "P3\n2 1\n255\n1 2 3 4 5 6\n", std::string("P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06", 17)},
       600);
}

TEST_F(MutationTest, DamagedCatalogImages) {
  module_table cat = load("VYRIGCAT");
  check_alloc a;
  std::vector<std::string> goods;
  for (const char* f : {"p8t.png", "rgba8.png", "g1.png"}) {
    img_record* img = nullptr;
    module_table png = load("VYRIGPNG");
    ASSERT_EQ(read_bytes(png, read_file(kPng + f), a, &img), 0);
    mem_stream s;
    loc_handle h = handle_for(s, a);
    ASSERT_EQ(cat.write.format(img, &h), 0);
    goods.push_back(s.data);
    free_record(img, a);
  }
  ASSERT_TRUE(a.clean()) << a.report();
  feed("VYRIGCAT", goods, 400);
}
