// vyrimg display-prepare FILE OUT: what a display of a given kind would show of an image.
// The image is prepared for the display (igdisplay: dithered to black and white, onto the
// system palette or the display's palette, or without its alpha, as the display class asks)
// and what the display was given is written: the prepared copy, else the image itself.
#include <strings.h>

#include <cstdio>

#include "commands.h"
#include "exit_status.h"
#include "vyrhost.h"
#include "vyrimgu/result.h"

namespace vyrimg {

int cmd_display_prepare(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("display-prepare");
    return EXIT_OK;
  }
  common_options opts;
  std::vector<std::string> names;
  arg_cursor args(words);
  while (!args.done()) {
    if (parse_common(args, opts)) continue;
    const std::string w = args.peek();
    if (w == "--display") {
      args.take();
      opts.display = args.value(w);
      if (strcasecmp(opts.display.c_str(), "none") == 0)
        throw usage_error("--display none: no display to prepare the image for");
    } else if (is_option(w)) {
      throw usage_error("unknown option " + w);
    } else {
      names.push_back(args.take());
    }
  }
  if (names.size() != 2)
    throw usage_error("display-prepare needs an image and an output (FILE OUT)");
  session s;
  if (const int status = open_status(s, opts)) return status;
  host_task* task = s.task();
  if (!task->display) {
    std::fprintf(stderr, "vyrimg: display-prepare: the display %s gives the task no display\n",
                 vyr_host_display_kind(s.host()));
    return EXIT_FAILED;
  }
  img_record* image = nullptr;
  io_error err;
  if (read_image(s, names[0], opts.io, &image, err) != 0) return report(err);
  img_record* prepared = nullptr;
  s.fresh();
  int32_t rc = s.op<igdisplay_fn>(IMG_SLOT_IGDISPLAY)(task, task->surface, image, &prepared);
  if (rc != 0) {
    if (prepared && prepared != image) s.free_image(prepared);
    s.free_image(image);
    return report(s, rc, names[0] + ": prepared for the display " + vyr_host_display_kind(s.host()));
  }
  img_record* shown = prepared ? prepared : image;
  if (opts.verbose)
    std::fprintf(stderr, "vyrimg: %s: the display %s shows %s %d-bit %s\n", names[1].c_str(),
                 vyr_host_display_kind(s.host()), prepared ? "a prepared" : "the image as it is,",
                 shown->depth, type_name(shown->type));
  rc = write_image(s, shown, names[1], opts.io, err);
  if (prepared && prepared != image) s.free_image(prepared);
  s.free_image(image);
  if (rc != 0) return report(err);
  return EXIT_OK;
}

}  // namespace vyrimg
