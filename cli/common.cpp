#include "commands.h"

#include <cstdio>

#include "exit_status.h"

namespace vyrimg {

bool parse_common(arg_cursor& args, common_options& opts) {
  const std::string opt = args.peek();
  if (opt == "--quiet" || opt == "-q") {
    opts.quiet = true;
  } else if (opt == "--verbose" || opt == "-v") {
    opts.verbose = true;
  } else if (opt == "--time") {
    opts.timed = true;
  } else if (opt == "--format") {
    args.take();
    opts.io.format = args.value(opt);
    return true;
  } else if (opt == "--read-opts") {
    args.take();
    opts.io.read_opts = args.value(opt);
    return true;
  } else if (opt == "--write-opts") {
    args.take();
    opts.io.write_opts = args.value(opt);
    return true;
  } else if (opt == "--library") {
    args.take();
    std::string v = args.value(opt);
    if (v.find('=') == std::string::npos || v.front() == '=')
      throw usage_error("--library: \"" + v + "\" is not NAME=DIR");
    opts.libraries += (opts.libraries.empty() ? "" : ";") + v;
    return true;
  } else {
    return false;
  }
  args.take();
  return true;
}

bool wants_help(const std::vector<std::string>& words) {
  for (const std::string& w : words)
    if (w == "--help" || w == "-h") return true;
  return false;
}

bool open_session(session& s, const common_options& opts) {
  session_config config;
  config.verbose = opts.verbose;
  config.libraries = opts.libraries;
  std::string error;
  int32_t rc = s.open(config, error);
  if (rc != 0) {
    std::fprintf(stderr, "vyrimg: the module cannot be loaded: %s\n", error.c_str());
    return false;
  }
  return true;
}

int report(session& s, int32_t rc, const std::string& what) {
  const std::string text = s.failure_text(rc);
  // A text that names the place itself is the whole message.
  if (text.find(what) != std::string::npos)
    std::fprintf(stderr, "vyrimg: %s\n", text.c_str());
  else
    std::fprintf(stderr, "vyrimg: %s: %s\n", what.c_str(), text.c_str());
  return exit_for(rc);
}

int report(const io_error& err) {
  std::fprintf(stderr, "vyrimg: %s\n", err.message.c_str());
  return exit_for(err.rc);
}

const char* type_name(int type) {
  switch (type) {
    case 0: return "CMAP";
    case 1: return "RGBA";
    case 2: return "GRAY";
    default: return "UNKNOWN";
  }
}

}  // namespace vyrimg
