/*
 * Parses the image-changing options into a list of steps and runs them in order on one image.
 * step_parser::parse turns an option into a step or into a flag on one, and finish, called once
 * the words are used up, refuses leftover flags. run_steps then passes the image through run_step,
 * where a new picture replaces the old one, which is freed. Sizes are checked before the module is
 * called, so that a refusal can name its limit. parse_ops_step, run_alpha_step and run_ops_step
 * supply further steps and the handling of transparency.
 */
#include "steps.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "named_colormap.h"
#include "steps_ops.h"
#include "vyrops.h"
#include "vyrimgu/result.h"

namespace vyrimg {
namespace {

// The three modes exclude one another, so a new --lut clears this whole mask before setting its
// bit.
constexpr uint32_t kDitherLutModes = 0x80 | 0x100 | 0x200;
constexpr uint32_t kDitherKeepCmap = 0x400;
constexpr uint32_t kDitherBw = 0x10;
constexpr uint32_t kResizeSmooth = 4;

// A colormap of --dither or --remap: cube:R,G,B, gray:N, a standard colormap name (any
// case), or (where `files`) a file: a colormap text file or an image with a colormap.
cmap_choice parse_cmap(const std::string& text, const std::string& opt, bool files) {
  // The prefixes are tested first and a standard name before a file, so a file called cube:1 or
  // DEFAULT has to be given with a directory part. With gray:16, cube stays false, name and file
  // stay empty and n[0] is 16, which sends make_cmap to iggraycmap.
  cmap_choice c;
  if (text.compare(0, 5, "cube:") == 0) {
    c.cube = true;
    std::vector<long> v = parse_list(text.substr(5), 3, opt);
    for (int k = 0; k < 3; k++) c.n[k] = v[k];
  } else if (text.compare(0, 5, "gray:") == 0 || text.compare(0, 5, "grey:") == 0) {
    c.n[0] = parse_int(text.substr(5), opt);
  } else if (is_standard_colormap(text)) {
    // NONE is in the standard table but brings no colours; named_colormap uses it to release the
    // display's.
    if (strcasecmp(text.c_str(), "NONE") == 0)
      throw usage_error(opt + ": NONE is the standard name of no colormap; name one with colours");
    c.name = text;
  } else if (files && !text.empty()) {
    c.file = text;
  } else {
    throw usage_error(opt + ": \"" + text + "\" is not cube:R,G,B, gray:N, a standard colormap "
                      "or a file");
  }
  return c;
}

// The one word of a fixed set that follows `opt`; its position in `words` is returned.
int choice(arg_cursor& args, const std::string& opt, std::initializer_list<const char*> words) {
  // Matching is exact, case included. Callers use the returned position as an index or a
  // direction, so the order of `words` is part of their meaning.
  std::string v = args.value(opt);
  int k = 0;
  std::string all;
  for (const char* w : words) {
    if (v == w) return k;
    all += (k ? "|" : "") + std::string(w);
    k++;
  }
  throw usage_error(opt + ": \"" + v + "\" is not one of " + all);
}

// Holds entries of two origins. With `named` filled, `entries` points into that vector; with
// `named` empty it is a block from the module that drop_cmap must free. A copy of the struct would
// still point into the first one's vector, so it is passed by reference.
struct colormap {
  cmap_entry* entries = nullptr;
  int32_t count = 0;
  std::vector<cmap_entry> named;  // a standard or file colormap, which `entries` points into
};

// Fills `out` from the parsed choice, trying a name or file before cube or grey. When a name or
// file fails, `entries` is still null, so the caller may call drop_cmap whatever the result.
int32_t make_cmap(session& s, const cmap_choice& choice, colormap& out) {
  if (!choice.name.empty() || !choice.file.empty()) {
    const int32_t rc = named_colormap(s, choice.name.empty() ? choice.file : choice.name, out.named);
    if (rc != 0) return rc;
    if (out.named.empty()) {
      // $VARIZAZ_TEST2 fills from the task's palette, which holds nothing here.
      s.set_reason("the standard colormap " + choice.name + " has no colours on this display");
      return IMG_E_BADCMAP;
    }
    out.entries = out.named.data();
    out.count = static_cast<int32_t>(out.named.size());
    return 0;
  }
  if (choice.cube)
    return s.op<igcubecmap_fn>(IMG_SLOT_IGCUBECMAP)(s.alloc(), &out.entries, &out.count,
                                                    static_cast<int32_t>(choice.n[0]),
                                                    static_cast<int32_t>(choice.n[1]),
                                                    static_cast<int32_t>(choice.n[2]));
  return s.op<iggraycmap_fn>(IMG_SLOT_IGGRAYCMAP)(s.alloc(), &out.entries, &out.count,
                                                  static_cast<int32_t>(choice.n[0]));
}

void drop_cmap(session& s, colormap& c) {
  // An empty `named` marks a module block; the vector's storage must not go to the allocator, as
  // the vector releases it itself.
  if (c.entries && c.named.empty())
    s.free_block(c.entries, c.count * static_cast<int32_t>(sizeof(cmap_entry)));
  c.entries = nullptr;
}

// igoshr's fill colour descriptor: a flags word, then an index or three intensities.
struct shear_fill {
  // run_step passes this struct to igoshr by cast, so the order and width of the fields are a
  // fixed layout.
  uint32_t flags;
  uint16_t rgb[3];
};

}  // namespace

// Handles one option with its values and returns true, or returns false when the option is not a
// step. Bad values throw usage_error. The modifiers --lut, --keep-cmap and --smooth change the
// latest matching step, or wait in a pending member for the next one.
bool step_parser::parse(arg_cursor& args, std::vector<step>& steps) {
  const std::string opt = args.peek();
  // The reference returned lasts until the next push_back, as the vector may move its steps.
  auto add = [&](step_kind k, const char* label) -> step& {
    args.take();
    steps.push_back(step{k, label});
    return steps.back();
  };
  // Searches the whole list from the end, so in --dither gray:4 --invert --lut 0x80 the mode still
  // reaches the dither.
  auto latest = [&](step_kind k) -> step* {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
      if (it->kind == k) return &*it;
    return nullptr;
  };

  if (parse_ops_step(args, steps)) {
    return true;
  } else if (opt == "--quant") {
    step& st = add(step_kind::quant, "quant");
    st.i[0] = parse_int(args.value(opt), opt);
  } else if (opt == "--dither") {
    step& st = add(step_kind::dither, "dither");
    st.cmap = parse_cmap(args.value(opt), opt, true);
    // Takes up modifiers given ahead of the first --dither and clears them, so a second --dither
    // does not inherit them.
    st.flags = pending_dither_;
    pending_dither_ = 0;
  } else if (opt == "--lut" || opt == "--keep-cmap") {
    args.take();
    uint32_t f = kDitherKeepCmap;
    if (opt == "--lut") {
      // Exactly the three mode words (any case of the x); no other spelling of a number.
      std::string v = args.value(opt);
      std::string low = v;
      for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (low == "0x80") f = 0x80;
      else if (low == "0x100") f = 0x100;
      else if (low == "0x200") f = 0x200;
      else throw usage_error("--lut: \"" + v + "\" is not 0x80, 0x100 or 0x200");
    }
    if (step* st = latest(step_kind::dither)) {
      // A later mode replaces the earlier one and --keep-cmap survives: 0x480 with --lut 0x200
      // becomes 0x400, then 0x600.
      if (f != kDitherKeepCmap) st->flags &= ~kDitherLutModes;
      st->flags |= f;
    } else {
      if (f != kDitherKeepCmap) pending_dither_ &= ~kDitherLutModes;
      pending_dither_ |= f;
    }
  } else if (opt == "--bw") {
    step& st = add(step_kind::bw, "bw");
    st.flags = kDitherBw;
    if (!args.done()) {
      // The word after --bw is optional, so it is looked at first and taken just when it is one of
      // the three; in --bw out.pbm the name stays for the caller. A file called dark needs a
      // directory part here.
      const std::string& v = args.peek();
      if (v == "dark") st.flags |= 0x800;
      else if (v == "low") st.flags |= 0x1000;
      else if (v == "mid") st.flags |= 0x2000;
      if (st.flags != kDitherBw) args.take();
    }
  } else if (opt == "--remap") {
    step& st = add(step_kind::remap, "remap");
    st.cmap = parse_cmap(args.value(opt), opt, false);
  } else if (opt == "--resize") {
    step& st = add(step_kind::resize, "resize");
    st.size = parse_size_geometry(args.value(opt), opt);
    if (pending_smooth_) st.flags |= kResizeSmooth;
    pending_smooth_ = false;
  } else if (opt == "--smooth") {
    args.take();
    if (step* st = latest(step_kind::resize)) st->flags |= kResizeSmooth;
    else pending_smooth_ = true;
  } else if (opt == "--rotate") {
    step& st = add(step_kind::rotate, "rotate");
    const std::string v = args.value(opt);
    const long angle = parse_int(v, opt);
    // Any whole number of quarter turns, either way round: -90 is 270, 450 is 90.
    if (angle % 90 != 0)
      throw usage_error("--rotate: " + v + " is not a right angle; give 90, 180 or 270 "
                        "(or -90, 360, 450 and so on)");
    // The % of C++ keeps the sign, hence the added turn: -450 % 360 is -90, plus 360 is 270, and
    // 270 % 360 is 270.
    st.i[0] = ((angle % 360) + 360) % 360;
  } else if (opt == "--shear") {
    args.take();
    int dir = choice(args, opt, {"h", "v"});
    double factor = parse_double(args.value(opt), opt);
    steps.push_back(step{step_kind::shear, "shear"});
    steps.back().i[0] = dir;
    steps.back().d = factor;
  } else if (opt == "--gamma") {
    step& st = add(step_kind::gamma, "gamma");
    st.d = parse_double(args.value(opt), opt);
  } else if (opt == "--type") {
    args.take();
    int t = choice(args, opt, {"gray", "cmap", "rgba", "grey"});
    static const char* names[] = {"GRAY", "CMAP", "RGBA", "GRAY"};
    steps.push_back(step{step_kind::type, "convert"});
    steps.back().text = std::string("TYPE=") + names[t];
  } else if (opt == "--threshold") {
    step& st = add(step_kind::threshold, "bilevel");
    std::string v = args.value(opt);
    // -1 stands for the mean luminance in the value handed to igbilevel.
    st.i[0] = v == "mean" ? -1 : parse_int(v, opt);
  } else if (opt == "--crop") {
    step& st = add(step_kind::crop, "crop");
    // Kept as asked; the image's size is known when the step runs, and run_step clips the
    // rectangle then.
    st.crop = parse_crop_geometry(args.value(opt), opt);
  } else if (opt == "--filter") {
    step& st = add(step_kind::filter, "filter");
    st.text = args.value(opt);
  } else if (opt == "--flip") {
    args.take();
    int dir = choice(args, opt, {"h", "v"});
    steps.push_back(step{step_kind::flip, "flip"});
    steps.back().i[0] = dir;
  } else if (opt == "--tile") {
    step& st = add(step_kind::tile, "tile");
    parse_size(args.value(opt), opt, st.i[0], st.i[1]);
  } else if (opt == "--invert") {
    add(step_kind::invert, "invert");
  } else if (opt == "--shade") {
    args.take();
    int how = choice(args, opt, {"grey", "stipple"});
    steps.push_back(step{step_kind::shade, "shade"});
    steps.back().flags = how == 0 ? 2 : 1;
  } else if (opt == "--to24") {
    add(step_kind::to24, "32to24");
  } else {
    return false;
  }
  return true;
}

// To be called after the last parse. A modifier may stand before its step, so one still pending
// has found none. The --keep-cmap rule waits for the same reason: --keep-cmap --lut 0x80 is as
// valid as the other order.
void step_parser::finish(const std::vector<step>& steps) const {
  if (pending_dither_) throw usage_error("--lut and --keep-cmap belong to a --dither step");
  if (pending_smooth_) throw usage_error("--smooth belongs to a --resize step");
  for (const step& st : steps)
    if (st.kind == step_kind::dither && (st.flags & kDitherKeepCmap) &&
        !(st.flags & kDitherLutModes))
      throw usage_error("--keep-cmap needs one of the table-driven modes (--lut)");
}

namespace {

// The step's output replaces the image when the step succeeded.
int32_t take_output(session& s, int32_t rc, img_record*& image, img_record* out) {
  if (rc != 0) {
    // The output protocol leaves the caller's pointer null on failure; be safe anyway.
    if (out && out != image) s.free_image(out);
    return rc;
  }
  // `out` may be null or the image itself, as after an in-place shade; freeing `image` then would
  // destroy the result.
  if (out && out != image) {
    s.free_image(image);
    image = out;
  }
  return 0;
}

int32_t run_step_sized(session& s, const step& st, img_record*& image, long w, long h) {
  img_record* out = nullptr;
  const int32_t rc = s.op<igresize_fn>(IMG_SLOT_IGRESIZE)(
      s.alloc(), image, &out, static_cast<int32_t>(w), static_cast<int32_t>(h), st.flags);
  return take_output(s, rc, image, out);
}

}  // namespace

// The widest row in pixels that fits 32767 bytes at this depth, capped at kMaxSide. For 24 bits
// 262136 / 24 is 10922, for 32 bits 8191; shallow depths reach the cap. A depth of zero would
// break the division, so zero or less gets the cap.
long widest(int depth) {
  if (depth <= 0) return kMaxSide;
  const long w = 32767L * 8 / depth;
  return w < kMaxSide ? w : kMaxSide;
}

std::string row_limit_text(int type, int depth) {
  std::string kind;
  if (type == 1 && depth == 24) kind = "RGB";
  else if (type == 1 && depth == 32) kind = "RGBA (32-bit)";
  else if (type == 0) kind = std::to_string(depth) + "-bit colour-mapped";
  else kind = std::to_string(depth) + "-bit";
  return kind + " images are limited to " + std::to_string(widest(depth)) +
         " pixels across: rows hold at most 32767 bytes";
}

namespace {

// An output of w x h at the image's depth fits the record, or the session's failure text
// says which limit it passes.
bool fits(session& s, const img_record* image, long w, long h) {
  // Uses the depth of the input, so it suits steps that keep the depth. A side equal to its limit
  // passes.
  if (w > widest(image->depth)) {
    s.set_reason(std::to_string(w) + "x" + std::to_string(h) + " is too wide: " +
                 row_limit_text(image->type, image->depth));
    return false;
  }
  if (h > kMaxSide) {
    s.set_reason(std::to_string(w) + "x" + std::to_string(h) +
                 " is too tall: images are limited to 32767 rows");
    return false;
  }
  return true;
}

}  // namespace

// Runs one step and replaces `image` on success. The early branches check sizes and clip, then
// run_alpha_step may take the step over, and otherwise the switch calls the operation on `in`.
// `notes` may be null, in which case a clipped crop goes unmentioned.
int32_t run_step(session& s, const step& st, img_record*& image, std::vector<std::string>* notes) {
  // Clears the reason of an earlier step, which failure_text would otherwise repeat for this one.
  s.fresh();
  img_allocator* a = s.alloc();
  img_record* out = nullptr;
  int32_t rc = 0;
  auto i32 = [&](int k) { return static_cast<int32_t>(st.i[k]); };
  // The sizes a step asks for are checked against the record's limits first, so that the
  // refusal can say which limit it is.
  if (image && st.kind == step_kind::resize) {
    long w = 0, h = 0;
    std::string why;
    if (!resolve_size(st.size, image->width, image->height, w, h, why)) {
      s.set_reason(why);
      return IMG_E_BADOPT;
    }
    if (!fits(s, image, w, h)) return IMG_E_BADOPT;
    return run_step_sized(s, st, image, w, h);
  }
  if (image && st.kind == step_kind::tile && !fits(s, image, st.i[0], st.i[1])) return IMG_E_BADOPT;
  if (image && st.kind == step_kind::rotate) {
    if (st.i[0] == 0) return 0;  // a whole number of turns leaves the image as it is
    // A quarter turn swaps the sides, so the height is checked as a width: a 24-bit image of
    // 100x12000 is refused, as 12000 is more than 10922. Half a turn keeps the sides and needs no
    // check.
    if (st.i[0] != 180 && !fits(s, image, image->height, image->width)) return IMG_E_BADOPT;
  }
  if (image && st.kind == step_kind::crop) {
    // Clipping changes this copy, while st.crop keeps the rectangle as asked for the messages.
    crop_geometry c = st.crop;
    bool clipped = false;
    if (!clip_crop(c, image->width, image->height, clipped)) {
      s.set_reason("the rectangle " + crop_text(st.crop) + " lies outside the " +
                   std::to_string(image->width) + "x" + std::to_string(image->height) + " image");
      return IMG_E_BADOPT;
    }
    if (clipped && notes)
      notes->push_back("--crop " + crop_text(st.crop) + " reaches past the edge of the " +
                       std::to_string(image->width) + "x" + std::to_string(image->height) +
                       " image; cropped to " + crop_text(c));
    rc = s.op<igcrop_fn>(IMG_SLOT_IGCROP)(a, image, &out, static_cast<int32_t>(c.xlo),
                                          static_cast<int32_t>(c.ylo), static_cast<int32_t>(c.xhi),
                                          static_cast<int32_t>(c.yhi), 0);
    return take_output(s, rc, image, out);
  }
  // Alpha: the step keeps the transparency itself, or the described operation works on a
  // copy put on the background.
  img_record* flat = nullptr;
  // Three outcomes: handled with `flat` null, so `out` is the result; `flat` set, so the switch
  // works on that copy; or neither, so it works on `image`. In the first case `image` is freed
  // without comparing it to `out`, so `out` must be a separate picture.
  if (run_alpha_step(s, st, image, out, flat, rc) && !flat) {
    if (rc != 0) return rc;
    s.free_image(image);
    image = out;
    return 0;
  }
  img_record* in = flat ? flat : image;
  switch (st.kind) {
    case step_kind::quant:
      rc = s.op<igquant_fn>(IMG_SLOT_IGQUANT)(a, in, &out, i32(0));
      break;
    case step_kind::dither:
    case step_kind::remap: {
      colormap c;
      rc = make_cmap(s, st.cmap, c);
      if (rc == 0 && st.kind == step_kind::dither)
        rc = s.op<igdither_fn>(IMG_SLOT_IGDITHER)(a, in, &out, c.count, c.entries, st.flags);
      else if (rc == 0)
        rc = s.op<igremap_fn>(IMG_SLOT_IGREMAP)(a, in, &out, c.count, c.entries, 0);
      drop_cmap(s, c);
      break;
    }
    case step_kind::bw:
      rc = s.op<igdither_fn>(IMG_SLOT_IGDITHER)(a, in, &out, 0, nullptr, st.flags);
      break;
    case step_kind::resize:
      rc = s.op<igresize_fn>(IMG_SLOT_IGRESIZE)(a, in, &out, i32(0), i32(1), st.flags);
      break;
    case step_kind::rotate:
      rc = s.op<igrot90_fn>(IMG_SLOT_IGROT90)(a, in, &out, i32(0), 0);
      break;
    case step_kind::shear: {
      shear_fill fill{};
      rc = s.op<igoshr_fn>(IMG_SLOT_IGOSHR)(a, in, reinterpret_cast<img_transparency*>(&fill),
                                            &out, st.i[0] == 1 ? 1 : 0, st.d, 0);
      break;
    }
    case step_kind::gamma:
      rc = s.op<iggamma_fn>(IMG_SLOT_IGGAMMA)(a, in, &out, st.d);
      break;
    case step_kind::type: {
      std::vector<char> text(st.text.begin(), st.text.end());
      text.push_back('\0');
      rc = s.op<igconvert_fn>(IMG_SLOT_IGCONVERT)(a, in, &out, text.data(), -1);
      break;
    }
    case step_kind::threshold:
      rc = s.op<igbilevel_fn>(IMG_SLOT_IGBILEVEL)(a, in, &out, i32(0), 0);
      break;
    case step_kind::crop:
      rc = s.op<igcrop_fn>(IMG_SLOT_IGCROP)(a, in, &out, static_cast<int32_t>(st.crop.xlo),
                                            static_cast<int32_t>(st.crop.ylo),
                                            static_cast<int32_t>(st.crop.xhi),
                                            static_cast<int32_t>(st.crop.yhi), 0);
      break;
    case step_kind::filter:
      rc = s.op<igfilter_fn>(IMG_SLOT_IGFILTER)(a, in, &out, st.text.c_str());
      break;
    case step_kind::flip:
      // The command's own picture is mirrored where it lies when its layout allows; the
      // pixels are igflip's either way.
      if (!flat) {
        // 1 means the picture was flipped where it lies and 0 that it was not, which leads on to
        // igflip; other values are errors. It works on `image`, so it is skipped when `flat`
        // stands in for it.
        rc = vyrops_flip_in_place(a, image, i32(0));
        if (rc == 1) return 0;
        if (rc != 0) return rc;
      }
      rc = s.op<igflip_fn>(IMG_SLOT_IGFLIP)(a, in, &out, i32(0), 0);
      break;
    case step_kind::tile:
      rc = s.op<igtile_fn>(IMG_SLOT_IGTILE)(a, in, &out, i32(0), i32(1), 0);
      break;
    case step_kind::invert:
      rc = s.op<iginvert_fn>(IMG_SLOT_IGINVERT)(a, in, &out, 0);
      break;
    case step_kind::shade:
      // Greying and stippling work only in place: the output is the image itself.
      out = image;
      rc = s.op<igshade_fn>(IMG_SLOT_IGSHADE)(a, in, &out, st.flags);
      break;
    case step_kind::to24:
      rc = s.op<ig32to24_fn>(IMG_SLOT_IG32TO24)(a, in, &out);
      break;
    default:
      rc = run_ops_step(s, st, image, out);
      break;
  }
  // Freed on success and failure alike, before take_output, which knows nothing of it.
  if (flat) s.free_image(flat);
  return take_output(s, rc, image, out);
}

namespace {

// "NOTE: The quant VYRZIMG 0x... command used:" / "      Real time     :  0.001 seconds":
// the value after the colon of the line that begins with `label`.
std::string timer_value(const std::vector<std::string>& lines, const char* label) {
  // The colon is looked for from the label on, which skips the one in NOTE:. The sample line above
  // yields 0.001 seconds, and without a matching line the answer is a question mark.
  for (const std::string& line : lines) {
    const size_t at = line.find(label);
    if (at == std::string::npos) continue;
    const size_t colon = line.find(':', at);
    if (colon == std::string::npos) continue;
    const size_t v = line.find_first_not_of(' ', colon + 1);
    return v == std::string::npos ? std::string() : line.substr(v);
  }
  return "?";
}

}  // namespace

// Stops at the first failing step and puts its index in `failed`, which is not written on success.
// After a failure take_output has left `image` as the earlier steps made it. An empty list returns
// 0 and leaves the image alone.
int32_t run_steps(session& s, const std::vector<step>& steps, img_record*& image, bool timed,
                  size_t& failed, std::vector<std::string>* notes) {
  igtimer_fn timer = s.op<igtimer_fn>(IMG_SLOT_IGTIMER);
  for (size_t k = 0; k < steps.size(); k++) {
    // Shading leaves an image that is not colour-mapped as it is, and says nothing.
    if (notes && image) {
      // Asked before the step runs, since the note depends on the image as the earlier steps left
      // it.
      std::string note = ops_note(steps[k], image);
      if (!note.empty()) notes->push_back(note);
    }
    if (notes && steps[k].kind == step_kind::shade && image && image->type != 0)
      notes->push_back("--shade changes only colour-mapped images; this one is not (put --quant "
                       "or --type cmap before it)");
    const char* option = option_name(steps[k].kind);
    // While this is set, log lines name the option, say --quant, instead of igquant, unless the
    // session is in debug mode. It is cleared below before the failure return too.
    s.set_step(option);
    if (timed) timer(s.task(), nullptr);
    int32_t rc = run_step(s, steps[k], image, notes);
    if (timed) {
      // The timer speaks through the log; its figures are said in the command line's words.
      s.hold(true);
      // The mark comes before the timer speaks. It stays valid because on_log does not trim a held
      // log, which it otherwise cuts by 500 lines once past 1000.
      const size_t mark = s.log_size();
      timer(s.task(), steps[k].label.c_str());
      std::vector<std::string> lines = s.take_log_from(mark);
      s.hold(false);
      // Said for a failed step too, as the result is looked at afterwards.
      s.tell(std::string("vyrimg: ") + option + ": real " + timer_value(lines, "Real time") +
             ", CPU " + timer_value(lines, "CPU time"));
    }
    s.set_step("");
    if (rc != 0) {
      failed = k;
      return rc;
    }
  }
  return 0;
}

// The user's word for a step, which can differ from its label: the --threshold step is labelled
// bilevel. Kinds not listed go to ops_option_name, so a new kind handled in this switch needs its
// own case.
const char* option_name(step_kind kind) {
  switch (kind) {
    case step_kind::quant: return "--quant";
    case step_kind::dither: return "--dither";
    case step_kind::bw: return "--bw";
    case step_kind::remap: return "--remap";
    case step_kind::resize: return "--resize";
    case step_kind::rotate: return "--rotate";
    case step_kind::shear: return "--shear";
    case step_kind::gamma: return "--gamma";
    case step_kind::type: return "--type";
    case step_kind::threshold: return "--threshold";
    case step_kind::crop: return "--crop";
    case step_kind::filter: return "--filter";
    case step_kind::flip: return "--flip";
    case step_kind::tile: return "--tile";
    case step_kind::invert: return "--invert";
    case step_kind::shade: return "--shade";
    case step_kind::to24: return "--to24";
    default: return ops_option_name(kind);
  }
  return "a step";
}

const char* steps_help() {
  // Built once and static, so the pointer returned stays valid after the call.
  static const std::string text = std::string(
      "Steps (applied in the order given):\n"
      "  --quant N              reduce to N colours (2..256), new colormap (igquant)\n"
      "  --dither CMAP          dither onto CMAP (igdither): cube:R,G,B, gray:N, a standard\n"
      "                         colormap (DEFAULT, COLORMIX_CGA, ...: vyrimg colormap --list;\n"
      "                         any case) or a FILE: a colormap text file or an image with a\n"
      "                         colormap. A standard name wins: write ./DEFAULT for a file.\n"
      "    --lut 0x80|0x100|0x200   table-driven error diffusion for the latest --dither\n"
      "    --keep-cmap              with --lut: keep the image's own colormap when it fits\n"
      "  --bw [dark|low|mid]    dither to black and white (igdither); dark: luminance at\n"
      "                         80%, low: low contrast, mid: mid contrast\n"
      "  --remap CMAP           map onto CMAP by nearest colour, no dithering (igremap): cube:,\n"
      "                         gray: or a standard colormap as for --dither\n"
      "  --resize SIZE          resize (igresize): WxH fits inside the box keeping the\n"
      "                         aspect, WxH! exactly, W or Wx and xH keep the aspect, P% scales\n"
      "    --smooth                 bilinear smoothing for the latest --resize\n"
      "  --rotate 90|180|270    rotate clockwise by right angles; -90, 450... too (igrot90)\n"
      "  --shear h|v FACTOR     shear by FACTOR pixels per row (igoshr)\n"
      "  --gamma G              gamma correction (iggamma)\n"
      "  --type gray|cmap|rgba  convert the image type (igconvert); gray is 1-bit black and\n"
      "                         white (for grey levels see --grey)\n"
      "  --threshold T|mean     black and white by luminance above T: 1..255, 0 for 126, or the\n"
      "                         mean luminance (igbilevel)\n"
      "  --crop WxH+X+Y         keep a rectangle; or X1,Y1,X2,Y2, corners in any order; one\n"
      "                         reaching past the edge is clipped, with a note (igcrop)\n"
      "  --filter \"TEXT\"        convolution by blank-separated whole numbers: size 3, 5 or\n"
      "                         7, the size*size coefficients, then if wanted the divisor,\n"
      "                         bias, absolute value 0|1 and channel code (igfilter);\n"
      "                         identity: --filter \"3 0 0 0 0 1 0 0 0 0\"\n"
      "  --flip h|v             mirror left-right (h) or top-bottom (v) (igflip)\n"
      "  --tile WxH             repeat the image to WxH (igtile)\n"
      "  --invert               negative (iginvert)\n"
      "  --shade grey|stipple   greyed or stippled look of a colour-mapped image (igshade)\n"
      "  --to24                 32-bit pixels to 24-bit (ig32to24)\n") +
      ops_steps_help();
  return text.c_str();
}

}  // namespace vyrimg
