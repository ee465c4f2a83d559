// vyrimg compare A B [--diff OUT]: the comparison's messages and the number of differences.
#include <cstdio>

#include "commands.h"
#include "compare_pixels.h"
#include "exit_status.h"
#include "vyrimgu/result.h"

namespace vyrimg {

// Compares two images either record against record, through the module's igcompare operation, or
// pixel by pixel through compare_pixels when a metric or a fuzz above 0 is given. Words are parsed
// first and usage errors are thrown before a session exists, so a bad command line leaves nothing
// to release. Both images belong to this function once read and are freed on each path out. The
// exit status tells equal images from differing ones, while a failed comparison is reported as an
// error.
int cmd_compare(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("compare");
    return EXIT_OK;
  }
  common_options opts;
  std::vector<std::string> files;
  std::string diff_name;
  pixel_compare_options pixel;
  bool records = false;
  arg_cursor args(words);
  while (!args.done()) {
    // The word is copied, because it is still needed for value() and for the messages after take()
    // has moved on.
    const std::string w = args.peek();
    if (parse_common(args, opts) || parse_pixel_compare(args, pixel)) continue;
    if (w == "--records") {
      args.take();
      records = true;
    } else if (w == "--diff") {
      args.take();
      diff_name = args.value(w);
    } else if (is_option(w)) {
      throw usage_error("unknown option " + w);
    } else {
      files.push_back(args.take());
    }
  }
  if (files.size() != 2) throw usage_error("compare needs two images A and B");
  // A fuzz of 0 does not select the pixel comparison by itself, but a metric numbered 0 does.
  const bool by_pixels = pixel.metric >= 0 || pixel.fuzz > 0;
  if (records && by_pixels) throw usage_error("--records compares records; --metric and --fuzz pixels: give one");

  session s;
  if (!open_session(s, opts)) return EXIT_FAILED;
  img_record* a = nullptr;
  img_record* b = nullptr;
  io_error err;
  if (read_image(s, files[0], opts.io, &a, err) != 0) return report(err);
  // The first image is already held here, so it must be freed before the error return.
  if (read_image(s, files[1], opts.io, &b, err) != 0) {
    s.free_image(a);
    return report(err);
  }
  if (by_pixels) {
    pixel.diff = diff_name;
    const int status = compare_pixels(s, a, b, files[0], files[1], pixel, opts.io, opts.quiet);
    s.free_image(a);
    s.free_image(b);
    return status;
  }
  img_record* diff = nullptr;
  int32_t count = 0;
  s.fresh();
  // The comparison speaks through the host's log: its lines are this command's output.
  if (!opts.quiet) s.echo(stdout);
  // Passing a null pointer for the difference image tells the operation that none is wanted.
  int32_t rc = s.op<igcompare_fn>(IMG_SLOT_IGCOMPARE)(s.alloc(), a, b,
                                                      diff_name.empty() ? nullptr : &diff,
                                                      &count, 0);
  // The echo ends before the result is printed or an error reported.
  s.echo(nullptr);
  s.free_image(a);
  s.free_image(b);
  // Different and mismatched images are answers, not failures; both go on to end as EXIT_NEGATIVE.
  if (rc != 0 && rc != IMG_S_DIFFERENT && rc != IMG_S_MISMATCH) {
    if (diff) s.free_image(diff);
    return report(s, rc, "comparing " + files[0] + " with " + files[1]);
  }
  std::printf("differences: %d\n", count < 0 ? 0 : count);
  int status = rc == 0 ? EXIT_OK : EXIT_NEGATIVE;
  if (diff) {
    io_options wopts = opts.io;
    if (write_image(s, diff, diff_name, wopts, err) != 0) {
      s.free_image(diff);
      return report(err);
    }
    if (opts.verbose) std::fprintf(stderr, "vyrimg: difference image: %s\n", diff_name.c_str());
    s.free_image(diff);
  } else if (!diff_name.empty() && !opts.quiet) {
    // Equal images have no difference to show, and images of different geometry no
    // pixel-by-pixel one.
    std::fprintf(stderr, "vyrimg: %s was not written: %s\n", diff_name.c_str(),
                 rc == 0 ? "the images do not differ" : "the images differ in size, type or depth");
  }
  return status;
}

}  // namespace vyrimg
