/*
 * Turns the command-line options of the libvyrops steps into entries of the step list, and later
 * carries those entries out on an image. Parsing checks each option's words and numbers and stores
 * them in the generic fields of the step, while a modifier such as --interpolate changes an entry
 * already in the list, so it has to follow its step. What depends on the image or on a file's
 * contents, such as the size for --scale or the colormap for --remap, is worked out when the step
 * runs. A separate path handles 32-bit images for quantizing, dithering, --bw, --threshold and
 * shearing, and a note tells the user when transparent parts were put on a background.
 */
#include "steps_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry.h"
#include "image_io.h"
#include "named_colormap.h"
#include "vyrhost.h"
#include "vyrops.h"

namespace vyrimg {
namespace {


// Step fields of the libvyrops steps: i[0] kernel, interpolation, grey weights, colour
// count or blur radius; i[1] the dither method; d the angle; text the geometry or file.
enum : long { kDefaultKernel = VYROPS_LANCZOS3 };

// Pairs the session's operation vector with the host's tables, the form in which the vyrops calls
// here take their surroundings.
vyrops_env env_of(const session& s) { return vyrops_env{s.vector(), vyr_host_tables(s.host())}; }

// The fixed set of words a value may be; its position, or a usage error naming the option.
int pick(const std::string& opt, const std::string& v, std::initializer_list<const char*> words) {
  int k = 0;
  std::string all;
  for (const char* w : words) {
    if (v == w) return k;
    // The separator is left out while k is 0, so the list reads "bilinear|bicubic". By the time
    // the error is thrown the loop has passed every word, so the message shows the full choice.
    all += (k ? "|" : "") + std::string(w);
    k++;
  }
  throw usage_error(opt + ": \"" + v + "\" is not one of " + all);
}

// Red, green, blue, alpha. The initial value is opaque white, which serves both as the default
// background and as the alpha of colours written without one.
struct colour {
  uint8_t rgba[4] = {255, 255, 255, 255};
};

// Returns the digit's value, 0 to 15 in either case of letter, or -1 for any other character,
// which parse_colour uses to reject bad text.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A colour: a name, #RGB, #RRGGBB, #RRGGBBAA, or R,G,B[,A] of 0..255.
colour parse_colour(const std::string& text, const std::string& opt) {
  static const struct {
    const char* name;
    uint8_t rgba[4];
  } names[] = {{"white", {255, 255, 255, 255}}, {"black", {0, 0, 0, 255}},
               {"red", {255, 0, 0, 255}},       {"green", {0, 128, 0, 255}},
               {"lime", {0, 255, 0, 255}},      {"blue", {0, 0, 255, 255}},
               {"yellow", {255, 255, 0, 255}},  {"cyan", {0, 255, 255, 255}},
               {"magenta", {255, 0, 255, 255}}, {"grey", {128, 128, 128, 255}},
               {"gray", {128, 128, 128, 255}},  {"transparent", {0, 0, 0, 0}},
               {"none", {0, 0, 0, 0}}};
  colour c;
  // Names match exactly, in lower case; "White" falls through to the numeric forms and is refused
  // there.
  for (const auto& n : names)
    if (text == n.name) {
      std::memcpy(c.rgba, n.rgba, 4);
      return c;
    }
  const std::string bad = opt + ": \"" + text +
                          "\" is not a colour (a name such as white or transparent, #RRGGBB, "
                          "#RRGGBBAA, or R,G,B[,A] of 0..255)";
  if (!text.empty() && text[0] == '#') {
    const std::string h = text.substr(1);
    // All characters are checked before any is used, so the arithmetic below never sees the -1 of
    // hex_digit.
    for (char ch : h)
      if (hex_digit(ch) < 0) throw usage_error(bad);
    if (h.size() == 3) {
      // Multiplying by 17 doubles the digit: f gives 15 * 17 = 255 and 8 gives 136, the same as 88
      // in hex. Alpha stays 255.
      for (int k = 0; k < 3; ++k) c.rgba[k] = static_cast<uint8_t>(hex_digit(h[k]) * 17);
    } else if (h.size() == 6 || h.size() == 8) {
      // Six digits fill three bytes and leave alpha at 255; eight digits set alpha too. For "80"
      // the byte is 8 * 16 + 0 = 128.
      for (size_t k = 0; k < h.size() / 2; ++k)
        c.rgba[k] = static_cast<uint8_t>(hex_digit(h[2 * k]) * 16 + hex_digit(h[2 * k + 1]));
    } else {
      throw usage_error(bad);
    }
    return c;
  }
  const long commas = std::count(text.begin(), text.end(), ',');
  // Two commas mean R,G,B and three mean R,G,B,A. Empty text has none and is refused here.
  if (commas != 2 && commas != 3) throw usage_error(bad);
  std::vector<long> v;
  try {
    // The list parser's own error is replaced by the fuller message that names every accepted
    // form.
    v = parse_list(text, static_cast<size_t>(commas + 1), opt);
  } catch (const usage_error&) {
    throw usage_error(bad);
  }
  for (size_t k = 0; k < v.size(); ++k) {
    // The range is checked on the long value, because the cast to a byte would turn 256 into 0
    // without complaint.
    if (v[k] < 0 || v[k] > 255) throw usage_error(bad);
    c.rgba[k] = static_cast<uint8_t>(v[k]);
  }
  return c;
}

// No --background means opaque white. Other text has already passed parse_colour when the option
// was read, so parsing it again here is not expected to throw.
colour background_of(const step& st) {
  return st.background.empty() ? colour{} : parse_colour(st.background, "--background");
}

// Must include every kind that flattens() names, since ops_note tells the user that --background
// can follow those steps.
bool takes_background(step_kind k) {
  return k == step_kind::rotate_any || k == step_kind::grey || k == step_kind::dither ||
         k == step_kind::bw || k == step_kind::threshold;
}

// Searches backwards for the nearest step of one of the given kinds, skipping others: in "--scale
// 50% --blur 1 --filter-kernel box" the kernel goes to the scale. Returns null when there is none.
// The pointer refers into the vector, so it must not be kept across a push_back.
step* latest(std::vector<step>& steps, std::initializer_list<step_kind> kinds) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it)
    for (step_kind k : kinds)
      if (it->kind == k) return &*it;
  return nullptr;
}

