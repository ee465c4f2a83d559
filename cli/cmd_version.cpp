// vyrimg --version: the module's version record, as tkvercn1 hands it out.
#include <cstdio>

#include "commands.h"
#include "exit_status.h"

namespace vyrimg {

// Prints the program's version, then what the module's record says. The record comes from an open
// session, so failing to open one or to get the record ends the command before any version line.
// Words other than common options are usage errors.
int cmd_version(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("version");
    return EXIT_OK;
  }
  common_options opts;
  arg_cursor args(words);
  while (!args.done()) {
    if (parse_common(args, opts)) continue;
    throw usage_error("--version takes no " + args.peek());
  }
  session s;
  if (!open_session(s, opts)) return EXIT_FAILED;
  version_record v{};
  if (!s.module_version(v)) {
    std::fprintf(stderr, "vyrimg: the module gives no version record\n");
    return EXIT_FAILED;
  }
  // Turns a null into an empty string, since %s must not be given null.
  auto text = [](const char* t) { return t ? t : ""; };
  std::printf("vyrimg %s\n", VYRIMG_VERSION);
  std::printf("module   %s\n", text(v.full_version));
  if (!opts.quiet) {
    if (v.branch && *v.branch) std::printf("branch   %s\n", v.branch);
    if (v.build_time && *v.build_time) std::printf("built    %s\n", v.build_time);
    if (v.platform && *v.platform) std::printf("platform %s\n", v.platform);
  }
  return EXIT_OK;
}

}  // namespace vyrimg
