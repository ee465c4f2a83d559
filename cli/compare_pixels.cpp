/*
 * Turns --metric and --fuzz into pixel_compare_options and runs the comparison they ask for. The
 * parser takes one option per call; compare_pixels then has libvyrops measure the two images,
 * prints the result on standard output, stores the difference image if a name was given, and
 * answers with an exit status.
 */
#include "compare_pixels.h"

#include <cmath>
#include <cstdio>

#include "args.h"
#include "commands.h"
#include "exit_status.h"
#include "vyrhost.h"
#include "vyrops.h"

namespace vyrimg {

bool parse_pixel_compare(arg_cursor& args, pixel_compare_options& o) {
  const std::string opt = args.peek();
  if (opt == "--metric") {
    args.take();
    const std::string v = args.value(opt);
    o.metric = vyrops_metric_of(v.c_str());
    if (o.metric < 0) throw usage_error("--metric: \"" + v + "\" is not one of ae|rmse|psnr|ssim");
  } else if (opt == "--fuzz") {
    args.take();
    std::string v = args.value(opt);
    const std::string shown = v;
    if (!v.empty() && v.back() == '%') v.pop_back();
    double p = 0;
    try {
      p = parse_double(v, opt);
    } catch (const usage_error&) {
      // Out of range on purpose, so unreadable text gets the same --fuzz message as 120%.
      p = -1;
    }
    // Written as a negation so that NaN, which fails both comparisons, is refused too.
    if (!(p >= 0 && p <= 100))
      throw usage_error("--fuzz: \"" + shown + "\" is not a percentage of 0..100");
    o.fuzz = p / 100;
  } else {
    return false;
  }
  return true;
}

int compare_pixels(session& s, img_record* a, img_record* b, const std::string& name_a,
                   const std::string& name_b, const pixel_compare_options& o,
                   const io_options& io, bool quiet) {
  const vyrops_env env{s.vector(), vyr_host_tables(s.host())};
  vyrops_comparison r{};
  img_record* diff = nullptr;
  s.fresh();
  // --fuzz alone leaves the metric at -1, which counts as ae here.
  const int metric = o.metric < 0 ? VYROPS_AE : o.metric;
  const int32_t rc = vyrops_compare(&env, s.alloc(), a, b, metric, o.fuzz, &r,
                                    o.diff.empty() ? nullptr : &diff);
  if (rc != 0) return report(s, rc, "comparing " + name_a + " with " + name_b);
  // Indexed by metric, so the order must follow the VYROPS_ values.
  static const char* const names[] = {"ae", "rmse", "psnr", "ssim"};
  if (metric == VYROPS_PSNR && std::isinf(r.value))
    std::printf("psnr: inf");
  else if (metric == VYROPS_AE)
    std::printf("ae: %lld", static_cast<long long>(r.value));
  else
    std::printf("%s: %.6g", names[metric], r.value);
  std::printf(" (differing pixels: %lld of %lld)\n", static_cast<long long>(r.differing),
              static_cast<long long>(r.pixels));
  if (diff) {
    io_error err;
    const int32_t wrc = write_image(s, diff, o.diff, io, err);
    // Freed before the write's result is looked at, so a failed write does not leak it.
    s.free_image(diff);
    if (wrc != 0) return report(err);
    if (!quiet) std::printf("difference image: %s\n", o.diff.c_str());
  }
  return r.differing == 0 ? EXIT_OK : EXIT_NEGATIVE;
}

}  // namespace vyrimg
