// vyrimg print FILE OUT: the printer output of an image into a PDF, PCL 5 colour, EMF,
// PostScript, SVG or PNG page, at a resolution of the user's choosing; with --printer, a job
// for a CUPS printer (the default one, or one named).
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "exit_status.h"
#include "vyrimgu/result.h"

namespace vyrimg {
namespace {

// The printer format of an output's extension; empty for none.
std::string print_format(const std::string& name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (ext == "PDF") return "PDF";
  if (ext == "PCL") return "PCL5C";
  if (ext == "EMF") return "EMF";
  if (ext == "PS") return "__PS";
  if (ext == "SVG") return "__SVG";
  if (ext == "PNG") return "__PNG";
  return {};
}

// A resolution option's value: a whole number of dots per inch, 1 to 32767.
std::string dpi_value(arg_cursor& args, const std::string& option) {
  args.take();
  const std::string v = args.value(option);
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end || n < 1 || n > 32767)
    throw usage_error(option + " takes a whole number of dots per inch from 1 to 32767, not " + v);
  return std::to_string(n);
}

// A CUPS printer name as the printer output takes it: the driver name "__NAME" fills the
// 8-character format field, so 1 to 6 letters, digits, _ or -.
std::string printer_name(const std::string& name) {
  bool ok = !name.empty() && name.size() <= 6;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') ok = false;
  if (!ok)
    throw usage_error("--printer: \"" + name + "\" is not a CUPS printer name this output can "
                      "name (1 to 6 letters, digits, _ or -)");
  std::string up = name;
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (up == "PS" || up == "SVG" || up == "PNG")
    throw usage_error("--printer: " + name + " names a page format; print onto OUT." + name);
  return up;
}

}  // namespace

int cmd_print(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("print");
    return EXIT_OK;
  }
  common_options opts;
  std::vector<std::string> names;
  std::string dpi, xdpi, ydpi;
  bool to_printer = false;
  arg_cursor args(words);
  while (!args.done()) {
    if (parse_common(args, opts)) continue;
    const std::string w = args.peek();
    if (w == "--dpi") {
      dpi = dpi_value(args, "--dpi");
    } else if (w == "--xdpi") {
      xdpi = dpi_value(args, "--xdpi");
    } else if (w == "--ydpi") {
      ydpi = dpi_value(args, "--ydpi");
    } else if (w == "--printer") {
      args.take();
      to_printer = true;
    } else if (is_option(w)) {
      throw usage_error("unknown option " + w);
    } else {
      names.push_back(args.take());
    }
  }
  if (to_printer ? names.empty() || names.size() > 2 : names.size() != 2)
    throw usage_error(to_printer ? "print --printer needs an image and at most one printer name"
                                 : "print needs an image and an output page (OUT.pdf, OUT.pcl, ...)");
  if (!dpi.empty() && (!xdpi.empty() || !ydpi.empty()))
    throw usage_error("--dpi is both resolutions; give it or --xdpi/--ydpi, not both");
  // A CUPS printer is named by the driver name "__NAME"; the default one by the plain
  // printer device.
  const std::string format = to_printer ? (names.size() == 2 ? "__" + printer_name(names[1]) : "")
                                        : print_format(names[1]);
  if (format.empty() && !to_printer)
    throw usage_error(names[1] + ": the page is named by its extension: .pdf, .pcl (PCL 5 colour), "
                      ".emf, .ps, .svg or .png");
  session s;
  if (!open_session(s, opts)) return EXIT_FAILED;
  img_record* im = nullptr;
  io_error err;
  if (read_image(s, names[0], opts.io, &im, err) != 0) return report(err);
  std::string options = format.empty() ? "DEVICE=UPRINTER" : "FORMAT=" + format;
  if (!dpi.empty()) options += " DPI=" + dpi;
  if (!xdpi.empty()) options += " XDPI=" + xdpi;
  if (!ydpi.empty()) options += " YDPI=" + ydpi;
  s.fresh();
  if (to_printer) {
    // The job goes to CUPS as a PDF page; the location only has to be a physical name, and
    // nothing is written there.
    const std::string printer = names.size() == 2 ? "the CUPS printer " + names[1]
                                                  : "the default CUPS printer";
    const int32_t rc =
        s.op<igwrite_fn>(IMG_SLOT_IGWRITE)(s.task(), im, s.alloc(), "printer", options.c_str());
    s.free_image(im);
    if (rc != 0) return report(s, rc, "--printer");
    if (opts.verbose) std::fprintf(stderr, "vyrimg: %s: job sent to %s\n", names[0].c_str(), printer.c_str());
    return EXIT_OK;
  }
  const int32_t rc = write_safely(s, names[1], [&](const char* place) {
    return s.op<igwrite_fn>(IMG_SLOT_IGWRITE)(s.task(), im, s.alloc(), place, options.c_str());
  }, err);
  s.free_image(im);
  if (rc != 0) return report(err);
  if (opts.verbose) std::fprintf(stderr, "vyrimg: %s: printed\n", names[1].c_str());
  return EXIT_OK;
}

}  // namespace vyrimg