// The colour steps of the module that cannot take alpha: they work on the image put on
// the background.
bool flattens(step_kind k) {
  return k == step_kind::dither || k == step_kind::bw || k == step_kind::threshold;
}

// Both type and depth must match; a null image counts as having no alpha.
bool has_alpha(const img_record* image) {
  return image && image->type == IMG_RGBA && image->depth == 32;
}

// Stops at the first pixel whose alpha is below 255, so a fully opaque image costs a complete
// scan.
bool any_not_opaque(const img_record* image) {
  if (!has_alpha(image) || !image->data) return false;
  for (int32_t y = 0; y < image->height; ++y) {
    // Rows are bytes_line apart, which need not equal width * 4. The product is taken in 64 bits
    // so that a large image does not overflow it.
    const uint8_t* row = image->data + int64_t{y} * image->bytes_line;
    for (int32_t x = 0; x < image->width; ++x)
      if (row[int64_t{x} * 4 + 3] != 255) return true;
  }
  return false;
}

}  // namespace

// Depends on the order of step_kind: scale is the first libvyrops kind and the rest follow it. A
// new kind for the module has to be placed before scale, or it would be sent down the wrong path.
bool is_ops_step(step_kind k) { return k >= step_kind::scale; }

// Returns false with the cursor unmoved when the word is not handled here, so the caller can try
// it elsewhere. A missing or bad value, or a modifier without its step, raises a usage error.
bool parse_ops_step(arg_cursor& args, std::vector<step>& steps) {
  const std::string opt = args.peek();
  // Consumes the option word and appends its step; the value, if any, is still to be read. The
  // reference is good until the next push_back.
  auto add = [&](step_kind k, const char* label) -> step& {
    args.take();
    steps.push_back(step{k, label});
    return steps.back();
  };
  if (opt == "--scale") {
    step& st = add(step_kind::scale, "scale");
    st.text = args.value(opt);
    // The result is dropped: this call is made for its syntax check, so that a bad geometry is
    // reported before any image is processed. The text is parsed again when the step runs.
    parse_size_geometry(st.text, opt);
    st.i[0] = kDefaultKernel;
  } else if (opt == "--filter-kernel") {
    args.take();
    const int k = pick(opt, args.value(opt), {"box", "linear", "cubic", "mitchell", "lanczos"});
    step* st = latest(steps, {step_kind::scale});
    if (!st) throw usage_error("--filter-kernel belongs to a --scale step before it");
    // The position in the word list is stored directly as the kernel number given to
    // vyrops_resample, so the order of the words must agree with the kernel constants.
    st->i[0] = k;
  } else if (opt == "--rotate-any") {
    step& st = add(step_kind::rotate_any, "rotate-any");
    st.d = parse_double(args.value(opt), opt);
    st.i[0] = VYROPS_INTERP_BICUBIC;
  } else if (opt == "--interpolate") {
    args.take();
    const int k = pick(opt, args.value(opt), {"bilinear", "bicubic"});
    step* st = latest(steps, {step_kind::rotate_any});
    if (!st) throw usage_error("--interpolate belongs to a --rotate-any step before it");
    st->i[0] = k == 0 ? VYROPS_INTERP_BILINEAR : VYROPS_INTERP_BICUBIC;
  } else if (opt == "--background") {
    args.take();
    const std::string v = args.value(opt);
    // Called to check the colour. The step keeps the text as typed, which ops_note later shows to
    // the user.
    parse_colour(v, opt);
    step* st = nullptr;
    for (auto it = steps.rbegin(); it != steps.rend() && !st; ++it)
      if (takes_background(it->kind)) st = &*it;
    if (!st)
      throw usage_error("--background belongs to a --rotate-any, --grey, --dither, --bw or "
                        "--threshold step before it");
    st->background = v;
  } else if (opt == "--grey" || opt == "--gray") {
    step& st = add(step_kind::grey, "grey");
    st.i[0] = 601;
    // The weights are optional, so the next word is taken only if it is exactly 601 or 709.
    // Anything else, such as a following option, stays on the cursor for the next parse.
    if (!args.done() && (args.peek() == "601" || args.peek() == "709"))
      st.i[0] = parse_int(args.take(), opt);
  } else if (opt == "--colors" || opt == "--colours") {
    step& st = add(step_kind::colors, "colors");
    st.i[0] = parse_int(args.value(opt), opt);
    if (st.i[0] < 2 || st.i[0] > 256)
      throw usage_error(opt + ": " + std::to_string(st.i[0]) + " is not a count of 2..256");
    st.i[1] = VYROPS_DITHER_FS;
  } else if (opt == "--dither-method") {
    args.take();
    const int k = pick(opt, args.value(opt), {"fs", "none"});
    // Whichever of the two kinds came last gets the method. A --remap with cube:, gray: or a
    // standard name has another kind and is passed over.
    step* st = latest(steps, {step_kind::colors, step_kind::remap_image});
    if (!st) throw usage_error("--dither-method belongs to a --colors or --remap FILE step before it");
    st->i[1] = k == 0 ? VYROPS_DITHER_FS : VYROPS_DITHER_NONE;
  } else if (opt == "--remap") {
    // A colormap named by cube:, gray: or a standard name is the module's own --remap;
    // anything else is a file.
    arg_cursor ahead = args;
    // Looks ahead on a copy of the cursor, so each return of false below leaves the real one still
    // at --remap.
    ahead.take();
    if (ahead.done()) return false;
    const std::string v = ahead.peek();
    if (v.compare(0, 5, "cube:") == 0 || v.compare(0, 5, "gray:") == 0 ||
        v.compare(0, 5, "grey:") == 0 || is_standard_colormap(v))
      return false;
    step& st = add(step_kind::remap_image, "remap");
    st.text = args.value(opt);
    st.i[1] = VYROPS_DITHER_NONE;
  } else if (opt == "--blur") {
    step& st = add(step_kind::blur, "blur");
    st.i[0] = parse_int(args.value(opt), opt);
    if (st.i[0] < 1 || st.i[0] > 3)
      throw usage_error("--blur: the radius " + std::to_string(st.i[0]) + " is not 1, 2 or 3");
  } else if (opt == "--sharpen") {
    add(step_kind::sharpen, "sharpen");
  } else if (opt == "--edge") {
    add(step_kind::edge, "edge");
  } else if (opt == "--emboss") {
    add(step_kind::emboss, "emboss");
  } else {
    return false;
  }
  return true;
}

