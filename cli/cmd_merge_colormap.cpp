// vyrimg merge-colormap FILE...: the one colormap that several images would share on a
// display. The images are shown on the display first (igdisplay), so that they stand in the
// task's image slots as images on display do; then LOAD_CMAP2 merges their transparent
// colours and, when they fit, all their colours, and fills the rest from the module's
// built-in palette; with --palette, igmrgcmap merges their transparent colours and fills from
// that colormap as the task's palette. The colours are allocated on the display as they would
// be for showing, and given back before the colormap is printed or saved.
#include <strings.h>

#include <cstdio>

#include "commands.h"
#include "exit_status.h"
#include "named_colormap.h"
#include "vyrhost.h"
#include "vyrimgu/result.h"

namespace vyrimg {
namespace {

// Merge flags: allocate on the display; add the images' transparent colours; add all their
// colours when they fit (LOAD_CMAP2 only).
constexpr uint32_t kAllocate = 1, kTransparent = 2, kImageColours = 4;
constexpr int32_t kMaxCapacity = 256;

// The images on display, and the task palette lent to the merge, given back on every exit.
struct shown_images {
  session& s;
  std::vector<img_record*> images;
  img_state* state = nullptr;
  ~shown_images() {
    if (state) {
      state->palette = nullptr;
      state->palette_count = 0;
    }
    for (img_record*& im : images) s.free_image(im);
  }
};

}  // namespace

int cmd_merge_colormap(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("merge-colormap");
    return EXIT_OK;
  }
  common_options opts;
  std::vector<std::string> files;
  std::string save, swatch_out, palette;
  long capacity = kMaxCapacity;
  arg_cursor args(words);
  while (!args.done()) {
    if (parse_common(args, opts)) continue;
    const std::string w = args.peek();
    if (w == "--capacity") {
      args.take();
      capacity = parse_int(args.value(w), w);
      if (capacity < 1 || capacity > kMaxCapacity)
        throw usage_error("--capacity: " + std::to_string(capacity) +
                          " is not a number of colormap entries from 1 to 256");
    } else if (w == "--palette") {
      args.take();
      palette = args.value(w);
    } else if (w == "--display") {
      args.take();
      opts.display = args.value(w);
      if (strcasecmp(opts.display.c_str(), "none") == 0)
        throw usage_error("--display none: the images must be shown on a display to be merged");
    } else if (w == "--save") {
      args.take();
      save = args.value(w);
    } else if (w == "--swatch") {
      args.take();
      swatch_out = args.value(w);
    } else if (is_option(w)) {
      throw usage_error("unknown option " + w);
    } else {
      files.push_back(args.take());
    }
  }
  if (files.empty()) throw usage_error("merge-colormap needs the images to merge (FILE...)");
  session s;
  if (const int status = open_status(s, opts)) return status;
  host_task* task = s.task();
  if (!task->display || !task->state) {
    std::fprintf(stderr, "vyrimg: merge-colormap: the display %s gives the task no display\n",
                 vyr_host_display_kind(s.host()));
    return EXIT_FAILED;
  }
  std::vector<cmap_entry> filler;  // the task's palette for igmrgcmap; outlives its loan
  shown_images shown{s, {}};
  io_error err;
  for (const std::string& file : files) {
    img_record* image = nullptr;
    if (read_image(s, file, opts.io, &image, err) != 0) return report(err);
    shown.images.push_back(image);
    img_record* prepared = nullptr;
    s.fresh();
    const int32_t rc = s.op<igdisplay_fn>(IMG_SLOT_IGDISPLAY)(task, task->surface, image, &prepared);
    if (prepared && prepared != image) shown.images.push_back(prepared);
    if (rc != 0) return report(s, rc, file + ": shown on the display");
  }
  if (!palette.empty()) {
    const int32_t rc = named_colormap(s, palette, filler);
    if (rc != 0) return report(s, rc, "--palette " + palette);
    if (filler.empty()) throw usage_error("--palette " + palette + " has no colours to fill with");
    shown.state = task->state;
    task->state->palette = filler.data();
    task->state->palette_count = static_cast<int32_t>(filler.size());
  }
  cmap_entry cmap[kMaxCapacity] = {};
  uint32_t pixels[kMaxCapacity] = {};
  disp_color records[kMaxCapacity] = {};
  int32_t count = static_cast<int32_t>(capacity);
  s.fresh();
  const int32_t rc =
      palette.empty()
          ? s.op<LOAD_CMAP2_fn>(IMG_SLOT_LOAD_CMAP2)(s.alloc(), task, cmap, pixels, records, 0,
                                                     &count, kAllocate | kTransparent | kImageColours)
          : s.op<igmrgcmap_fn>(IMG_SLOT_IGMRGCMAP)(s.alloc(), task, cmap, pixels, records, 0,
                                                   &count, kAllocate | kTransparent);
  if (rc != 0) return report(s, rc, palette.empty() ? "LOAD_CMAP2" : "igmrgcmap");
  // The colours the merge allocated go back to the display: only the colormap is wanted.
  const host_tables* t = vyr_host_tables(s.host());
  auto colors_free = reinterpret_cast<host_colors_free_fn>(
      t->components[HOST_C_host_colors_free][HOST_F_host_colors_free]);
  if (colors_free && count > 0) colors_free(task->surface, records, count);
  if (opts.verbose)
    std::fprintf(stderr, "vyrimg: merge-colormap: %d entries for %zu images (%s)\n", count,
                 files.size(), palette.empty() ? "LOAD_CMAP2" : "igmrgcmap");
  return show_colormap(s, opts, cmap, count, save, swatch_out);
}

}  // namespace vyrimg
