// vyrimg barcode FILE --type code39|code39x|code128 [--region X1,Y1,X2,Y2] [--skip-locate]
#include <cstdio>

#include "commands.h"
#include "exit_status.h"

namespace vyrimg {

int cmd_barcode(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("barcode");
    return EXIT_OK;
  }
  common_options opts;
  std::string file, type;
  std::vector<long> region;
  bool skip = false;
  arg_cursor args(words);
  while (!args.done()) {
    const std::string w = args.peek();
    if (parse_common(args, opts)) continue;
    if (w == "--type") {
      args.take();
      type = args.value(w);
      if (type != "code39" && type != "code39x" && type != "code128")
        throw usage_error("--type: \"" + type + "\" is not one of code39|code39x|code128");
    } else if (w == "--region") {
      args.take();
      region = parse_list(args.value(w), 4, w);
    } else if (w == "--skip-locate") {
      args.take();
      skip = true;
    } else if (is_option(w)) {
      throw usage_error("unknown option " + w);
    } else if (file.empty()) {
      file = args.take();
    } else {
      throw usage_error("barcode reads one FILE");
    }
  }
  if (file.empty()) throw usage_error("barcode needs a FILE");
  if (type.empty()) throw usage_error("barcode needs --type code39|code39x|code128");

  session s;
  if (!open_session(s, opts)) return EXIT_FAILED;
  img_record* im = nullptr;
  io_error err;
  if (read_image(s, file, opts.io, &im, err) != 0) return report(err);
  if (region.empty()) region = {0, 0, im->width - 1, im->height - 1};
  std::string options = (skip ? "SKIP" : "") + type;
  char* text = nullptr;
  int32_t length = 0;
  s.fresh();
  int32_t rc = s.op<igbarcode_fn>(IMG_SLOT_IGBARCODE)(
      s.alloc(), im, static_cast<int32_t>(region[0]), static_cast<int32_t>(region[1]),
      static_cast<int32_t>(region[2]), static_cast<int32_t>(region[3]), 0, options.c_str(),
      &text, &length, opts.debug ? 1u : 0u);  // the decoder's trace of codes is for --debug
  s.free_image(im);
  if (rc != 0) return report(s, rc, file);
  std::printf("%.*s\n", static_cast<int>(length), text ? text : "");
  if (text) s.free_block(text, length);
  return EXIT_OK;
}

}  // namespace vyrimg