// Makes the step's result in `out` and does not release `image`. Returns the operation's code, or
// IMG_E_BADARG for a kind that does not belong here.
int32_t run_ops_step(session& s, const step& st, img_record* image, img_record*& out) {
  const vyrops_env env = env_of(s);
  img_allocator* a = s.alloc();
  const colour bg = background_of(st);
  switch (st.kind) {
    case step_kind::scale: {
      const size_geometry g = parse_size_geometry(st.text, "--scale");
      long w = 0, h = 0;
      std::string why;
      // The size is resolved against the image as the steps before have left it: 50% after a step
      // that produced 640x480 means 320x240. A refusal is logged with its reason before any
      // operation is called.
      if (!resolve_size(g, image->width, image->height, w, h, why)) {
        const std::string line = "ERROR: " + st.text + ": " + why;
        s.on_log(VYR_LOG_ERROR, line.c_str());
        return IMG_E_BADOPT;
      }
      return vyrops_resample(&env, a, image, &out, static_cast<int32_t>(w),
                             static_cast<int32_t>(h), static_cast<int32_t>(st.i[0]));
    }
    case step_kind::rotate_any:
      return vyrops_rotate(&env, a, image, &out, st.d, static_cast<int32_t>(st.i[0]), bg.rgba);
    case step_kind::grey:
      return vyrops_grey(&env, a, image, &out, static_cast<int32_t>(st.i[0]), bg.rgba, nullptr);
    case step_kind::colors:
      return vyrops_colors(&env, a, image, &out, static_cast<int32_t>(st.i[0]),
                           static_cast<int32_t>(st.i[1]));
    case step_kind::remap_image: {
      std::vector<cmap_entry> cmap;
      // The file is read when the step runs, so one that cannot be read ends the run at this step
      // and not during parsing. The vector must live until vyrops_map_onto returns, which is given
      // a pointer to its entries.
      int32_t rc = colormap_of_file(s, st.text, cmap);
      if (rc != 0) return rc;
      return vyrops_map_onto(&env, a, image, &out, static_cast<int32_t>(cmap.size()), cmap.data(),
                             static_cast<int32_t>(st.i[1]));
    }
    case step_kind::blur:
      return vyrops_filter(&env, a, image, &out, VYROPS_BLUR, static_cast<int32_t>(st.i[0]));
    case step_kind::sharpen: return vyrops_filter(&env, a, image, &out, VYROPS_SHARPEN, 0);
    case step_kind::edge: return vyrops_filter(&env, a, image, &out, VYROPS_EDGE, 0);
    case step_kind::emboss: return vyrops_filter(&env, a, image, &out, VYROPS_EMBOSS, 0);
    default: return IMG_E_BADARG;
  }
}

