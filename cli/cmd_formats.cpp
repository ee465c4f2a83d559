// vyrimg formats: the registry's readers and writers, and the host's own formats (read and
// written through the host, named by their extension), with those that need --size.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "exit_status.h"
#include "vyrhost.h"

namespace vyrimg {
namespace {

// Prints three tables: the registered readers, the registered writers and the host's own formats.
// The first two come from the registry that igfmtreg leaves in the task's state, the third from a
// function looked up in the host's component table. field cleans the fixed-width names for
// printing. A source that cannot be had ends the command with a report, after the tables already
// printed.
std::string field(const char* f, size_t width) {
  // Registry text may fill its field with no terminating null, so the length is bounded by the
  // width. "PNG" padded with blanks to 8 comes back as "PNG", and a blank field as an empty
  // string.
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
  // Has to succeed before the registry pointer is fetched from the task's state.
  int32_t rc = s.op<igfmtreg_fn>(IMG_SLOT_IGFMTREG)(s.task());
  const fmt_registry* reg = s.task()->state ? s.task()->state->registry : nullptr;
  // A missing registry is reported even when the call returned 0.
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
  // The host's own formats: a file of such an extension that no registered reader knows is
  // read by the host, and an output of it is written by the host.
  const host_tables* t = vyr_host_tables(s.host());
  // The table holds untyped entries, so the cast must name the signature the host really uses.
  auto list_fn = reinterpret_cast<host_imgfmt_list_fn>(
      t->components[HOST_C_host_imgfmt_list][HOST_F_host_imgfmt_list]);
  const host_imgfmt* list = nullptr;
  int32_t count = 0;
  s.fresh();
  // An empty table entry is treated as a host that does not offer the list.
  rc = list_fn ? list_fn(&list, &count, 0) : VYR_HOST_S_NOTAVAIL;
  if (rc != 0 || !list) return report(s, rc, "the host's format list");
  std::printf("Host formats (by extension, through the host):\n  %-8s  %-6s  %-6s  %s\n", "FORMAT",
              "READ", "WRITE", "NOTES");
  for (int32_t i = 0; i < count; i++) {
    const host_imgfmt& f = list[i];
    // Direct reading wins over drawn when a format has both flags; writing follows the same order.
    const char* read = (f.flags & HOST_FMT_READ) ? "yes" : (f.flags & HOST_FMT_SURF_READ) ? "drawn" : "-";
    const char* write = (f.flags & HOST_FMT_WRITE) ? "yes" : (f.flags & HOST_FMT_SURF_WRITE) ? "drawn" : "-";
    std::string notes;
    // A size that is required takes precedence over one that is optional.
    if (f.flags & HOST_FMT_NEEDSIZE) notes = "needs --size WxH (the file holds no size)";
    else if (f.flags & HOST_FMT_SURF_READ) notes = "drawn at --size WxH when given";
    char line[160];
    std::snprintf(line, sizeof line, "  %-8s  %-6s  %-6s  %s", field(f.name, sizeof f.name).c_str(),
                  read, write, notes.c_str());
    // With no notes the padded columns would leave blanks at the end: a line with "yes" under
    // WRITE shrinks from 28 characters to 23.
    std::string text = line;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::printf("%s\n", text.c_str());
  }
  return EXIT_OK;
}

}  // namespace vyrimg
