// The processing steps of a pipeline: one command-line option per operation of the module,
// parsed into a list and then run in order, each through the operation vector. A step makes
// a new image from the current one; the current image is released only when the step has
// succeeded, so a failing step leaves the image it was given untouched.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "args.h"
#include "geometry.h"
#include "session.h"

namespace vyrimg {

enum class step_kind {
  quant, dither, bw, remap, resize, rotate, shear, gamma, type, threshold,
  crop, filter, flip, tile, invert, shade, to24,
  // The steps of libvyrops (steps_ops.h).
  scale, rotate_any, grey, colors, remap_image, blur, sharpen, edge, emboss
};

// A colormap named on the command line: cube:R,G,B, gray:N, a standard colormap's name or
// a file (named_colormap.h).
struct cmap_choice {
  bool cube = false;
  long n[3] = {0, 0, 0};
  std::string name;  // a standard colormap
  std::string file;  // a colormap text file or an image with a colormap
};

struct step {
  step(step_kind k, std::string l) : kind(k), label(std::move(l)) {}
  step_kind kind;
  std::string label;  // the option's name, for timing and messages ("rotate")
  long i[4] = {0, 0, 0, 0};
  double d = 0;
  std::string text;
  cmap_choice cmap;
  uint32_t flags = 0;
  size_geometry size;  // --resize, resolved against the image when the step runs
  crop_geometry crop;  // --crop, clipped to the image when the step runs
  std::string background;  // --background COLOUR given for the step, "" when none
};

// Parses the step option at the cursor (and its values) into `steps`, together with the
// modifiers --lut, --keep-cmap and --smooth (which belong to the latest --dither or
// --resize, or to the next one when none came yet). Returns false, consuming nothing, when
// the word is not a step option.
class step_parser {
 public:
  bool parse(arg_cursor& args, std::vector<step>& steps);
  // Checks that every modifier found its step.
  void finish(const std::vector<step>& steps) const;

 private:
  uint32_t pending_dither_ = 0;
  bool pending_smooth_ = false;
};

// Runs one step on `image`; on success `image` is the step's result. A step that had to
// adjust what was asked (a crop clipped at the edge) says so in `notes` when given. A step
// refused before the module is called (a size past the record's limits) returns
// IMG_E_BADOPT, and the session's failure text says why.
int32_t run_step(session& s, const step& st, img_record*& image,
                 std::vector<std::string>* notes = nullptr);

// Runs the steps in order; with `timed`, igtimer measures each step and its real and CPU
// time go to stderr. On failure `failed` is the index of the failing step.
// `notes`, when given, gathers a line for each step that had nothing to change (a --shade
// of an image that is not colour-mapped) or changed what was asked (a clipped crop).
int32_t run_steps(session& s, const std::vector<step>& steps, img_record*& image, bool timed,
                  size_t& failed, std::vector<std::string>* notes = nullptr);

// The widest image of `depth` bits per pixel whose rows fit the record (32767 bytes), and
// the line that says so ("RGB images are limited to 10922 pixels across: ...").
long widest(int depth);
std::string row_limit_text(int type, int depth);

// The option that asked for the step, as the person typed it ("--threshold").
const char* option_name(step_kind kind);

// The help lines of the step options.
const char* steps_help();

}  // namespace vyrimg
