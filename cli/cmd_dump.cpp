// vyrimg dump FILE OUT / vyrimg undump DUMP OUT: image dump files.
#include <unistd.h>

#include <cstdio>

#include "commands.h"
#include "exit_status.h"

namespace vyrimg {
namespace {

// Turns images into dump files and back, with one parser for both commands, since each takes an
// input and an output name. Dumping reads an image in the usual way and has the module's dump
// writer store it; undumping has the dump reader build the image and then writes it in the usual
// way. two_names throws on a wrong word count before either command opens a session.
void two_names(const std::vector<std::string>& words, common_options& opts, std::string& a,
               std::string& b, const char* command) {
  std::vector<std::string> names;
  arg_cursor args(words);
  while (!args.done()) {
    if (parse_common(args, opts)) continue;
    if (is_option(args.peek())) throw usage_error("unknown option " + args.peek());
    names.push_back(args.take());
  }
  if (names.size() != 2) throw usage_error(std::string(command) + " needs two names");
  a = names[0];
  b = names[1];
}

}  // namespace

int cmd_dump(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("dump");
    return EXIT_OK;
  }
  common_options opts;
  std::string in, out;
  two_names(words, opts, in, out, "dump");
  session s;
  if (!open_session(s, opts)) return EXIT_FAILED;
  img_record* im = nullptr;
  io_error err;
  if (read_image(s, in, opts.io, &im, err) != 0) return report(err);
  s.fresh();
  // The writer must use the place it is handed, which write_safely chooses, and not out itself.
  int32_t rc = write_safely(s, out, [&](const char* place) {
    return s.op<igdmpwrite_fn>(IMG_SLOT_IGDMPWRITE)(s.task(), s.alloc(), im, place);
  }, err);
  s.free_image(im);
  if (rc != 0) return report(err);
  // Status lines never go to standard output, which may be the dump itself.
  if (opts.verbose)
    std::fprintf(stderr, "vyrimg: %s: dump file written\n", out == "-" ? "standard output" : out.c_str());
  return EXIT_OK;
}

// Mirrors cmd_dump, but the dump reader needs a file name, so piped input takes a detour through a
// spool file.
int cmd_undump(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("undump");
    return EXIT_OK;
  }
  common_options opts;
  std::string in, out;
  two_names(words, opts, in, out, "undump");
  session s;
  if (!open_session(s, opts)) return EXIT_FAILED;
  img_record* im = nullptr;
  io_error err;
  // "-" is standard input, kept in a temporary file that the dump reader opens by name.
  std::string temp;
  // Stays -1 when the input is a named file, and then there is nothing to close.
  int spool = -1;
  if (in == "-" && spool_stdin(s, spool, temp, err) != 0) return report(err);
  s.fresh();
  int32_t rc = s.op<igdmpread_fn>(IMG_SLOT_IGDMPREAD)(s.task(), s.alloc(), &im,
                                                      temp.empty() ? in.c_str() : temp.c_str());
  if (spool >= 0) close(spool);
  if (rc != 0) {
    // A failing reader may still have handed over an image.
    if (im) s.free_image(im);
    const std::string what = in == "-" ? "standard input" : in;
    std::string text = s.failure_text(rc);
    // The user never named the temporary file, so each mention of it is replaced: "/tmp/x: bad
    // data" becomes "standard input: bad data".
    for (size_t at; !temp.empty() && (at = text.find(temp)) != std::string::npos;)
      text.replace(at, temp.size(), what);
    // The input's name is put in front only when the text does not already hold it.
    std::fprintf(stderr, "vyrimg: %s\n", text.find(what) != std::string::npos
                                               ? text.c_str() : (what + ": " + text).c_str());
    return exit_for(rc);
  }
  rc = write_image(s, im, out, opts.io, err);
  s.free_image(im);
  if (rc != 0) return report(err);
  if (opts.verbose)
    std::fprintf(stderr, "vyrimg: %s: written from dump file %s\n",
                 out == "-" ? "standard output" : out.c_str(), in == "-" ? "standard input" : in.c_str());
  return EXIT_OK;
}

}  // namespace vyrimg
