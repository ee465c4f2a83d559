// vyrimg colormap NAME|FILE: a standard colormap by name, or a colormap text file, printed,
// saved as a colormap text file or drawn as a swatch of squares; --list names them all.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "commands.h"
#include "exit_status.h"
#include "named_colormap.h"
#include "vyrimgu/result.h"

namespace vyrimg {
namespace {

// A swatch: one 16-pixel square an entry, 16 to a row, as a 24-bit image.
img_record* swatch(session& s, const cmap_entry* cmap, int32_t count) {
  // Up to 16 entries make a single row just wide enough: 5 entries give 80x16 pixels, 40 give
  // three rows, 256x48. An empty map still gets one square, which keeps both sizes above zero and
  // the division by per_row valid.
  const int32_t per_row = count < 16 ? (count > 0 ? count : 1) : 16;
  const int32_t rows = count > 0 ? (count + per_row - 1) / per_row : 1;
  const int32_t w = per_row * 16, h = rows * 16;
  img_allocator* a = s.alloc();
  auto* img = static_cast<img_record*>(a->alloc(a, IMG_RECORD_SIZE, IMG_AF_RECORD));
  if (!img) return nullptr;
  img->width = static_cast<int16_t>(w);
  img->height = static_cast<int16_t>(h);
  img->type = IMG_RGBA;
  img->depth = 24;
  img->r_depth = img->g_depth = img->b_depth = 8;
  // Rows are packed without padding. At most 16 squares of 16 pixels make w 256, so the largest
  // value here is 768.
  img->bytes_line = static_cast<int16_t>(3 * w);
  img->data_length = 3 * w * h;
  img->data = static_cast<uint8_t*>(a->alloc(a, img->data_length, IMG_AF_RECORD));
  if (!img->data) {
    // The record is given back when the pixels cannot be had, so a null result leaves the caller
    // nothing to free.
    a->free(a, img, IMG_RECORD_SIZE, 0);
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i) {
    // With 16 to a row, entry 20 starts at x 64, y 16.
    const int32_t x0 = (i % per_row) * 16, y0 = (i / per_row) * 16;
    for (int32_t y = y0; y < y0 + 16; ++y)
      for (int32_t x = x0; x < x0 + 16; ++x) {
        uint8_t* p = img->data + y * img->bytes_line + 3 * x;
        // Entries hold 16 bits a component and the image 8, so the high byte is kept: 0x80FF
        // becomes 0x80.
        p[0] = static_cast<uint8_t>(cmap[i].red >> 8);
        p[1] = static_cast<uint8_t>(cmap[i].green >> 8);
        p[2] = static_cast<uint8_t>(cmap[i].blue >> 8);
      }
  }
  return img;
}

}  // namespace

// Parses the words, gets the entries from the standard colormap operation or the file loader, and
// leaves the output to show_colormap. The entries stay owned here until that call returns; --list
// frees each map as it goes and ends early.
int cmd_colormap(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("colormap");
    return EXIT_OK;
  }
  common_options opts;
  std::vector<std::string> names;
  std::string save, swatch_out;
  bool list = false;
  arg_cursor args(words);
  while (!args.done()) {
    // The shared options get the first try. When one is consumed the loop goes back to done(), so
    // peek below never reads past the last word.
    if (parse_common(args, opts)) continue;
    const std::string w = args.peek();
    if (w == "--list") {
      args.take();
      list = true;
    } else if (w == "--save") {
      args.take();
      save = args.value("--save");
    } else if (w == "--swatch") {
      args.take();
      swatch_out = args.value("--swatch");
    } else if (w == "--display") {
      args.take();
      opts.display = args.value(w);
    } else if (is_option(w)) {
      throw usage_error("unknown option " + w);
    } else {
      names.push_back(args.take());
    }
  }
  // --list and a name exclude each other; without --list exactly one name is required.
  if (list ? !names.empty() : names.size() != 1)
    throw usage_error(list ? "colormap --list takes no name" : "colormap needs one NAME or FILE");
  session s;
  if (const int status = open_status(s, opts)) return status;
  auto stdcmap = s.op<igstdcmap_fn>(IMG_SLOT_IGSTDCMAP);
  if (list) {
    for (const char* n : kStandardColormaps) {
      cmap_entry* cmap = nullptr;
      int32_t count = 0;
      s.fresh();
      // A failure marks only this name in the listing, and the loop goes on to the next one.
      const int32_t rc = stdcmap(s.task(), &cmap, &count, n);
      // An entry is six bytes, three 16-bit components, and free wants the block's size. The map
      // goes back whatever rc says; count is a separate variable and can still be printed below.
      if (cmap) s.alloc()->free(s.alloc(), cmap, count * 6, 0);
      if (rc == 0)
        std::printf("%-16s %d\n", n, count);
      else
        std::printf("%-16s (needs a display)\n", n);
    }
    // Give back what the display palettes hold.
    cmap_entry* none = nullptr;
    int32_t zero = 0;
    stdcmap(s.task(), &none, &zero, "NONE");
    if (none) s.alloc()->free(s.alloc(), none, zero * 6, 0);
    return EXIT_OK;
  }
  cmap_entry* cmap = nullptr;
  int32_t count = 0;
  const std::string& what = names[0];
  s.fresh();
  // A standard name wins over a file of the same name. Both calls fill cmap and count alike, so
  // the code below needn't know the source.
  int32_t rc = is_standard_colormap(what)
                   ? stdcmap(s.task(), &cmap, &count, what.c_str())
                   : s.op<igcmapload_fn>(IMG_SLOT_IGCMAPLOAD)(s.alloc(), &cmap, &count, what.c_str());
  if (rc != 0) {
    // A word that is no standard name was tried as a file, so a negative code there gets a message
    // covering both readings. Other failures go through report; the exit status comes from rc
    // either way.
    if (rc == IMG_E_CMAPNAME || (rc < 0 && !is_standard_colormap(what)))
      std::fprintf(stderr, "vyrimg: %s: neither a standard colormap (vyrimg colormap --list) nor a "
                           "colormap file that can be read\n", what.c_str());
    else
      report(s, rc, what);
    return exit_for(rc);
  }
  // A merged colormap holds its colours on the display until another name is asked for:
  // give them back, the entries are copied already.
  if (is_standard_colormap(what)) stdcmap(s.task(), nullptr, nullptr, "NONE");
  // Frees the entries on every way out of show_colormap, exceptions included. It holds references
  // to cmap and count, and being declared after the session it is destroyed first, while the
  // allocator can still be reached.
  struct freer {
    session& s;
    cmap_entry*& c;
    int32_t& n;
    ~freer() {
      if (c) s.alloc()->free(s.alloc(), c, n * 6, 0);
    }
  } free_cmap{s, cmap, count};
  return show_colormap(s, opts, cmap, count, save, swatch_out);
}

