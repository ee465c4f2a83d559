// vyrimg IN [STEP...] OUT: read, apply the steps in order, write.
#include <unistd.h>

#include <cstdio>

#include "commands.h"
#include "exit_status.h"
#include "steps.h"

namespace vyrimg {

// Sorts the words into common options, processing steps and file names, then runs one image
// through the steps and writes it. The steps keep their order from the command line, since the
// parser appends to the list that run_steps walks. The word checks come before the session is
// opened, so a mistyped command costs no setup. One image pointer is carried from reading to
// writing and freed on each way out after a successful read.
int cmd_convert(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("convert");
    return EXIT_OK;
  }
  common_options opts;
  std::vector<step> steps;
  std::vector<std::string> names;
  step_parser sp;
  arg_cursor args(words);
  while (!args.done()) {
    const std::string& w = args.peek();
    if (parse_common(args, opts) || sp.parse(args, steps)) continue;
    if (is_option(w)) throw usage_error("unknown option " + w);
    names.push_back(args.take());
  }
  // Must run before the checks below, which ask whether steps is empty.
  sp.finish(steps);
  // A lone word that names no file is most likely a mistyped command.
  if (names.size() == 1 && steps.empty() && names[0] != "-" && !is_catalog_name(names[0]) &&
      names[0].find_first_of("./") == std::string::npos && access(names[0].c_str(), F_OK) != 0)
    throw usage_error("no command or file named \"" + names[0] + "\"");
  // With a.png b.png c.png the message names c.png, the first word too many.
  if (names.size() != 2)
    throw usage_error(names.size() < 2 ? "give an input and an output: vyrimg IN [STEP...] OUT"
                                       : "more than one input and one output: " + names[2]);
  const std::string& in = names[0];
  const std::string& out = names[1];

  session s;
  if (!open_session(s, opts)) return EXIT_FAILED;
  img_record* image = nullptr;
  io_error err;
  if (read_image(s, in, opts.io, &image, err) != 0) return report(err);
  size_t failed = 0;
  std::vector<std::string> notes;
  // On failure, failed is the index of the step that stopped the run, used below to name its
  // option.
  int32_t rc = run_steps(s, steps, image, opts.timed, failed, &notes);
  // Notes are printed before rc is looked at, so those gathered ahead of a failing step are shown
  // too.
  if (!opts.quiet)
    for (const std::string& n : notes) std::fprintf(stderr, "vyrimg: note: %s: %s\n", in.c_str(), n.c_str());
  if (rc != 0) {
    s.free_image(image);
    return report(s, rc, option_name(steps[failed].kind) + std::string(" on ") + in);
  }
  if (write_image(s, image, out, opts.io, err) != 0) {
    s.free_image(image);
    return report(err);
  }
  // Success is quiet; --verbose says what was written.
  if (opts.verbose)
    std::fprintf(stderr, "vyrimg: %s: %dx%d %s %d-bit, %zu step%s\n",
                 out == "-" ? "standard output" : out.c_str(), image->width, image->height,
                 type_name(image->type), image->depth, steps.size(), steps.size() == 1 ? "" : "s");
  s.free_image(image);
  return EXIT_OK;
}

}  // namespace vyrimg
