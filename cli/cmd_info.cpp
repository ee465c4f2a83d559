// vyrimg info FILE...: what a file holds, as the module reads it.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "exit_status.h"

namespace vyrimg {
namespace {

std::string field8(const char* f) {
  std::string s(f, strnlen(f, 8));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s.empty() ? "(none)" : s;
}

}  // namespace

int cmd_info(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("info");
    return EXIT_OK;
  }
  common_options opts;
  std::vector<std::string> files;
  arg_cursor args(words);
  while (!args.done()) {
    if (parse_common(args, opts)) continue;
    if (is_option(args.peek())) throw usage_error("unknown option " + args.peek());
    files.push_back(args.take());
  }
  if (files.empty()) throw usage_error("info needs at least one FILE");
  session s;
  if (!open_session(s, opts)) return EXIT_FAILED;
  int worst = EXIT_OK;
  for (const std::string& f : files) {
    img_record* im = nullptr;
    io_error err;
    if (read_image(s, f, opts.io, &im, err) != 0) {
      int e = report(err);
      if (e > worst) worst = e;
      continue;
    }
    int32_t colours = 0;
    int32_t rc = s.op<igcolors_fn>(IMG_SLOT_IGCOLORS)(s.alloc(), im, &colours);
    std::printf("%s\n", f.c_str());
    std::printf("  width            %d\n", im->width);
    std::printf("  height           %d\n", im->height);
    std::printf("  type             %s\n", type_name(im->type));
    std::printf("  depth            %d\n", im->depth);
    std::printf("  bytes per line   %d\n", im->bytes_line);
    std::printf("  colormap length  %d\n", im->cmap_length);
    if (rc == 0)
      std::printf("  colours used     %d\n", colours);
    else
      std::printf("  colours used     (%s)\n", s.status_text(rc).c_str());
    if (im->xdpi > 0 || im->ydpi > 0)
      std::printf("  resolution       %d x %d dpi\n", im->xdpi, im->ydpi);
    else
      std::printf("  resolution       (none)\n");
    std::printf("  format           %s\n", im->aux ? field8(im->aux->from_format).c_str() : "(none)");
    std::printf("  device           %s\n", im->aux ? field8(im->aux->from_device).c_str() : "(none)");
    s.free_image(im);
  }
  return worst;
}

}  // namespace vyrimg
