// Every pixel operation refuses a missing image with IMG_E_NULLIMG and a log line that names
// the operation, and leaves the caller's output pointer as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/test_host.h"
#include "vyrimgu/image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

// Runs a table of calls that each pass a null source and otherwise usable arguments, so the null
// image is what gets refused. The closures capture by reference and share one out pointer, so a
// call that wrote to it would be caught by the check right after it.
TEST(PixelOperations, MissingImageIsNamedInTheLog) {
  test_host th;
  check_alloc a;
  img_record* out = nullptr;
  img_transparency t{};
  // The count starts at a value other than 0, so the check after the loop shows that a refused
  // call really wrote to it.
  int32_t count = 7;
  std::string type = "TYPE=RGBA";
  const struct {
    const char* op;
    std::function<int32_t()> call;
  } cases[] = {
      {"igrot90", [&] { return igrot90(a, nullptr, &out, 90, 0); }},
      {"igoshr", [&] { return igoshr(a, nullptr, &t, &out, 0, 0.5, 0); }},
      {"iggamma", [&] { return iggamma(a, nullptr, &out, 2.0); }},
      {"igconvert", [&] { return igconvert(a, nullptr, &out, type.data(), -1); }},
      {"igfilter", [&] { return igfilter(a, nullptr, &out, "3 0 0 0 0 1 0 0 0 0"); }},
      {"igflip", [&] { return igflip(a, nullptr, &out, 0, 0); }},
      {"igtile", [&] { return igtile(a, nullptr, &out, 4, 4, 0); }},
      {"iginvert", [&] { return iginvert(a, nullptr, &out, 0); }},
      {"igshade", [&] { return igshade(a, nullptr, &out, 1); }},
      {"igcolors", [&] { return igcolors(a, nullptr, &count); }},
      {"igrgbcount",
       [&] { return igrgbcount(a, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // Emptying the log first means the message found below can only come from the current call.
    th.log.clear();
    EXPECT_EQ(IMG_E_NULLIMG, c.call());
    EXPECT_TRUE(th.logged(std::string(c.op) + ": no image was given")) << th.log_text();
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(count, 0) << "the colour counts are cleared first";
  EXPECT_TRUE(a.clean()) << a.report();
}
