// Printing to CUPS: a private cupsd with a file-device queue, started for the test when the
// cups package is there (and the test may start it), answers the host's print jobs: a
// destination named by the "__" driver name and the plain printer's default destination.
#include <filesystem>
#include <memory>

#include "host/hostfmt_fixture.h"
#include "support/private_cupsd.h"

namespace {

class CupsTest : public HostFormatTest {
 protected:
  const char* display_setting() override { return "none"; }
  void SetUp() override {
    cupsd = std::make_unique<private_cupsd>();
    if (!cupsd->ready()) GTEST_SKIP() << cupsd->why() << ": CUPS printing not tested";
    HostFormatTest::SetUp();
  }
  void TearDown() override {
    HostFormatTest::TearDown();
    cupsd.reset();
  }
  std::unique_ptr<private_cupsd> cupsd;
};

}  // namespace

TEST_F(CupsTest, JobsGoToTheNamedAndTheDefaultDestination) {
  img_record* image = rgb_image(40, 20, 100);
  ASSERT_EQ(write(image, path("ignored"), "FORMAT=__VYRQ"), 0) << vyr_host_last_error(host);
  ASSERT_EQ(write(image, path("ignored2"), "DEVICE=UPRINTER"), 0) << vyr_host_last_error(host);
  EXPECT_EQ(cupsd->completed(2), 2);
  EXPECT_FALSE(std::filesystem::exists(path("ignored")));
  release(image);
}
