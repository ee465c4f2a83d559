// The steps vyrimg takes from libvyrops: resampling by a kernel (--scale), rotation by any
// angle, grey by luminance, dithered colour reduction, a colormap taken from an image,
// named filters; and how the described colour steps meet an image with alpha (its
// transparency kept, or the image put on a background with a note).
#pragma once
#include <string>
#include <vector>

#include "args.h"
#include "session.h"
#include "steps.h"

namespace vyrimg {

// Parses a step option of libvyrops at the cursor (with its modifiers --filter-kernel,
// --interpolate, --dither-method and --background, which belong to the latest step that
// takes them); false, consuming nothing, when the word is none.
bool parse_ops_step(arg_cursor& args, std::vector<step>& steps);

// True for the kinds parse_ops_step makes.
bool is_ops_step(step_kind kind);

// Runs a step of libvyrops; `out` gets the result.
int32_t run_ops_step(session& s, const step& st, img_record* image, img_record*& out);

// For --quant, --dither, --bw, --threshold and --shear on an image with alpha: true when the step
// was taken here (rc and `out` set: the transparency kept), or when `flat` is the image
// without alpha (put on the background) for the described operation to work on, the step
// still to run. False: nothing to do.
bool run_alpha_step(session& s, const step& st, img_record* image, img_record*& out,
                    img_record*& flat, int32_t& rc);

// A note for a step about to run on `image` (its transparent parts put on a background), or "".
std::string ops_note(const step& st, const img_record* image);

const char* ops_option_name(step_kind kind);
const char* ops_steps_help();

}  // namespace vyrimg