// Returns false when the step needs no special care for alpha, leaving `rc` without a meaning for
// the caller. On true, `rc` holds the result, and on success one of two images is set: `out` is
// the finished step, while `flat` is the image without alpha on which the step itself has still to
// be run.
bool run_alpha_step(session& s, const step& st, img_record* image, img_record*& out,
                    img_record*& flat, int32_t& rc) {
  if (!has_alpha(image)) return false;
  const vyrops_env env = env_of(s);
  rc = 0;
  if (st.kind == step_kind::quant) {
    // Transparency is kept as a transparent index; an opaque image just loses its alpha.
    if (vyrops_transparent_pixels(image) > 0) {
      // The requested colour count is passed on, with no error diffusion, as for a plain
      // quantization.
      rc = vyrops_colors(&env, s.alloc(), image, &out, static_cast<int32_t>(st.i[0]),
                         VYROPS_DITHER_NONE);
      return true;
    }
    rc = s.op<ig32to24_fn>(IMG_SLOT_IG32TO24)(s.alloc(), image, &flat);
    return true;
  }
  if (st.kind == step_kind::shear) {
    // The shear makes 24-bit images: the colour and the alpha are sheared apart and joined.
    struct shear_args {
      session* s;
      const step* st;
    } args{&s, &st};
    // Captures nothing and gets the session and step through `user`. They sit in this function's
    // frame, so the callback may be used only during the vyrops_keep_alpha call.
    auto shear = [](void* user, img_record* rgb, img_record** result) -> int32_t {
      auto* a = static_cast<shear_args*>(user);
      struct {
        uint32_t flags;
        uint16_t rgb[3];
      } fill{};
      return a->s->op<igoshr_fn>(IMG_SLOT_IGOSHR)(a->s->alloc(), rgb,
                                                 reinterpret_cast<img_transparency*>(&fill),
                                                 result, a->st->i[0] == 1 ? 1 : 0, a->st->d, 0);
    };
    rc = vyrops_keep_alpha(&env, s.alloc(), image, &out, shear, &args);
    return true;
  }
  if (!flattens(st.kind)) return false;
  const colour bg = background_of(st);
  // Only the flattening happens here; the dither, --bw or --threshold remains to be done on
  // `flat`.
  rc = vyrops_flatten(&env, s.alloc(), image, &flat, bg.rgba);
  return true;
}

