// vyrimg demo: the main job on the bundled sample images. Each part reads a sample, runs the
// module's operations on it and writes the result into the demo directory, saying what it
// did and where the result is. A part that fails says why and the others still run.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "commands.h"
#include "exit_status.h"
#include "steps.h"
#include "vyrimgu/result.h"

namespace vyrimg {
namespace {

// Runs a row of sample jobs through one session and sums them up in one exit status. cmd_demo
// settles the directories, then hands each job as a lambda to part, which prints its line and
// keeps the highest status in demo_context. Plain jobs go through pipeline, which has
// same_as_written check the file; the others make their own calls and do their own cleanup. The
// output path must be made absolute before the session opens, because it is also passed in as the
// library VYRDEMO.
bool is_dir(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory counts; a path that cannot be examined
  // gives false.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first match wins: the --samples value, a non-empty VYRIMG_SAMPLES, the source tree's
// directory if it exists, then the installed one. The result may not exist; cmd_demo checks it.
std::string samples_dir(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* env = std::getenv("VYRIMG_SAMPLES"); env && *env) return env;
  if (is_dir(VYRIMG_SOURCE_SAMPLES)) return VYRIMG_SOURCE_SAMPLES;
  return VYRIMG_INSTALLED_SAMPLES;
}

// Puts the working directory in front of a relative path: vyrimg-demo in /home/u becomes
// /home/u/vyrimg-demo. The path is not normalised, and it comes back unchanged when getcwd fails
// or the directory does not fit the buffer.
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return path;
  return std::string(buf) + "/" + path;
}

// One part of the demo: its title, and a body that returns 0 or the failing result code
// with a line saying what failed.
struct demo_context {
  // References, so the session and the options must outlive the context.
  session& s;
  const common_options& opts;
  std::string samples;
  std::string out;
  // Highest exit status of the parts so far, which cmd_demo returns.
  int worst = EXIT_OK;
};

// Runs one body at once and turns its result code into an exit status. The body must fill said for
// success and for a negative answer, and failed for the rest, since just one of them is printed.
void part(demo_context& c, const char* title,
          const std::function<int32_t(std::string& said, std::string& failed)>& body) {
  std::string said, failed;
  int32_t rc = body(said, failed);
  int status = rc == 0 ? EXIT_OK : exit_for(rc);
  // Statuses are compared as numbers, so a later success never lowers an earlier failure.
  if (status > c.worst) c.worst = status;
  if (rc == 0 || status == EXIT_NEGATIVE) {
    if (!c.opts.quiet) std::printf("%-34s %s\n", title, said.c_str());
    return;
  }
  std::printf("%-34s FAILED\n", title);
  // Standard output may be buffered while standard error is not; flushing keeps the FAILED line
  // ahead of its reason.
  std::fflush(stdout);
  std::fprintf(stderr, "vyrimg: demo: %s\n", failed.c_str());
}

// Reads `place` back and compares it with `image`: 0 when they are the same image.
int32_t same_as_written(demo_context& c, img_record* image, const std::string& place,
                        std::string& failed) {
  io_error err;
  img_record* back = nullptr;
  if (read_image(c.s, place, c.opts.io, &back, err) != 0) {
    failed = "reading back what was written: " + err.message;
    return err.rc;
  }
  // A file format may store a colormap in its own order or length: colour-mapped images
  // are compared by the colours of their pixels.
  img_record* a = nullptr;
  img_record* b = nullptr;
  int32_t rc = 0;
  // One colour-mapped side is enough to convert both, so that the comparison gets two images of
  // the same type.
  if (image->type == IMG_CMAP || back->type == IMG_CMAP) {
    // Each conversion gets a writable option text of its own.
    char to_rgb[] = "TYPE=RGBA";
    char to_rgb2[] = "TYPE=RGBA";
    c.s.fresh();
    rc = c.s.op<igconvert_fn>(IMG_SLOT_IGCONVERT)(c.s.alloc(), image, &a, to_rgb, -1);
    if (rc == 0) rc = c.s.op<igconvert_fn>(IMG_SLOT_IGCONVERT)(c.s.alloc(), back, &b, to_rgb2, -1);
  }
  int32_t count = 0;
  if (rc == 0) {
    c.s.fresh();
    // Uses the converted copies where they were made, else the images themselves.
    rc = c.s.op<igcompare_fn>(IMG_SLOT_IGCOMPARE)(c.s.alloc(), a ? a : image, b ? b : back,
                                                 nullptr, &count, 1);
  }
  c.s.take_log();
  c.s.free_image(a);
  c.s.free_image(b);
  c.s.free_image(back);
  // A difference becomes an error code here: for a file just written it means the writing or
  // reading went wrong, not a negative answer.
  if (rc == IMG_S_DIFFERENT || rc == IMG_S_MISMATCH) {
    failed = place + " does not read back as the image written (" + std::to_string(count) +
             " differences)";
    return IMG_E_BADDATA;
  }
  if (rc != 0) failed = "comparing " + place + " with the image written: " + c.s.status_text(rc);
  return rc;
}

// Reads a sample, runs `steps` and writes the result as OUT/name (with `write_opts` for
// the writer).
int32_t pipeline(demo_context& c, const std::string& sample, const std::vector<step>& steps,
                 const std::string& name, std::string& said, std::string& failed,
                 const std::string& write_opts = "") {
  io_error err;
  img_record* image = nullptr;
  if (read_image(c.s, c.samples + "/" + sample, c.opts.io, &image, err) != 0) {
    failed = err.message;
    return err.rc;
  }
  size_t bad = 0;
  // bad receives the index of the failing step, which picks the option named in the message.
  int32_t rc = run_steps(c.s, steps, image, c.opts.timed, bad);
  if (rc != 0) {
    failed = option_name(steps[bad].kind) + std::string(" on ") + sample + ": " + c.s.failure_text(rc);
    c.s.free_image(image);
    return rc;
  }
  const std::string target = c.out + "/" + name;
  // Works on a copy, so that the writer options of one part do not leak into the next.
  io_options io = c.opts.io;
  // The part's own options go first and the user's follow: COMPRESS=G4 with a user's DPI=150 gives
  // "COMPRESS=G4 DPI=150".
  if (!write_opts.empty()) io.write_opts = write_opts + (io.write_opts.empty() ? "" : " " + io.write_opts);
  rc = write_image(c.s, image, target, io, err);
  if (rc != 0) {
    failed = err.message;
    c.s.free_image(image);
    return rc;
  }
  // The result is what this run wrote: read back and compared with the image in memory.
  rc = same_as_written(c, image, target, failed);
  c.s.free_image(image);
  if (rc != 0) return rc;
  said = target;
  return 0;
}

step make(step_kind k, const char* label) { return step(k, label); }

// True when SANE's test backend is where SANE's library loads its backends from.
bool sane_test_backend_installed() {
  // One readable copy in one of these directories is enough.
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/sane", "/usr/lib/aarch64-linux-gnu/sane",
                          "/usr/lib/sane", "/usr/local/lib/sane"}) {
    const std::string path = std::string(dir) + "/libsane-test.so.1";
    if (access(path.c_str(), R_OK) == 0) return true;
  }
  return false;
}

}  // namespace

