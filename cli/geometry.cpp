/*
 * Turns size and crop texts into numbers, then fits them to an image. A size goes through
 * parse_size_geometry and, once the source's size is known, resolve_size; a crop goes through
 * parse_crop_geometry, then clip_crop, and crop_text writes it back for messages. Syntax errors
 * throw usage_error, while a rectangle or size that does not suit the image is told by a false
 * return.
 */
#include "geometry.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>
#include <algorithm>

#include "args.h"

namespace vyrimg {
namespace {

// A whole number of decimal digits only (no sign, no base prefix), or -1 when `text` is not.
long digits(const std::string& text) {
  // Nine digits at most, so the value (up to 999999999) fits a 32-bit long and strtol cannot
  // overflow.
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  return std::strtol(text.c_str(), nullptr, 10);
}

[[noreturn]] void bad(const std::string& what, const std::string& text, const char* forms) {
  throw usage_error(what + ": \"" + text + "\" is not " + forms);
}

constexpr const char kSizeForms[] = "a size: WxH (fit inside), WxH! (exactly), Wx, xH, or P%";
constexpr const char kCropForms[] = "a rectangle: WxH+X+Y or X1,Y1,X2,Y2";

void side_in_range(long v, const std::string& what, const std::string& text) {
  if (v < 1 || v > kMaxSide)
    throw usage_error(what + ": \"" + text + "\": sizes are 1 to " + std::to_string(kMaxSide));
}

long scaled(long side, double factor) {
  // Rounds halves up: 333 at 50% is 166.5, so 167. The cap keeps the cast to long in range;
  // resolve_size refuses such a size afterwards.
  double v = std::floor(static_cast<double>(side) * factor + 0.5);
  return v < 1 ? 1 : v > 1e9 ? 1000000000L : static_cast<long>(v);
}

}  // namespace

size_geometry parse_size_geometry(const std::string& text, const std::string& what) {
  size_geometry g;
  std::string t = text;
  if (!t.empty() && t.back() == '%') {
    t.pop_back();
    const char* s = t.c_str();
    char* end = nullptr;
    errno = 0;
    double p = std::strtod(s, &end);
    // The first character must be a digit because strtod alone would take leading blanks, a sign
    // or inf.
    if (t.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(p) || !(t[0] >= '0' && t[0] <= '9'))
      bad(what, text, kSizeForms);
    if (p <= 0 || p > 100.0 * kMaxSide)
      throw usage_error(what + ": \"" + text + "\": a percentage above 0 is needed");
    g.percent = p;
    return g;
  }
  if (!t.empty() && t.back() == '!') {
    g.exact = true;
    t.pop_back();
  }
  const size_t x = t.find_first_of("xX");
  std::string ws = x == std::string::npos ? t : t.substr(0, x);
  std::string hs = x == std::string::npos ? std::string() : t.substr(x + 1);
  // -1 for a side that follows from the other, as the resize operation writes it.
  if (ws == "-1") ws.clear();
  if (hs == "-1") hs.clear();
  if (ws.empty() && hs.empty()) bad(what, text, kSizeForms);
  if (!ws.empty()) {
    g.width = digits(ws);
    if (g.width < 0) bad(what, text, kSizeForms);
    side_in_range(g.width, what, text);
  }
  if (!hs.empty()) {
    g.height = digits(hs);
    if (g.height < 0) bad(what, text, kSizeForms);
    side_in_range(g.height, what, text);
  }
  // Here 0 can only mean a side left out, as side_in_range has refused a typed 0.
  if (g.exact && (g.width == 0 || g.height == 0))
    throw usage_error(what + ": \"" + text + "\": ! needs both sides (WxH!)");
  return g;
}

bool resolve_size(const size_geometry& g, long src_w, long src_h, long& w, long& h,
                  std::string& why) {
  if (src_w < 1 || src_h < 1) {
    why = "the image has no pixels";
    return false;
  }
  if (g.percent > 0) {
    w = scaled(src_w, g.percent / 100);
    h = scaled(src_h, g.percent / 100);
  } else if (g.exact) {
    w = g.width;
    h = g.height;
  } else if (g.width && g.height) {
    // Fit inside the box: the side that limits takes the box's size exactly.
    if (g.width * src_h <= g.height * src_w) {
      // Cross products compare the two ratios without a division. 640x320 into 320x200: 102400 <=
      // 128000, so the width limits and the height is 160.
      w = g.width;
      h = g.width * src_h / src_w;
    } else {
      // 640x480 into 320x200: 153600 > 128000, so the height limits and the width is 200 * 640 /
      // 480 = 266.
      h = g.height;
      w = g.height * src_w / src_h;
    }
  } else if (g.width) {
    w = g.width;
    h = g.width * src_h / src_w;
  } else {
    h = g.height;
    w = g.height * src_w / src_h;
  }
  // Truncation can reach 0: a 1000x2 image at width 100 gives height 0, raised to 1.
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (w > kMaxSide || h > kMaxSide) {
    why = std::to_string(src_w) + "x" + std::to_string(src_h) + " would become " +
          std::to_string(w) + "x" + std::to_string(h) + "; images are at most " +
          std::to_string(kMaxSide) + " pixels on a side";
    return false;
  }
  return true;
}

crop_geometry parse_crop_geometry(const std::string& text, const std::string& what) {
  crop_geometry c;
  if (text.find(',') != std::string::npos) {
    std::vector<long> v = parse_list(text, 4, what);
    for (long k : v)
      if (k < 0 || k > kMaxSide) bad(what, text, "a rectangle of corners 0 to 32767");
    // The corners may come in any order: 10,20,5,2 gives x 5 to 10 and y 2 to 20.
    c.xlo = std::min(v[0], v[2]);
    c.xhi = std::max(v[0], v[2]);
    c.ylo = std::min(v[1], v[3]);
    c.yhi = std::max(v[1], v[3]);
    return c;
  }
  // WxH+X+Y; the offsets may be left out (+0+0).
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) bad(what, text, kCropForms);
  const size_t plus = text.find('+', x);
  const std::string ws = text.substr(0, x);
  const std::string hs = text.substr(x + 1, plus == std::string::npos ? std::string::npos : plus - x - 1);
  long ox = 0, oy = 0;
  if (plus != std::string::npos) {
    const size_t plus2 = text.find('+', plus + 1);
    if (plus2 == std::string::npos) bad(what, text, kCropForms);
    ox = digits(text.substr(plus + 1, plus2 - plus - 1));
    // A third + ends up in this text, where digits refuses it.
    oy = digits(text.substr(plus2 + 1));
  }
  const long w = digits(ws), h = digits(hs);
  if (w < 0 || h < 0 || ox < 0 || oy < 0) bad(what, text, kCropForms);
  side_in_range(w, what, text);
  side_in_range(h, what, text);
  if (ox > kMaxSide || oy > kMaxSide) bad(what, text, kCropForms);
  c.xlo = ox;
  c.ylo = oy;
  // Corners are inclusive, hence the -1: 100x50+10+20 ends at 109,69. The result may pass
  // kMaxSide; clip_crop trims it to the image.
  c.xhi = ox + w - 1;
  c.yhi = oy + h - 1;
  return c;
}

bool clip_crop(crop_geometry& c, long w, long h, bool& clipped) {
  clipped = false;
  // Parsed low corners are never negative, so past this test just the far edges need clipping.
  if (w < 1 || h < 1 || c.xlo > w - 1 || c.ylo > h - 1) return false;
  if (c.xhi > w - 1) {
    c.xhi = w - 1;
    clipped = true;
  }
  if (c.yhi > h - 1) {
    c.yhi = h - 1;
    clipped = true;
  }
  return true;
}

std::string crop_text(const crop_geometry& c) {
  return std::to_string(c.xhi - c.xlo + 1) + "x" + std::to_string(c.yhi - c.ylo + 1) + "+" +
         std::to_string(c.xlo) + "+" + std::to_string(c.ylo);
}

}  // namespace vyrimg
