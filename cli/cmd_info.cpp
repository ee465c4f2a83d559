// vyrimg info FILE...: what a file holds, as the module reads it. Counting the colours
// reads every pixel, so it is done only with --colours; --json gives the same as one JSON
// array of objects (a file that cannot be read is an object with its "error").
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "exit_status.h"

namespace vyrimg {
namespace {

// Reads one file at a time through a shared session and prints its record either as labelled lines
// or as a JSON object. The small helpers turn record fields into words, flags and escaped strings,
// and both output forms use them, so the two agree. Options are settled before the session opens.
// A file that fails is reported and the loop goes on, with the highest exit status kept for the
// end. Each image read is freed before the next file.
std::string field8(const char* f) {
  // The field may fill all 8 characters with no terminator, so the length is bounded; trailing
  // blanks are then cut, and an all-blank field comes back empty.
  std::string s(f, strnlen(f, 8));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

bool grey_colormap(const img_record* im) {
  // A missing or empty colormap does not count as grey. Otherwise each entry must have equal red,
  // green and blue: (128,128,128) passes, while a single (10,10,12) makes the answer false,
  // whether or not a pixel uses it.
  if (!im->cmap || im->cmap_length <= 0) return false;
  for (int32_t i = 0; i < im->cmap_length; ++i)
    if (im->cmap[i].red != im->cmap[i].green || im->cmap[i].green != im->cmap[i].blue) return false;
  return true;
}

bool has_alpha(const img_record* im) { return im->type == IMG_RGBA && (im->a_depth > 0 || im->depth == 32); }

int transparent_index(const img_record* im) {
  // Without an aux block, or unless both the kind and the flag bit match, the answer is -1. Entry
  // 0 can be the transparent one, so callers test for t >= 0.
  if (!im->aux || im->aux->transp_kind != 2 || !(im->aux->transp_flags & 2)) return -1;
  return im->aux->transp_index;
}

std::string plural(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the pixels are, in words.
std::string holds(const img_record* im) {
  std::string text;
  // The order of the tests matters: one-bit grey comes before other grey, a grey colormap before
  // colormaps in general, and alpha before plain RGBA. The later branches would also match the
  // earlier cases.
  if (im->type == IMG_GRAY && im->depth == 1) {
    text = "black and white, one bit per pixel";
  } else if (im->type == IMG_GRAY) {
    text = "grey, " + std::to_string(im->depth) + " bits per pixel";
  } else if (im->type == IMG_CMAP && grey_colormap(im)) {
    text = "grey, " + plural(im->cmap_length, "level", "levels") +
           " (colour-mapped: each pixel is an index into a colormap of greys)";
  } else if (im->type == IMG_CMAP) {
    text = "colour-mapped: each pixel is an index into a colormap of " +
           plural(im->cmap_length, "colour", "colours");
  } else if (has_alpha(im)) {
    text = "true colour with alpha: red, green, blue and opacity in every pixel";
  } else if (im->type == IMG_RGBA) {
    text = "true colour: red, green and blue in every pixel";
  } else {
    text = "an image of type " + std::to_string(im->type);
  }
  // For RGBA the red depth stands for each channel, so a depth of 8 adds ", 8 bits each".
  if (im->type == IMG_RGBA && im->r_depth > 0)
    text += ", " + std::to_string(im->r_depth) + " bits each";
  const int t = transparent_index(im);
  if (t >= 0) text += "; colormap entry " + std::to_string(t) + " is transparent";
  return text;
}

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int cmd_info(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("info");
    return EXIT_OK;
  }
  common_options opts;
  std::vector<std::string> files;
  bool count_colours = false, json = false;
  arg_cursor args(words);
  while (!args.done()) {
    // The word is copied before parse_common, which moves the cursor when it takes a common
    // option.
    const std::string w = args.peek();
    if (parse_common(args, opts)) continue;
    if (w == "--colours" || w == "--colors") {
      args.take();
      count_colours = true;
    } else if (w == "--json") {
      args.take();
      json = true;
    } else if (is_option(w)) {
      throw usage_error("unknown option " + w);
    } else {
      files.push_back(args.take());
    }
  }
  if (files.empty()) throw usage_error("info needs at least one FILE");
  session s;
  if (!open_session(s, opts)) return EXIT_FAILED;
  int worst = EXIT_OK;
  // Printed once the session is open, so a failure to open leaves no half-written array on stdout.
  if (json) std::printf("[");
  for (size_t k = 0; k < files.size(); k++) {
    const std::string& f = files[k];
    // The separator goes before each element but the first, so the early continues below cannot
    // leave a stray comma.
    if (json) std::printf("%s\n  ", k ? "," : "");
    img_record* im = nullptr;
    io_error err;
    if (read_image(s, f, opts.io, &im, err) != 0) {
      int e = report(err);
      if (e > worst) worst = e;
      if (json) std::printf("{\"file\": %s, \"error\": %s}", json_text(f).c_str(), json_text(err.message).c_str());
      continue;
    }
    // A reader of a file of several pages or frames says how many it holds.
    int pages = 0;
    std::string page_word;
    // A line with "The file holds 3 pages" gives pages 3 and page_word "pages". The scan takes at
    // most 15 lowercase letters, which fits the buffer and lets the word serve as a JSON key
    // unescaped.
    for (const std::string& line : s.take_log()) {
      const size_t at = line.find("The file holds ");
      if (at == std::string::npos) continue;
      char word[16] = "";
      if (std::sscanf(line.c_str() + at, "The file holds %d %15[a-z]", &pages, word) == 2) page_word = word;
    }
    // crc is kept until printing: a failed count shows as null in JSON and as the reason in the
    // text form.
    int32_t colours = 0, crc = 0;
    if (count_colours) {
      s.fresh();
      crc = s.op<igcolors_fn>(IMG_SLOT_IGCOLORS)(s.alloc(), im, &colours);
    }
    const std::string format = im->aux ? field8(im->aux->from_format) : "";
    const std::string device = im->aux ? field8(im->aux->from_device) : "";
    const int t = transparent_index(im);
    const bool grey = (im->type == IMG_GRAY) || (im->type == IMG_CMAP && grey_colormap(im));
    if (json) {
      std::printf("{\"file\": %s, \"width\": %d, \"height\": %d, \"type\": \"%s\", \"depth\": %d, "
                  "\"bytes_per_line\": %d, \"colormap_length\": %d, \"holds\": %s, "
                  "\"grey\": %s, \"bilevel\": %s, \"alpha\": %s, \"transparent_index\": ",
                  json_text(f).c_str(), im->width, im->height, type_name(im->type), im->depth,
                  im->bytes_line, im->cmap_length, json_text(holds(im)).c_str(),
                  grey ? "true" : "false",
                  im->type == IMG_GRAY && im->depth == 1 ? "true" : "false",
                  has_alpha(im) ? "true" : "false");
      // The format above ends at the key because the value may be a number or null.
      if (t >= 0) std::printf("%d", t); else std::printf("null");
      if (count_colours) {
        if (crc == 0) std::printf(", \"colours\": %d", colours);
        else std::printf(", \"colours\": null");
      }
      if (pages > 0) std::printf(", \"%s\": %d", page_word.c_str(), pages);
      if (im->xdpi > 0 || im->ydpi > 0) std::printf(", \"xdpi\": %d, \"ydpi\": %d", im->xdpi, im->ydpi);
      else std::printf(", \"xdpi\": null, \"ydpi\": null");
      // The strings from json_text live until the end of this whole call, so their c_str pointers
      // stay valid while printf reads them.
      std::printf(", \"format\": %s, \"device\": %s}",
                  format.empty() ? "null" : json_text(format).c_str(),
                  device.empty() ? "null" : json_text(device).c_str());
      s.free_image(im);
      continue;
    }
    std::printf("%s\n", f.c_str());
    std::printf("  holds            %s\n", holds(im).c_str());
    std::printf("  width            %d\n", im->width);
    std::printf("  height           %d\n", im->height);
    std::printf("  type             %s\n", type_name(im->type));
    std::printf("  depth            %d\n", im->depth);
    std::printf("  bytes per line   %d\n", im->bytes_line);
    std::printf("  colormap length  %d\n", im->cmap_length);
    if (count_colours) {
      if (crc == 0)
        std::printf("  colours used     %d\n", colours);
      else
        std::printf("  colours used     (%s)\n", s.failure_text(crc).c_str());
    }
    // The word is padded to 16 plus a space, which lines its number up with the fixed labels.
    if (pages > 0) std::printf("  %-16s %d (PAGE=n in --read-opts reads page n)\n", page_word.c_str(), pages);
    if (im->xdpi > 0 || im->ydpi > 0)
      std::printf("  resolution       %d x %d dpi\n", im->xdpi, im->ydpi);
    else
      std::printf("  resolution       (none)\n");
    std::printf("  format           %s\n", format.empty() ? "(none)" : format.c_str());
    std::printf("  device           %s\n", device.empty() ? "(none)" : device.c_str());
    s.free_image(im);
  }
  if (json) std::printf("\n]\n");
  return worst;
}

}  // namespace vyrimg
