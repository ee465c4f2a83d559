// Runs the built vyrimg binary on temporary files and catches what it says.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace clitest {

struct result {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
  // The lines of stderr (without their newlines).
  std::vector<std::string> err_lines() const;
};

// vyrimg with `args`; `input` is fed to its standard input; `env` holds NAME=VALUE words
// set for the run; `cwd`, when given, is the directory it runs in.
result vyrimg(const std::vector<std::string>& args, const std::string& input = "",
              const std::vector<std::string>& env = {}, const std::string& cwd = "");

// A fresh directory that lives as long as the object.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

// A bundled sample image.
std::string sample(const std::string& name);

}  // namespace clitest

namespace clitest {

// What `vyrimg info` says of one image ("width" -> "128", "type" -> "CMAP", ...); empty
// when it fails.
std::map<std::string, std::string> info(const std::string& path);

// True when the build reads the bundled PNG samples; false when the module answers that
// reading is not available yet (any other failure counts as available, so it shows).
bool reading_available();

// True when `r` is the module's "not available" failure.
bool not_available(const result& r);

}  // namespace clitest

#define VYR_NEED_READING()                                                     \
  do {                                                                         \
    if (!clitest::reading_available()) GTEST_SKIP() << "no PNG reader in this build"; \
  } while (0)