// Prints the entries only when neither output is named. With both, the text file is written first,
// and a failure there returns before the swatch is drawn. The entries are only borrowed; the
// caller frees them.
int show_colormap(session& s, const common_options& opts, const cmap_entry* cmap, int32_t count,
                  const std::string& save, const std::string& swatch_out) {
  if (save.empty() && swatch_out.empty()) {
    for (int32_t i = 0; i < count; ++i)
      std::printf("%3d %04X %04X %04X\n", i, cmap[i].red, cmap[i].green, cmap[i].blue);
    return EXIT_OK;
  }
  io_error err;
  if (!save.empty()) {
    s.fresh();
    // The callback must write to the place it is handed, not to save, because write_safely decides
    // where the bytes go.
    const int32_t rc = write_safely(s, save, [&](const char* place) {
      return s.op<igcmapsave_fn>(IMG_SLOT_IGCMAPSAVE)(s.alloc(), cmap,
                                                      count, place);
    }, err);
    if (rc != 0) return report(err);
  }
  if (!swatch_out.empty()) {
    img_record* img = swatch(s, cmap, count);
    // swatch returns null only when an allocation fails, hence the fixed code.
    if (!img) return report(s, IMG_E_NOMEM, swatch_out);
    const int32_t rc = write_image(s, img, swatch_out, opts.io, err);
    // Freed before rc is looked at, so a failed write doesn't keep the image.
    s.free_image(img);
    if (rc != 0) return report(err);
  }
  return EXIT_OK;
}

}  // namespace vyrimg
