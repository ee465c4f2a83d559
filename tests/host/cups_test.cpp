// Printing to CUPS: a private cupsd with a file-device queue, started for the test when the
// cups package is there (and the test may start it), answers the host's print jobs: a
// destination named by the "__" driver name and the plain printer's default destination.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/hostfmt_fixture.h"

extern char** environ;

namespace {

class CupsTest : public HostFormatTest {
 protected:
  const char* display_setting() override { return "none"; }
  void SetUp() override {
    char tmpl[] = "/tmp/vyrcups-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    if (access("/usr/sbin/cupsd", X_OK) != 0 || system("command -v lpadmin >/dev/null") != 0)
      GTEST_SKIP() << "the cups package is not installed: CUPS printing not tested";
    if (geteuid() != 0) GTEST_SKIP() << "a private cupsd needs root here: CUPS printing not tested";
    for (const char* d : {"spool", "cache", "state", "log", "tmp", "out"})
      std::filesystem::create_directories(dir + "/" + d);
    chmod((dir + "/tmp").c_str(), 0777);
    chmod((dir + "/out").c_str(), 0777);
    const std::string sock = dir + "/cups.sock";
    std::ofstream(dir + "/cupsd.conf") << "Listen " << sock << "\nLogLevel warn\n"
                                       << "<Location />\n Order allow,deny\n Allow all\n</Location>\n"
                                       << "<Location /admin>\n Order allow,deny\n Allow all\n"
                                       << "</Location>\n";
    std::ofstream(dir + "/cups-files.conf")
        << "ServerRoot " << dir << "\nRequestRoot " << dir << "/spool\nCacheDir " << dir
        << "/cache\nStateDir " << dir << "/state\nTempDir " << dir << "/tmp\nErrorLog " << dir
        << "/log/error_log\nAccessLog " << dir << "/log/access_log\nPageLog " << dir
        << "/log/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nFileDevice Yes\n";
    const std::string conf = dir + "/cupsd.conf", files = dir + "/cups-files.conf";
    const char* argv[] = {"cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
    if (posix_spawn(&cupsd, "/usr/sbin/cupsd", nullptr, nullptr, const_cast<char**>(argv),
                    environ) != 0)
      GTEST_SKIP() << "cupsd could not be started: CUPS printing not tested";
    for (int i = 0; i < 100 && access(sock.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    setenv("CUPS_SERVER", sock.c_str(), 1);
    if (system(("lpadmin -p VYRQ -E -v file:" + dir + "/out/job -m raw >/dev/null 2>&1 && "
                "lpadmin -d VYRQ >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << "the private cupsd took no queue: CUPS printing not tested";
    HostFormatTest::SetUp();
  }
  void TearDown() override {
    HostFormatTest::TearDown();
    if (cupsd > 0) {
      kill(cupsd, SIGTERM);
      waitpid(cupsd, nullptr, 0);
    }
    unsetenv("CUPS_SERVER");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The jobs the queue has finished.
  int completed() {
    const std::string out = run("lpstat -W completed -o VYRQ 2>/dev/null");
    int n = 0;
    for (size_t at = out.find("VYRQ-"); at != std::string::npos; at = out.find("VYRQ-", at + 1)) ++n;
    return n;
  }
  std::string dir;
  pid_t cupsd = 0;
};

}  // namespace

TEST_F(CupsTest, JobsGoToTheNamedAndTheDefaultDestination) {
  img_record* image = rgb_image(40, 20, 100);
  ASSERT_EQ(write(image, path("ignored"), "FORMAT=__VYRQ"), 0) << vyr_host_last_error(host);
  ASSERT_EQ(write(image, path("ignored2"), "DEVICE=UPRINTER"), 0) << vyr_host_last_error(host);
  int n = 0;
  for (int i = 0; i < 100 && (n = completed()) < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(std::filesystem::exists(path("ignored")));
  release(image);
}
