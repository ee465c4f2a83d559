// vyrimg formats: the registry's readers and writers.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "exit_status.h"

namespace vyrimg {
namespace {

std::string field(const char* f, size_t width) {
  std::string s(f, strnlen(f, width));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

int cmd_formats(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("formats");
    return EXIT_OK;
  }
  common_options opts;
  arg_cursor args(words);
  while (!args.done()) {
    if (parse_common(args, opts)) continue;
    throw usage_error("formats takes no " + args.peek());
  }
  session s;
  if (!open_session(s, opts)) return EXIT_FAILED;
  s.fresh();
  int32_t rc = s.op<igfmtreg_fn>(IMG_SLOT_IGFMTREG)(s.task());
  const fmt_registry* reg = s.task()->state ? s.task()->state->registry : nullptr;
  if (rc != 0 || !reg) return report(s, rc, "the format registry");
  std::printf("Readers:\n  %-8s  %-8s  %-16s  %s\n", "FORMAT", "MODULE", "EXT", "DESCRIPTION");
  for (int32_t i = 0; i < reg->reader_count; i++) {
    const fmt_reader& r = reg->readers[i];
    std::printf("  %-8s  %-8s  %-16s  %s%s\n", field(r.format, 8).c_str(),
                field(r.module, 8).c_str(), field(r.extension, 16).c_str(),
                field(r.description, 40).c_str(), r.query ? "" : " (by name only)");
  }
  std::printf("Writers:\n  %-8s  %-8s  %-16s  %s\n", "FORMAT", "MODULE", "EXT", "DESCRIPTION");
  for (int32_t i = 0; i < reg->writer_count; i++) {
    const fmt_writer& w = reg->writers[i];
    std::printf("  %-8s  %-8s  %-16s  %s\n", field(w.format, 8).c_str(),
                field(w.module, 8).c_str(), field(w.extension, 16).c_str(),
                field(w.description, 40).c_str());
  }
  return EXIT_OK;
}

}  // namespace vyrimg
