// LogLuv and LogL images to 8 bits. libtiff decodes them to CIE XYZ (LogL to Y alone) as
// floats, in absolute units where 1 is the reference white. They are tone-mapped as follows:
// XYZ to linear sRGB (D65), negative values clipped to 0; then the luminance L of each pixel
// is compressed by the extended Reinhard operator L' = L (1 + L / W^2) / (1 + L), with W the
// image's largest luminance or 1 when none is brighter (so an image within 0..1 keeps its
// values, and the brightest pixel of a brighter one becomes white), the colour scaled by
// L' / L; last the sRGB transfer curve and rounding to 8 bits.
#pragma once
#include <math.h>
#include <stdint.h>

namespace luv {

struct rgb {
  double r, g, b;
};

inline rgb from_xyz(double x, double y, double z) {
  rgb c{3.2406 * x - 1.5372 * y - 0.4986 * z, -0.9689 * x + 1.8758 * y + 0.0415 * z,
        0.0557 * x - 0.2040 * y + 1.0570 * z};
  // NaN and negative values (colours outside sRGB) become 0.
  c.r = c.r > 0 ? c.r : 0;
  c.g = c.g > 0 ? c.g : 0;
  c.b = c.b > 0 ? c.b : 0;
  return c;
}

inline double luminance(const rgb& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

// The factor L' / L of a pixel of luminance `l` for the white point `w` (w >= 1).
inline double compression(double l, double w) {
  if (!(l > 0)) return 1;
  return (1 + l / (w * w)) / (1 + l);
}

inline uint8_t encode(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1 / 2.4) - 0.055;
  return static_cast<uint8_t>(s * 255 + 0.5);
}

}  // namespace luv
