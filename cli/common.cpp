#include "commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "exit_status.h"
#include "vyrhost.h"

namespace vyrimg {

namespace {

// A library name as the host takes it: 1 to 8 letters, digits or _ $ # @.
bool library_name(const std::string& name) {
  if (name.empty() || name.size() > 8) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$' && c != '#' &&
        c != '@')
      return false;
  return true;
}

// One --library value: exactly one mapping of a valid name to an existing directory.
std::string library_mapping(const std::string& v) {
  const size_t eq = v.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
    throw usage_error("--library: \"" + v + "\" is not NAME=DIR");
  std::string name = v.substr(0, eq);
  const std::string dir = v.substr(eq + 1);
  if (!library_name(name))
    throw usage_error("--library: \"" + name +
                      "\" is not a library name (1 to 8 letters, digits or _ $ # @)");
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "VYRHELP")
    throw usage_error("--library: VYRHELP is the system library (set VYR_SYSLIB to move it)");
  // The host's library map separates its mappings with ";": a directory cannot hold one.
  if (dir.find(';') != std::string::npos)
    throw usage_error("--library: the directory \"" + dir + "\" holds a \";\", which a library "
                      "directory cannot");
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0)
    throw usage_error("--library " + name + ": the directory " + dir +
                      " does not exist (make it first)");
  if (!S_ISDIR(st.st_mode)) throw usage_error("--library " + name + ": " + dir + " is not a directory");
  return name + "=" + dir;
}

// An option text typed by the person: words only a program may give are refused.
std::string outside_options(const std::string& opt, const std::string& text) {
  char word[64];
  if (vyr_option_text_check(text.c_str(), word, sizeof word) != 0)
    throw usage_error(opt + ": " + word +
                      " is for programs that pass an open stream, not for option texts");
  return text;
}

// Whether an option text names FORMAT= (a blank-separated word, any case).
bool names_format(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t end = std::min(text.find(' ', i), text.size());
    std::string head = text.substr(i, std::min<size_t>(end - i, 7));
    for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (head == "FORMAT=") return true;
    i = end;
  }
  return false;
}

// The output format is given once: --format and a FORMAT= of --write-opts together would
// leave one of them unheard.
void check_one_output_format(const io_options& io) {
  if (!io.format.empty() && names_format(io.write_opts))
    throw usage_error("--write-opts: FORMAT= names the output format, which --format " +
                      io.format + " names already; give it once");
}

}  // namespace

bool parse_common(arg_cursor& args, common_options& opts) {
  const std::string opt = args.peek();
  if (opt == "--quiet" || opt == "-q") {
    opts.quiet = opts.io.quiet = true;
  } else if (opt == "--verbose" || opt == "-v") {
    opts.verbose = true;
  } else if (opt == "--debug") {
    opts.verbose = opts.debug = true;
  } else if (opt == "--time") {
    opts.timed = true;
  } else if (opt == "--write-system-library") {
    opts.system_library_writable = true;
  } else if (opt == "--format") {
    args.take();
    opts.io.format = args.value(opt);
    check_one_output_format(opts.io);
    return true;
  } else if (opt == "--read-opts") {
    args.take();
    opts.io.read_opts = outside_options(opt, args.value(opt));
    return true;
  } else if (opt == "--write-opts") {
    args.take();
    opts.io.write_opts = outside_options(opt, args.value(opt));
    check_one_output_format(opts.io);
    return true;
  } else if (opt == "--size") {
    // The size of an input that does not carry one (RAW) or is drawn at a size (SVG).
    args.take();
    const std::string v = args.value(opt);
    long w = 0, h = 0;
    parse_size(v, opt, w, h);
    if (w < 1 || h < 1 || w > 32767 || h > 32767)
      throw usage_error("--size: \"" + v + "\" is not WxH with each from 1 to 32767");
    opts.io.width = static_cast<int32_t>(w);
    opts.io.height = static_cast<int32_t>(h);
    return true;
  } else if (opt == "--library") {
    args.take();
    const std::string mapping = library_mapping(args.value(opt));
    opts.libraries += (opts.libraries.empty() ? "" : ";") + mapping;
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

int open_status(session& s, const common_options& opts) {
  session_config config;
  config.verbose = opts.verbose;
  config.debug = opts.debug;
  config.libraries = opts.libraries;
  config.system_library_writable = opts.system_library_writable;
  config.display = opts.display;
  std::string error;
  int32_t rc = s.open(config, error);
  if (rc == VYR_HOST_E_BADDISPLAY && !opts.display.empty()) {
    std::fprintf(stderr, "vyrimg: --display %s: %s\n", opts.display.c_str(), error.c_str());
    return EXIT_BADINPUT;
  }
  if (rc != 0) {
    std::fprintf(stderr, "vyrimg: the module cannot be loaded: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

bool open_session(session& s, const common_options& opts) { return open_status(s, opts) == EXIT_OK; }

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
