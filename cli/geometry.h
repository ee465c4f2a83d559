// Sizes and rectangles as people write them for other image tools: "320x200" (fit inside
// the box, aspect kept), "320x200!" (exactly), "320x" or "320" (width, height follows),
// "x200" (height, width follows), "50%" (both sides scaled); and crops as "WxH+X+Y" or
// "X1,Y1,X2,Y2". Parsing needs no image; resolving against the image's size comes after
// it is read. Malformed texts throw usage_error naming the option.
#pragma once
#include <string>

namespace vyrimg {

// The largest width or height an image record holds.
constexpr long kMaxSide = 32767;

struct size_geometry {
  long width = 0;       // 0: not given (follows from the other side and the aspect)
  long height = 0;
  double percent = 0;   // above 0: both sides scaled by percent / 100
  bool exact = false;   // "!": exactly width x height, aspect not kept
};

size_geometry parse_size_geometry(const std::string& text, const std::string& what);

// The output size for a source of src_w x src_h. A side that follows from the other keeps
// the aspect with the truncating division the resize operation uses; a side that would
// fall below 1 becomes 1. False (and `why` says so) when a side would pass kMaxSide.
bool resolve_size(const size_geometry& g, long src_w, long src_h, long& w, long& h,
                  std::string& why);

// A crop rectangle, inclusive corners, xlo <= xhi and ylo <= yhi.
struct crop_geometry {
  long xlo = 0, ylo = 0, xhi = 0, yhi = 0;
};

crop_geometry parse_crop_geometry(const std::string& text, const std::string& what);

// Clips `c` to an image of w x h. Returns false when nothing of it lies inside; `clipped`
// tells whether it reached past an edge.
bool clip_crop(crop_geometry& c, long w, long h, bool& clipped);

// "WxH+X+Y" of a rectangle, for messages.
std::string crop_text(const crop_geometry& c);

}  // namespace vyrimg