// Parses the options, checks the directories and runs the parts in order. Directory problems
// return before a session is opened; after that a failing part does not stop the run, and the
// result is the worst status met.
int cmd_demo(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("demo");
    return EXIT_OK;
  }
  common_options opts;
  std::string out_dir = "vyrimg-demo", given_samples;
  arg_cursor args(words);
  while (!args.done()) {
    const std::string w = args.peek();
    if (parse_common(args, opts)) continue;
    if (w == "--out") {
      args.take();
      out_dir = args.value(w);
    } else if (w == "--samples") {
      args.take();
      given_samples = args.value(w);
    } else {
      throw usage_error("demo takes no " + w);
    }
  }
  const std::string samples = samples_dir(given_samples);
  if (!is_dir(samples)) {
    std::fprintf(stderr, "vyrimg: demo: the sample images are not in %s (use --samples DIR)\n",
                 samples.c_str());
    return EXIT_BADINPUT;
  }
  // Something that exists but is no directory is bad input; a path that does not exist yet goes on
  // to mkdir.
  if (!is_dir(out_dir) && access(out_dir.c_str(), F_OK) == 0) {
    std::fprintf(stderr, "vyrimg: demo: --out %s is not a directory\n", out_dir.c_str());
    return EXIT_BADINPUT;
  }
  // mkdir makes one level, so the parent of --out must already exist.
  if (!is_dir(out_dir) && mkdir(out_dir.c_str(), 0777) != 0) {
    std::fprintf(stderr, "vyrimg: demo: cannot make the directory %s: %s\n", out_dir.c_str(),
                 std::strerror(errno));
    return EXIT_FAILED;
  }
  // The demo's catalog library is its output directory.
  const std::string out = absolute(out_dir);
  // The semicolon separates library entries in opts.libraries, so one inside the path would split
  // the entry.
  if (out.find(';') != std::string::npos) {
    std::fprintf(stderr, "vyrimg: demo: --out %s holds a \";\", which a library directory cannot\n",
                 out_dir.c_str());
    return EXIT_BADINPUT;
  }
  // Appends to the user's libraries: A=/x becomes A=/x;VYRDEMO=/home/u/vyrimg-demo. It has to
  // happen before open_session, which receives these options.
  opts.libraries += (opts.libraries.empty() ? "" : ";") + std::string("VYRDEMO=") + out;
  session s;
  if (!open_session(s, opts)) return EXIT_FAILED;
  // The bodies below capture by reference, which holds because part calls each one before it
  // returns.
  demo_context c{s, opts, samples, out};
  if (!opts.quiet) std::printf("vyrimg demo: samples from %s, results in %s\n", samples.c_str(), out.c_str());

  part(c, "quantize to 16 colours", [&](std::string& said, std::string& failed) {
    step q = make(step_kind::quant, "quant");
    // The number of colours to keep.
    q.i[0] = 16;
    return pipeline(c, "colour.png", {q}, "colour-16.png", said, failed);
  });
  part(c, "dither onto DEFAULT (5x5x5 cube)", [&](std::string& said, std::string& failed) {
    // DEFAULT: the standard colormap of 5 levels per channel.
    step d = make(step_kind::dither, "dither");
    d.cmap.name = "DEFAULT";
    return pipeline(c, "colour.png", {d}, "colour-cube.png", said, failed);
  });
  part(c, "black and white", [&](std::string& said, std::string& failed) {
    step b = make(step_kind::bw, "bw");
    b.flags = 0x10;
    return pipeline(c, "colour.png", {b}, "colour-bw.png", said, failed);
  });
  // The same step as in the first part; the .gif in the target name is what differs.
  part(c, "16 colours as GIF", [&](std::string& said, std::string& failed) {
    step q = make(step_kind::quant, "quant");
    q.i[0] = 16;
    return pipeline(c, "colour.png", {q}, "colour-16.gif", said, failed);
  });
  part(c, "black and white as TIFF G4", [&](std::string& said, std::string& failed) {
    step b = make(step_kind::bw, "bw");
    b.flags = 0x10;
    return pipeline(c, "colour.png", {b}, "colour-bw.tif", said, failed, "COMPRESS=G4");
  });
  part(c, "rotate by 90 and mirror", [&](std::string& said, std::string& failed) {
    step r = make(step_kind::rotate, "rotate");
    r.i[0] = 90;
    step f = make(step_kind::flip, "flip");
    f.i[0] = 0;
    // Steps run in list order, so the picture is turned first and mirrored after.
    return pipeline(c, "colour.png", {r, f}, "colour-turned.png", said, failed);
  });
  part(c, "store in a catalog and read back", [&](std::string& said, std::string& failed) {
    // The picture stored is made here from the sample, never taken from an earlier
    // output, so a failure of this run cannot be hidden by a file of an older one.
    const std::string entry = "catalog:VYRDEMO.PICTURES.COLOUR16";
    io_error err;
    img_record* original = nullptr;
    img_record* back = nullptr;
    int32_t rc = read_image(s, samples + "/colour.png", opts.io, &original, err);
    if (rc != 0) {
      failed = err.message;
      return rc;
    }
    step q = make(step_kind::quant, "quant");
    q.i[0] = 16;
    size_t bad = 0;
    // Afterwards original holds the 16-colour picture, and that is what is stored and later
    // compared.
    rc = run_steps(s, {q}, original, opts.timed, bad);
    if (rc != 0) {
      failed = "--quant on colour.png: " + s.failure_text(rc);
      s.free_image(original);
      return rc;
    }
    rc = write_image(s, original, entry, opts.io, err);
    // Reading back is tried just after a successful write, so err keeps the message of the first
    // failure.
    if (rc == 0) rc = read_image(s, entry, opts.io, &back, err);
    if (rc != 0) {
      failed = err.message;
    } else {
      int32_t count = 0;
      s.fresh();
      rc = s.op<igcompare_fn>(IMG_SLOT_IGCOMPARE)(s.alloc(), original, back, nullptr, &count, 1);
      s.take_log();
      if (rc == 0)
        said = "entry COLOUR16 of catalog PICTURES in library VYRDEMO (" + c.out +
               "), read back unchanged";
      else if (rc == IMG_S_DIFFERENT || rc == IMG_S_MISMATCH)
        said = "entry COLOUR16 of catalog PICTURES read back with " + std::to_string(count) +
               " differences";
      else
        failed = "comparing the entry with the original: " + s.status_text(rc);
    }
    s.free_image(original);
    s.free_image(back);
    // Both kinds of difference put their text in said, so they are returned as one negative answer
    // and not as an error.
    return rc == IMG_S_DIFFERENT || rc == IMG_S_MISMATCH ? IMG_S_DIFFERENT : rc;
  });
  part(c, "print onto a PDF page at 150 dpi", [&](std::string& said, std::string& failed) {
    io_error err;
    img_record* image = nullptr;
    int32_t rc = read_image(s, samples + "/colour.png", opts.io, &image, err);
    if (rc != 0) {
      failed = err.message;
      return rc;
    }
    const std::string target = c.out + "/colour.pdf";
    s.fresh();
    // Calls the writer directly, with the format and resolution fixed here; the user's writer
    // options do not reach it.
    rc = write_safely(s, target, [&](const char* place) {
      return s.op<igwrite_fn>(IMG_SLOT_IGWRITE)(s.task(), image, s.alloc(), place, "FORMAT=PDF DPI=150");
    }, err);
    s.free_image(image);
    if (rc != 0) {
      failed = err.message;
      return rc;
    }
    said = target;
    return 0;
  });
  part(c, "copy to the clipboard and paste", [&](std::string& said, std::string& failed) {
    io_error err;
    img_record* image = nullptr;
    img_record* back = nullptr;
    int32_t rc = read_image(s, samples + "/colour.png", opts.io, &image, err);
    if (rc == 0) rc = write_image(s, image, "clipboard", opts.io, err);
    // Each step runs only if the one before gave 0, and the shared cleanup below serves success
    // and failure alike.
    if (rc == 0) rc = read_image(s, "clipboard", opts.io, &back, err);
    if (rc != 0) {
      failed = err.message;
    } else {
      int32_t count = 0;
      s.fresh();
      rc = s.op<igcompare_fn>(IMG_SLOT_IGCOMPARE)(s.alloc(), image, back, nullptr, &count, 1);
      s.take_log();
      if (rc == 0)
        said = "colour.png pasted back unchanged (it stays on the clipboard)";
      else
        failed = "the pasted image differs from the copied one in " + std::to_string(count) + " places";
    }
    s.free_image(image);
    s.free_image(back);
    // Unlike the catalog part, a difference counts as an error here, matching the text put in
    // failed.
    return rc == IMG_S_DIFFERENT || rc == IMG_S_MISMATCH ? IMG_E_BADDATA : rc;
  });
  part(c, "scan from SANE's test backend", [&](std::string& said, std::string& failed) {
    // SANE's test backend needs no scanner; it is enabled for this run only, through a
    // configuration of its own in the output directory.
    if (!sane_test_backend_installed()) {
      said = "skipped: SANE's test backend (libsane1, sane-utils) is not installed";
      return 0;
    }
    const std::string conf = c.out + "/sane";
    mkdir(conf.c_str(), 0700);
    if (FILE* f = std::fopen((conf + "/dll.conf").c_str(), "w")) {
      const bool ok = std::fputs("test\n", f) >= 0;
      // fputs may just fill the buffer, so a write error can first show in fclose; both results
      // count.
      if (std::fclose(f) != 0 || !ok) {
        failed = "cannot write " + conf + "/dll.conf";
        return IMG_E_BADDATA;
      }
    }
    // Replaces a value the user may have set, and stays in force for this process, later parts
    // included. It must come before the scanner is read, so that SANE finds the dll.conf that
    // lists just the test backend.
    setenv("SANE_CONFIG_DIR", conf.c_str(), 1);
    io_options io = opts.io;
    // Set in a copy: the scan uses these options, while the PNG below is written with the user's
    // own.
    io.read_opts = "MODE=GRAY RESOLUTION=75";
    img_record* image = nullptr;
    io_error err;
    int32_t rc = read_image(s, "scanner", io, &image, err);
    if (rc == 0) rc = write_image(s, image, c.out + "/scan.png", opts.io, err);
    if (rc != 0) {
      failed = err.message;
      s.free_image(image);
      return rc;
    }
    said = std::to_string(image->width) + "x" + std::to_string(image->height) +
           " grey at 75 dpi, " + c.out + "/scan.png";
    s.free_image(image);
    return 0;
  });
  part(c, "read a Code 39 barcode", [&](std::string& said, std::string& failed) {
    io_error err;
    img_record* image = nullptr;
    int32_t rc = read_image(s, samples + "/barcode39.png", opts.io, &image, err);
    if (rc != 0) {
      failed = err.message;
      return rc;
    }
    char* text = nullptr;
    int32_t length = 0;
    s.fresh();
    // The area is the whole image, given by its corner pixels: a 200x50 image is searched from 0,0
    // to 199,49.
    rc = s.op<igbarcode_fn>(IMG_SLOT_IGBARCODE)(s.alloc(), image, 0, 0, image->width - 1,
                                                image->height - 1, 0, "CODE39", &text, &length, 0);
    s.free_image(image);
    if (rc != 0) {
      failed = "barcode39.png: " + s.status_text(rc);
      return rc;
    }
    said = "\"" + std::string(text ? text : "", static_cast<size_t>(length)) + "\" from barcode39.png";
    // said already has its own copy of the text, so the block can go back, with the length it was
    // returned with.
    if (text) s.free_block(text, length);
    return 0;
  });
  part(c, "compare two pictures", [&](std::string& said, std::string& failed) {
    io_error err;
    img_record* a = nullptr;
    img_record* b = nullptr;
    img_record* diff = nullptr;
    int32_t rc = read_image(s, samples + "/colour.png", opts.io, &a, err);
    if (rc == 0) rc = read_image(s, samples + "/colour-b.png", opts.io, &b, err);
    if (rc != 0) {
      failed = err.message;
      // If either read fails there is no second image, so a is the one to free.
      s.free_image(a);
      return rc;
    }
    int32_t count = 0;
    s.fresh();
    // These samples are expected to differ, so a difference leads to a normal return of 0 and does
    // not touch the exit status.
    rc = s.op<igcompare_fn>(IMG_SLOT_IGCOMPARE)(s.alloc(), a, b, &diff, &count, 1);
    s.take_log();
    s.free_image(a);
    s.free_image(b);
    if (rc != 0 && rc != IMG_S_DIFFERENT && rc != IMG_S_MISMATCH) {
      failed = "comparing colour.png with colour-b.png: " + s.status_text(rc);
      return rc;
    }
    said = std::to_string(count) + " pixels differ";
    if (diff) {
      const std::string target = c.out + "/colour-diff.png";
      // Kept apart from rc, which may still hold the code for differing images.
      int32_t wrc = write_image(s, diff, target, opts.io, err);
      s.free_image(diff);
      if (wrc != 0) {
        failed = err.message;
        return wrc;
      }
      said += ", difference image " + target;
    }
    return 0;
  });
  return c.worst;
}

}  // namespace vyrimg
