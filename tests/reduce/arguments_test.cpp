// The buffer routines refuse a missing image or output buffer, with a logged reason.
#include <gtest/gtest.h>

#include <functional>

#include "images.h"
#include "reduce/pixels.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

// Runs each routine twice through one common signature, first with a null image and a good buffer,
// then with a good image and a null buffer, so that each refusal has a single cause. Small
// wrappers supply the remaining arguments.
TEST(BufferRoutines, MissingImageOrBufferIsRefused) {
  test_host th;
  check_alloc a;
  const std::vector<cmap_entry> map = {entry8(0, 0, 0), entry8(255, 255, 255)};
  img_record* img = make_image(a, rgb_fill(2, 2, 9, 9, 9));
  uint8_t buf[4];
  using call = std::function<int32_t(img_record*, uint8_t*)>;
  const struct {
    const char* name;
    call run;
  } routines[] = {
      {"igquantbuf",
       [&](img_record* i, uint8_t* b) {
         // Starts at 16 so that the reset to 0 on refusal can be seen.
         int32_t count = 16;
         cmap_entry* cmap = nullptr;
         const int32_t rc = igquantbuf(a, i, b, &count, &cmap, 0);
         EXPECT_EQ(count, 0);
         EXPECT_EQ(cmap, nullptr);
         return rc;
       }},
      {"igfsdit", [&](img_record* i, uint8_t* b) { return igfsdit(a, i, b, 2, map.data(), 0); }},
      {"igbwdit", [&](img_record* i, uint8_t* b) { return igbwdit(a, i, b, 0); }},
      {"igfsdit",
       [&](img_record* i, uint8_t* b) {
         // fsdit_lut logs under the name igfsdit, hence the second row of that name.
         int32_t count = 2;
         cmap_entry* cmap = nullptr;
         return fsdit_lut(a, i, b, 2, map.data(), &count, &cmap, 0x100);
       }},
  };
  for (const auto& r : routines) {
    SCOPED_TRACE(r.name);
    // Two rows share a name, so old messages would hide a silent refusal.
    th.log.clear();
    EXPECT_EQ(r.run(nullptr, buf), IMG_E_NULLIMG);
    EXPECT_TRUE(th.logged(std::string(r.name) + ": no image given")) << th.log_text();
    EXPECT_EQ(r.run(img, nullptr), IMG_E_BADARG);
    EXPECT_TRUE(th.logged(std::string(r.name) + ": no output buffer given")) << th.log_text();
  }
  free_image(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}
