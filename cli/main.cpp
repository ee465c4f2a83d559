// vyrimg: the command line of the vyrimgu image module.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_status.h"

namespace {

std::string self_path(const char* argv0) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return argv0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vyrimg;
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) {
    print_help("");
    return EXIT_BADINPUT;
  }
  const std::string command = words[0];
  std::vector<std::string> rest(words.begin() + 1, words.end());
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      print_help(rest.empty() ? "" : rest[0]);
      return EXIT_OK;
    }
    if (command == "--version" || command == "version") return cmd_version(rest);
    if (command == "info") return cmd_info(rest);
    if (command == "barcode") return cmd_barcode(rest);
    if (command == "compare") return cmd_compare(rest);
    if (command == "dump") return cmd_dump(rest);
    if (command == "undump") return cmd_undump(rest);
    if (command == "formats") return cmd_formats(rest);
    if (command == "batch") return cmd_batch(rest, self_path(argv[0]));
    if (command == "demo") return cmd_demo(rest);
    return cmd_convert(words);
  } catch (const usage_error& e) {
    std::fprintf(stderr, "vyrimg: %s (see vyrimg --help)\n", e.what());
    return EXIT_BADINPUT;
  }
}