// Must be given the image as it was before the step, while it still has its alpha. Returns an
// empty string when there is nothing to tell: another kind of step, no alpha, or every pixel
// opaque.
std::string ops_note(const step& st, const img_record* image) {
  if (!flattens(st.kind) || !any_not_opaque(image)) return "";
  // "white" repeats the default held in `colour`, so the two have to change together, along with
  // the help text.
  const std::string where = st.background.empty() ? "white" : st.background;
  return std::string(option_name(st.kind)) + ": the image's transparent parts were put on " +
         where + " first (--background COLOUR after the step chooses another)";
}

// The spellings --gray and --colours are reported as --grey and --colors, since the step records
// its kind and not the alias.
const char* ops_option_name(step_kind kind) {
  switch (kind) {
    case step_kind::scale: return "--scale";
    case step_kind::rotate_any: return "--rotate-any";
    case step_kind::grey: return "--grey";
    case step_kind::colors: return "--colors";
    case step_kind::remap_image: return "--remap";
    case step_kind::blur: return "--blur";
    case step_kind::sharpen: return "--sharpen";
    case step_kind::edge: return "--edge";
    case step_kind::emboss: return "--emboss";
    default: return "a step";
  }
}

// The defaults named in this text (Lanczos, bicubic, white, fs) are set in parse_ops_step and
// `colour`, and have to be kept in step with them by hand.
const char* ops_steps_help() {
  return "  --scale GEOMETRY       resample: 50%, 320x (width), x200 (height), 320x200 (fit\n"
         "                         inside), 320x200! (exactly); Lanczos unless\n"
         "    --filter-kernel lanczos|mitchell|cubic|linear|box   the kernel of the latest --scale\n"
         "  --rotate-any DEG       rotate clockwise by any angle, the canvas grown to hold it\n"
         "                         (right angles as --rotate); bicubic unless\n"
         "    --interpolate bilinear|bicubic   for the latest --rotate-any\n"
         "    --background COLOUR      the corners of the latest --rotate-any; for --grey,\n"
         "                             --dither, --bw, --threshold what transparent parts are\n"
         "                             put on (default white): a name, #RRGGBB[AA], R,G,B[,A]\n"
         "  --grey [601|709]       grey levels by luminance (Rec. 601 or 709 weights) on a\n"
         "                         256-entry grey colormap\n"
         "  --colors N             N colours (2..256) chosen by the quantizer, then error\n"
         "                         diffusion onto them (or see --dither-method)\n"
         "  --remap FILE           map onto the colormap of the image FILE, or of a colormap\n"
         "                         text file (RRRR GGGG BBBB lines); nearest colour, or\n"
         "    --dither-method fs|none  error diffusion for --colors (default fs) or --remap\n"
         "  --blur R               binomial blur of radius 1, 2 or 3\n"
         "  --sharpen, --edge, --emboss   3x3 sharpening, Laplacian edges, emboss\n"
         "  Transparency: --quant, --colors and --remap FILE keep transparent pixels as a\n"
         "  transparent colormap entry; --dither, --bw and --threshold put them on the\n"
         "  background first and say so; the geometric steps keep alpha.\n";
}

}  // namespace vyrimg
