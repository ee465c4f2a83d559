// Reading TIFF: the first directory (or the one PAGE= names), in strips or tiles, into the
// record's own forms.
// Bilevel becomes GRAY 1 (white is 1 whichever way the file counts); grey becomes CMAP 8
// with a grey ramp (2^bits entries up to 8 bits, 256 past that), palette images CMAP 8 with
// the file's colormap; RGB and CMYK become RGBA 24, or RGBA 32 when an extra sample is
// alpha (associated alpha is divided out). Samples wider than 8 bits are scaled to 8:
// unsigned integers by their range, signed integers by theirs (the lowest value black, the
// highest white), floating-point samples (16, 32 or 64 bits) clipped to 0..1. LogLuv and
// LogL images are decoded to luminance and colour and tone-mapped to 8 bits (logluv.h).
// Other photometric kinds (YCbCr, Lab...) go through libtiff's RGBA conversion, which must
// decode every strip or tile without an error. The resolution becomes xdpi/ydpi; the
// Orientation tag turns the image upright unless ORIENT=KEEP.
#include <math.h>

#include "orient.h"
#include "pages.h"
#include "tiff_codec.h"
#include "tiff_logluv.h"
#include "tiff_memory.h"

namespace {

enum form { F_GRAY1, F_CMAP8, F_RGB24, F_RGBA32 };

// What the directory says about the pixels.
struct layout {
  uint32_t width = 0, height = 0;
  uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
  uint16_t compression = COMPRESSION_NONE, sampleformat = SAMPLEFORMAT_UINT;
  bool alpha = false, associated = false, white_is_zero = false;
  bool cmyk = false, luv = false;  // inks, or LogLuv/LogL decoded to floats
  int planes = 1;        // 1, or spp for separate planes
  int per_row = 1;       // samples a pixel has in one plane's row
  int64_t row = 0;       // bytes of one row of one plane
  int64_t raw = 0;       // bytes of all rows of all planes
};

bool is_fax(uint16_t compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
         compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

// The largest number of decoded bytes a compressed byte can stand for, by scheme; claims
// past it are refused before anything is allocated for them. `bytes` and `rows` are what
// the file's strips or tiles decode to, all of them (tiles past the image's edge included).
bool claim_fits(const layout& l, int64_t bytes, int64_t rows, int64_t file_size) {
  const int64_t room = file_size + 1024;
  switch (l.compression) {
    case COMPRESSION_NONE:
      return bytes <= room;
    case COMPRESSION_PACKBITS:
      return bytes <= room * 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return bytes <= room * 1032;
    default:
      // A fax row costs at least one bit, whatever its width.
      if (is_fax(l.compression)) return rows <= room * 8;
      // LZW and the rest: a 12-bit code stands for at most 4096 bytes.
      return bytes <= room * 2731;
  }
}

int16_t dpi(float value, uint16_t unit) {
  double v = value;
  if (unit == RESUNIT_CENTIMETER) v *= 2.54;
  if (!(v > 0)) return 0;
  v += 0.5;
  return static_cast<int16_t>(v > 32767 ? 32767 : v);
}

// Reads the directory's fields; false (logged) for what the module cannot take.
bool describe(TIFF* tif, layout* l) {
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l->height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l->bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l->spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l->planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l->compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l->sampleformat);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l->photometric)) {
    fm::log("%1zThe TIFF image does not say how its samples are to be read (no photometric "
            "interpretation).");
    return false;
  }
  uint16_t extra = 0;
  uint16_t* kinds = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &kinds);
  if (extra > 0 && kinds) {
    l->alpha = true;  // an unspecified first extra sample is taken as plain alpha
    l->associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  if (l->photometric == PHOTOMETRIC_LOGLUV || l->photometric == PHOTOMETRIC_LOGL) {
    // libtiff decodes LogLuv to CIE XYZ (LogL to Y) as 32-bit floats.
    if (l->compression != COMPRESSION_SGILOG && l->compression != COMPRESSION_SGILOG24) {
      fm::log("%1zThe TIFF LogLuv image is not compressed as LogLuv (compression %u).",
              static_cast<unsigned>(l->compression));
      return false;
    }
    if (!TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT)) return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l->bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l->sampleformat);
    l->luv = true;
    if (l->spp != (l->photometric == PHOTOMETRIC_LOGLUV ? 3 : 1)) {
      fm::log("%1zThe TIFF LogLuv image has %u samples a pixel.", static_cast<unsigned>(l->spp));
      return false;
    }
  }
  const uint16_t f = l->sampleformat, b = l->bps;
  const bool uint_ok = (f == SAMPLEFORMAT_UINT || f == SAMPLEFORMAT_VOID) &&
                       (b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 32);
  const bool int_ok = f == SAMPLEFORMAT_INT && (b == 8 || b == 16 || b == 32);
  const bool float_ok = f == SAMPLEFORMAT_IEEEFP && (b == 16 || b == 32 || b == 64);
  if (!uint_ok && !int_ok && !float_ok) {
    fm::log("%1zThe TIFF image has samples of format %u and %u bits; unsigned integers of 1 "
            "to 32 bits, signed integers of 8 to 32 bits and floating-point samples of 16, 32 "
            "or 64 bits are read.",
            static_cast<unsigned>(f), static_cast<unsigned>(b));
    return false;
  }
  if (f == SAMPLEFORMAT_VOID) l->sampleformat = SAMPLEFORMAT_UINT;
  if (l->photometric == PHOTOMETRIC_SEPARATED) {
    uint16_t inks = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
    l->cmyk = inks == INKSET_CMYK && l->spp >= 4;
  }
  // Fax data hold one bilevel sample a pixel; a claim of more would only make the decoder
  // fill rows it never reads.
  if (is_fax(l->compression) && (l->spp != 1 || l->bps != 1)) {
    fm::log("%1zThe TIFF fax image claims BitsPerSample %u and SamplesPerPixel %u; fax data "
            "hold one sample of 1 bit.",
            static_cast<unsigned>(l->bps), static_cast<unsigned>(l->spp));
    return false;
  }
  l->white_is_zero = l->photometric == PHOTOMETRIC_MINISWHITE;
  l->planes = l->planar == PLANARCONFIG_SEPARATE ? l->spp : 1;
  l->per_row = l->planes == 1 ? l->spp : 1;
  l->row = (int64_t{l->width} * l->per_row * l->bps + 7) / 8;
  l->raw = l->row * l->height * l->planes;
  return true;
}

bool direct_kind(const layout& l) {
  return l.photometric == PHOTOMETRIC_MINISWHITE || l.photometric == PHOTOMETRIC_MINISBLACK ||
         l.photometric == PHOTOMETRIC_PALETTE || l.photometric == PHOTOMETRIC_RGB || l.cmyk ||
         l.luv;
}

// The colour samples a pixel needs (without alpha) for the direct kinds.
int colour_samples(const layout& l) {
  if (l.cmyk) return 4;
  return l.photometric == PHOTOMETRIC_RGB || l.photometric == PHOTOMETRIC_LOGLUV ? 3 : 1;
}

// What the reader took from the allocator, and the file (whose count of libtiff's errors
// decides whether a decode that returned can be trusted).
struct work {
  img_allocator* a;
  const tiffm::file* source;
  fm::block data, raw, tile, cmap;
  work(img_allocator* al, const tiffm::file* f)
      : a(al), source(f), data(al), raw(al), tile(al), cmap(al) {}
};

// a * b, or a value past every limit when it would overflow.
int64_t times(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  return a > INT64_MAX / b ? INT64_MAX : a * b;
}

// A file read from the stream is refused a strip that ends past the file before libtiff
// reads it, with the words libtiff uses for a file in memory, so that a damaged file is
// reported alike whichever way it was read.
bool strip_in_file(TIFF* tif, uint32_t strip, const work* w) {
  const uint64_t size = static_cast<uint64_t>(w->source->size);
  const uint64_t count = TIFFGetStrileByteCount(tif, strip);
  const uint64_t offset = TIFFGetStrileOffset(tif, strip);
  if (static_cast<int64_t>(count) <= 0 || (count <= size && offset <= size - count)) return true;
  fm::log("%1zThe TIFF data cannot be processed: Read error on strip %u; got %llu bytes, "
          "expected %llu.",
          strip, static_cast<unsigned long long>(size - offset),
          static_cast<unsigned long long>(count));
  return false;
}

// Decodes every strip or tile of every plane into `out` (l.raw bytes, plane after plane,
// rows of l.row bytes).
int32_t decode(TIFF* tif, const layout& l, uint8_t* out, work* w) {
  const int64_t plane_bytes = l.row * l.height;
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const int64_t tile_row = static_cast<int64_t>(TIFFTileRowSize64(tif));
    const int64_t tile_bytes = static_cast<int64_t>(TIFFTileSize64(tif));
    if (tw == 0 || th == 0 || (int64_t{tw} * l.per_row * l.bps) % 8 != 0 ||
        tile_row != (int64_t{tw} * l.per_row * l.bps + 7) / 8 || tile_bytes < tile_row * th) {
      fm::log("%1zThe TIFF image's tiles (%u x %u) cannot be laid out on its rows.", tw, th);
      return IMG_E_BADDATA;
    }
    if (!w->tile.take(tile_bytes)) return IMG_E_NOMEM;
    for (int p = 0; p < l.planes; ++p)
      for (uint32_t ty = 0; ty < l.height; ty += th)
        for (uint32_t tx = 0; tx < l.width; tx += tw) {
          const uint32_t t = TIFFComputeTile(tif, tx, ty, 0, static_cast<uint16_t>(p));
          if (TIFFReadEncodedTile(tif, t, w->tile.data, tile_bytes) < 0) return IMG_E_BADDATA;
          const int64_t at = int64_t{tx} * l.per_row * l.bps / 8;
          const int64_t n = tile_row < l.row - at ? tile_row : l.row - at;
          for (uint32_t r = 0; r < th && ty + r < l.height; ++r)
            memcpy(out + p * plane_bytes + int64_t{ty + r} * l.row + at,
                   w->tile.data + int64_t{r} * tile_row, static_cast<size_t>(n));
        }
    return 0;
  }
  uint32_t rps = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  if (rps == 0 || rps > l.height) rps = l.height;
  const uint32_t strips = (l.height + rps - 1) / rps;
  if (static_cast<int64_t>(TIFFScanlineSize64(tif)) != l.row ||
      int64_t{TIFFNumberOfStrips(tif)} < int64_t{strips} * l.planes) {
    fm::log("%1zThe TIFF image's strips do not cover its %u rows.", l.height);
    return IMG_E_BADDATA;
  }
  uint16_t fill = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
  for (int p = 0; p < l.planes; ++p)
    for (uint32_t s = 0; s < strips; ++s) {
      if (w->source->stream && fill == FILLORDER_MSB2LSB && !strip_in_file(tif, p * strips + s, w))
        return IMG_E_BADDATA;
      const uint32_t rows = l.height - s * rps < rps ? l.height - s * rps : rps;
      const tmsize_t want = static_cast<tmsize_t>(rows * l.row);
      const tmsize_t got = TIFFReadEncodedStrip(tif, p * strips + s,
                                                out + p * plane_bytes + int64_t{s} * rps * l.row,
                                                want);
      if (got < 0) return IMG_E_BADDATA;
      if (got < want) {
        fm::log("%1zThe TIFF data cannot be processed: strip %u holds %lld of its %lld bytes.",
                s, static_cast<long long>(got), static_cast<long long>(want));
        return IMG_E_BADDATA;
      }
    }
  return 0;
}

// One sample, as stored (16-bit samples are in the machine's order once decoded).
inline uint32_t sample(const uint8_t* row, int64_t i, int bps) {
  switch (bps) {
    case 8: return row[i];
    case 16: {
      uint16_t v;
      memcpy(&v, row + i * 2, 2);
      return v;
    }
    default: {
      const int64_t bit = i * bps;
      return (row[bit / 8] >> (8 - bps - bit % 8)) & ((1u << bps) - 1);
    }
  }
}

// A sample scaled to 8 bits, rounded.
inline uint8_t to8(uint32_t v, int bps) {
  if (bps == 8) return static_cast<uint8_t>(v);
  const uint32_t max = (1u << bps) - 1;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}
inline uint8_t to8_32(uint32_t v) {
  return static_cast<uint8_t>((uint64_t{v} * 255 + 0x7FFFFFFFu) / 0xFFFFFFFFu);
}

double half_value(uint16_t h) {
  const int e = (h >> 10) & 0x1F, m = h & 0x3FF;
  const double v = e == 0 ? ldexp(m, -24) : e == 31 ? (m ? NAN : INFINITY) : ldexp(m + 1024, e - 25);
  return (h & 0x8000) ? -v : v;
}

// Sample i of a row scaled to 8 bits, whatever its format (see the head of the file).
uint8_t sample8(const uint8_t* row, int64_t i, const layout& l) {
  if (l.sampleformat == SAMPLEFORMAT_IEEEFP) {
    double v;
    if (l.bps == 64) {
      memcpy(&v, row + i * 8, 8);
    } else if (l.bps == 32) {
      float f;
      memcpy(&f, row + i * 4, 4);
      v = f;
    } else {
      uint16_t h;
      memcpy(&h, row + i * 2, 2);
      v = half_value(h);
    }
    if (!(v > 0)) return 0;  // NaN too
    return v >= 1 ? 255 : static_cast<uint8_t>(v * 255 + 0.5);
  }
  // Signed samples are moved up by half their range: the lowest value is black.
  const bool is_signed = l.sampleformat == SAMPLEFORMAT_INT;
  if (l.bps == 32) {
    uint32_t v;
    memcpy(&v, row + i * 4, 4);
    return to8_32(is_signed ? v ^ 0x80000000u : v);
  }
  uint32_t v = sample(row, i, l.bps);
  if (is_signed) v ^= 1u << (l.bps - 1);
  return to8(v, l.bps);
}

// LogLuv and LogL rows (floats of X, Y, Z or Y alone) tone-mapped to 8 bits (tiff_logluv.h).
void convert_luv(const layout& l, const uint8_t* raw, const img_record* img, uint8_t* data) {
  const bool colour = l.spp == 3;
  auto pixel = [&](uint32_t x, uint32_t y) {
    float v[3] = {0, 0, 0};
    memcpy(v, raw + int64_t{y} * l.row + int64_t{x} * l.spp * 4, static_cast<size_t>(l.spp) * 4);
    return colour ? luv::from_xyz(v[0], v[1], v[2])
                  : luv::rgb{v[0] > 0 ? v[0] : 0, v[0] > 0 ? v[0] : 0, v[0] > 0 ? v[0] : 0};
  };
  double white = 1;
  for (uint32_t y = 0; y < l.height; ++y)
    for (uint32_t x = 0; x < l.width; ++x) {
      const double lum = luv::luminance(pixel(x, y));
      if (lum > white && isfinite(lum)) white = lum;
    }
  for (uint32_t y = 0; y < l.height; ++y) {
    uint8_t* out = data + int64_t{y} * img->bytes_line;
    for (uint32_t x = 0; x < l.width; ++x) {
      const luv::rgb c = pixel(x, y);
      const double k = luv::compression(luv::luminance(c), white);
      if (colour) {
        out[x * 3] = luv::encode(c.r * k);
        out[x * 3 + 1] = luv::encode(c.g * k);
        out[x * 3 + 2] = luv::encode(c.b * k);
      } else {
        out[x] = luv::encode(c.r * k);
      }
    }
  }
}

// Turns the decoded samples into the record's rows.
void convert(const layout& l, form f, const uint8_t* raw, const img_record* img, uint8_t* data,
             const cmap_entry* cmap, int32_t cmap_length) {
  if (l.luv) return convert_luv(l, raw, img, data);
  const int64_t plane_bytes = l.row * l.height;
  const int colours = colour_samples(l);
  const uint32_t max = l.bps < 32 ? (1u << l.bps) - 1 : 0xFFFFFFFFu;
  // Indices and grey levels of up to 8 bits are kept as they are (the colormap has their
  // range); everything else is scaled to 8 bits.
  const bool levels = l.sampleformat == SAMPLEFORMAT_UINT && l.bps <= 8;
  for (uint32_t y = 0; y < l.height; ++y) {
    uint8_t* out = data + int64_t{y} * img->bytes_line;
    auto place = [&](uint32_t x, int s, const uint8_t** row) -> int64_t {
      if (l.planes == 1) {
        *row = raw + int64_t{y} * l.row;
        return int64_t{x} * l.spp + s;
      }
      *row = raw + s * plane_bytes + int64_t{y} * l.row;
      return x;
    };
    auto get = [&](uint32_t x, int s) -> uint32_t {
      const uint8_t* row;
      const int64_t i = place(x, s, &row);
      return sample(row, i, l.bps);
    };
    auto level = [&](uint32_t x, int s) -> uint8_t {
      const uint8_t* row;
      const int64_t i = place(x, s, &row);
      const uint8_t v = sample8(row, i, l);
      return s == 0 && l.white_is_zero ? static_cast<uint8_t>(255 - v) : v;
    };
    if (f == F_GRAY1) {
      const uint8_t* in = raw + int64_t{y} * l.row;
      for (int32_t i = 0; i < img->bytes_line; ++i)
        out[i] = l.white_is_zero ? static_cast<uint8_t>(~in[i]) : in[i];
      if (img->width % 8)
        out[img->bytes_line - 1] &= static_cast<uint8_t>(0xFF << (8 - img->width % 8));
      continue;
    }
    for (uint32_t x = 0; x < l.width; ++x) {
      if (f == F_CMAP8) {
        if (levels) {
          const uint32_t v = get(x, 0);
          out[x] = static_cast<uint8_t>(l.white_is_zero ? max - v : v);
        } else {
          out[x] = level(x, 0);
        }
        continue;
      }
      uint8_t px[4];
      if (l.photometric == PHOTOMETRIC_PALETTE) {
        const uint32_t v = get(x, 0);
        const cmap_entry e = static_cast<int32_t>(v) < cmap_length ? cmap[v] : cmap_entry{0, 0, 0};
        px[0] = static_cast<uint8_t>(e.red >> 8);
        px[1] = static_cast<uint8_t>(e.green >> 8);
        px[2] = static_cast<uint8_t>(e.blue >> 8);
      } else if (l.cmyk) {
        // As libtiff's own conversion: each colour is the white its ink and black leave.
        const int k = 255 - level(x, 3);
        for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(k * (255 - level(x, c)) / 255);
      } else if (colours == 1) {
        px[0] = px[1] = px[2] = level(x, 0);
      } else {
        px[0] = level(x, 0);
        px[1] = level(x, 1);
        px[2] = level(x, 2);
      }
      if (f == F_RGB24) {
        memcpy(out + x * 3, px, 3);
        continue;
      }
      px[3] = level(x, colours);
      if (l.associated && l.photometric != PHOTOMETRIC_PALETTE) {
        for (int c = 0; c < 3; ++c)
          px[c] = px[3] == 0 ? 0
                             : static_cast<uint8_t>(px[c] >= px[3] ? 255
                                                                   : (px[c] * 255 + px[3] / 2) / px[3]);
      }
      memcpy(out + x * 4, px, 4);
    }
  }
}

// The file's colormap for a palette image: 2^bits entries, scaled to 8 bits (rounded) and
// held as v * 257. A colormap whose entries all stay below 256 was written with 8-bit values.
int32_t take_colormap(TIFF* tif, const layout& l, work* w, int32_t* length) {
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) {
    fm::log("%1zThe TIFF palette image has no colormap.");
    return IMG_E_BADDATA;
  }
  const int32_t n = 1 << l.bps;
  bool eight = true;
  for (int32_t i = 0; i < n; ++i) eight = eight && r[i] < 256 && g[i] < 256 && b[i] < 256;
  if (!w->cmap.take(int64_t{n} * 6, IMG_AF_RECORD)) return IMG_E_NOMEM;
  auto* c = reinterpret_cast<cmap_entry*>(w->cmap.data);
  auto scale = [eight](uint16_t v) {
    return static_cast<uint16_t>((eight ? v : (uint32_t{v} * 255 + 32767) / 65535) * 257);
  };
  for (int32_t i = 0; i < n; ++i) c[i] = {scale(r[i]), scale(g[i]), scale(b[i])};
  *length = n;
  return 0;
}

// Photometric kinds the module has no form of its own for, through libtiff's RGBA raster
// (which holds associated alpha).
int32_t read_rgba(TIFF* tif, const layout& l, img_record* img, work* w) {
  char why[1024] = "";
  if (!TIFFRGBAImageOK(tif, why)) {
    fm::log("%1zThe TIFF image cannot be read: %s.", why);
    return IMG_E_UNSUPPORTED;
  }
  int32_t length = 0;
  if (fm::set_geometry(img, l.width, l.height, l.alpha ? 32 : 24, &length) != 0)
    return IMG_E_BADDATA;
  const int64_t raster = int64_t{l.width} * l.height * 4;
  if (!w->raw.take(raster)) return IMG_E_NOMEM;
  // A strip or tile that does not decode is an error, not a hole in the picture. Rows come
  // as stored: the orientation is applied afterwards, as for the other kinds.
  uint16_t stored = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &stored);
  if (!TIFFReadRGBAImageOriented(tif, l.width, l.height, reinterpret_cast<uint32_t*>(w->raw.data),
                                 stored, 1) ||
      w->source->errors > 0) {
    if (w->source->errors == 0) fm::log("%1zThe TIFF data cannot be processed: a strip or tile does not decode.");
    return IMG_E_BADDATA;
  }
  if (!w->data.take(length, IMG_AF_RECORD)) return IMG_E_NOMEM;
  const auto* px = reinterpret_cast<const uint32_t*>(w->raw.data);
  for (uint32_t y = 0; y < l.height; ++y) {
    uint8_t* out = w->data.data + int64_t{y} * img->bytes_line;
    for (uint32_t x = 0; x < l.width; ++x) {
      const uint32_t v = px[int64_t{y} * l.width + x];
      uint8_t c[4] = {static_cast<uint8_t>(TIFFGetR(v)), static_cast<uint8_t>(TIFFGetG(v)),
                      static_cast<uint8_t>(TIFFGetB(v)), static_cast<uint8_t>(TIFFGetA(v))};
      if (l.alpha) {
        for (int k = 0; k < 3; ++k)
          c[k] = c[3] == 0 ? 0 : static_cast<uint8_t>(c[k] >= c[3] ? 255 : (c[k] * 255 + c[3] / 2) / c[3]);
        memcpy(out + x * 4, c, 4);
      } else {
        memcpy(out + x * 3, c, 3);
      }
    }
  }
  w->raw.reset();
  img->type = IMG_RGBA;
  img->r_depth = img->g_depth = img->b_depth = 8;
  if (l.alpha) img->a_depth = 8;
  return 0;
}

int32_t read_image(TIFF* tif, img_record* img, int64_t file_size, work* w) {
  layout l;
  if (!describe(tif, &l)) return IMG_E_UNSUPPORTED;
  int32_t length = 0;
  if (!fm::size_in_range(l.width, l.height)) return IMG_E_BADDATA;
  if (l.raw > fm::kMaxBytes || !claim_fits(l, l.raw, int64_t{l.height} * l.planes, file_size)) {
    fm::log("%1zThe TIFF file claims %u x %u pixels but is far too small to hold them.",
            l.width, l.height);
    return IMG_E_BADDATA;
  }
  if (TIFFIsTiled(tif)) {
    // Every tile decodes whole, past the image's edge too: the tiles' size is a claim of
    // its own.
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const int64_t tiles = tw && th ? times(times((l.width + int64_t{tw} - 1) / tw,
                                                 (l.height + int64_t{th} - 1) / th), l.planes)
                                   : 0;
    const int64_t tile_bytes = static_cast<int64_t>(TIFFTileSize64(tif));
    if (tiles == 0 || tile_bytes <= 0 || tile_bytes > fm::kMaxBytes ||
        !claim_fits(l, times(tiles, tile_bytes), times(tiles, th), file_size)) {
      fm::log("%1zThe TIFF file's tiles of %u x %u pixels need far more data than it holds.",
              tw, th);
      return IMG_E_BADDATA;
    }
  }
  if (!direct_kind(l)) return read_rgba(tif, l, img, w);

  const int colours = colour_samples(l);
  if (l.spp < colours) {
    fm::log("%1zThe TIFF image has %u samples a pixel, too few for its kind.",
            static_cast<unsigned>(l.spp));
    return IMG_E_BADDATA;
  }
  const bool alpha = l.alpha && l.spp > colours;
  form f;
  if (alpha) {
    f = F_RGBA32;
  } else if (l.photometric == PHOTOMETRIC_RGB || l.cmyk || l.photometric == PHOTOMETRIC_LOGLUV) {
    f = F_RGB24;
  } else if (l.bps == 1 && l.spp == 1 && l.photometric != PHOTOMETRIC_PALETTE) {
    f = F_GRAY1;
  } else {
    f = F_CMAP8;
  }
  if (l.photometric == PHOTOMETRIC_PALETTE && (l.bps > 8 || l.sampleformat != SAMPLEFORMAT_UINT)) {
    fm::log("%1zThe TIFF palette image has %u-bit indices; unsigned ones of at most 8 bits are "
            "read.",
            static_cast<unsigned>(l.bps));
    return IMG_E_UNSUPPORTED;
  }
  const int depth = f == F_GRAY1 ? 1 : f == F_CMAP8 ? 8 : f == F_RGB24 ? 24 : 32;
  if (fm::set_geometry(img, l.width, l.height, depth, &length) != 0) return IMG_E_BADDATA;

  int32_t cmap_length = 0;
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    const int32_t rc = take_colormap(tif, l, w, &cmap_length);
    if (rc) return rc;
  } else if (f == F_CMAP8) {
    cmap_length = l.bps > 8 || l.sampleformat != SAMPLEFORMAT_UINT ? 256 : 1 << l.bps;
    auto* ramp = fm::grey_ramp(w->a, cmap_length);
    if (!ramp) return IMG_E_NOMEM;
    w->cmap.data = reinterpret_cast<uint8_t*>(ramp);
    w->cmap.size = cmap_length * 6;
  }
  if (!w->data.take(length, IMG_AF_RECORD)) return IMG_E_NOMEM;
  // Rows laid out as the record wants them are decoded in place.
  const int samples = f == F_RGBA32 ? 4 : f == F_RGB24 ? 3 : 1;
  const bool in_place = l.planes == 1 && l.spp == samples && l.row == img->bytes_line &&
                        !l.white_is_zero && !l.associated && !l.cmyk && !l.luv &&
                        l.sampleformat == SAMPLEFORMAT_UINT &&
                        (f != F_CMAP8 || l.bps == 8) &&
                        (samples == 1 || l.photometric == PHOTOMETRIC_RGB);
  uint8_t* raw = w->data.data;
  if (!in_place) {
    if (!w->raw.take(l.raw)) return IMG_E_NOMEM;
    raw = w->raw.data;
  }
  int32_t rc = decode(tif, l, raw, w);
  if (rc) return rc;
  if (w->source->errors > 0) return IMG_E_BADDATA;  // libtiff said what was wrong
  if (!in_place) {
    convert(l, f, raw, img, w->data.data, reinterpret_cast<cmap_entry*>(w->cmap.data), cmap_length);
  } else if (f == F_GRAY1 && img->width % 8) {  // bits past the last pixel are zero
    for (int32_t y = 0; y < img->height; ++y)
      raw[int64_t{y + 1} * img->bytes_line - 1] &= static_cast<uint8_t>(0xFF << (8 - img->width % 8));
  }
  w->raw.reset();
  w->tile.reset();
  img->type = f == F_GRAY1 ? IMG_GRAY : f == F_CMAP8 ? IMG_CMAP : IMG_RGBA;
  if (f == F_RGB24 || f == F_RGBA32) img->r_depth = img->g_depth = img->b_depth = 8;
  if (f == F_RGBA32) img->a_depth = 8;
  img->cmap_length = cmap_length;
  return 0;
}

}  // namespace

int32_t tiff_query(loc_handle* h) {
  uint8_t head[4];
  if (fm::read_head(h, head, 4) == 4 &&
      (memcmp(head, "II*\0", 4) == 0 || memcmp(head, "MM\0*", 4) == 0))
    return 0;
  return IMG_E_NOTMINE;
}

// Moves to directory `page` (from 1); the count of directories through *count.
int32_t choose_page(TIFF* tif, int32_t page, int32_t* count) {
  *count = static_cast<int32_t>(TIFFNumberOfDirectories(tif));
  if (page > *count) return fm::page_out_of_range(page, *count, "page");
  if (page > 1 && !TIFFSetDirectory(tif, static_cast<tdir_t>(page - 1))) return IMG_E_BADDATA;
  return 0;
}

int32_t tiff_read(img_record* img, img_allocator* a, loc_handle* h) {
  int32_t rc = 0;
  const int32_t page = fm::page_option(h, &rc);
  const bool keep = rc == 0 && fm::keep_orientation(h, &rc);
  if (rc) return rc;
  static const fm::signature kSig{4, [](const uint8_t* p) {
    return memcmp(p, "II*\0", 4) == 0 || memcmp(p, "MM\0*", 4) == 0;
  }};
  tiffm::streamed in(h, a);
  rc = in.scan(&kSig);
  if (rc) return rc;
  const int64_t size = in.size;
  if (size < 8 || !kSig.matches(in.first())) {
    fm::log("%1zThe data are not a TIFF image: the signature is missing.");
    return IMG_E_BADDATA;
  }
  tiffm::file f{a};
  f.size = size;
  if (in.in_memory()) {
    f.data = in.data();
  } else {
    f.stream = &in;
  }
  work w(a, &f);
  int32_t pages = 1;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFF* tif = tiffm::open(&f, "r");
  if (!tif) {
    rc = f.refused ? IMG_E_NOMEM : IMG_E_BADDATA;
  } else {
    rc = choose_page(tif, page, &pages);
    in.forget();
    if (rc == 0) rc = read_image(tif, img, size, &w);
    if (rc == 0 && !keep) TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (rc == 0) {
      float xr = 0, yr = 0;
      uint16_t unit = RESUNIT_INCH;
      TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
      const bool hx = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) != 0;
      const bool hy = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr) != 0;
      if (unit != RESUNIT_NONE && (hx || hy)) {
        img->xdpi = dpi(hx ? xr : yr, unit);
        img->ydpi = dpi(hy ? yr : xr, unit);
      }
    }
    TIFFClose(tif);
  }
  // The file is no longer needed: what the orientation takes comes after it.
  in.tail.reset();
  in.head.reset();
  in.whole.reset();
  if (rc && in.status && in.status != IMG_E_NOMEM) {
    rc = in.status;  // the stream failed (reported), or the file was too large or changed
  } else if (rc == IMG_E_NOMEM || (rc && (f.refused || in.status == IMG_E_NOMEM))) {
    fm::log("%1zThere is not enough memory to read the TIFF image.");
    rc = IMG_E_NOMEM;
  }
  if (rc) {
    img->width = img->height = img->bytes_line = 0;
    img->depth = 0;
    img->xdpi = img->ydpi = 0;
    img->r_depth = img->g_depth = img->b_depth = img->a_depth = 0;
    return rc;
  }
  img->data_length = w.data.size;
  img->data = w.data.release();
  img->cmap = reinterpret_cast<cmap_entry*>(w.cmap.release());
  rc = fm::apply_orientation(img, a, orientation);
  if (rc) {
    fm::drop_contents(img, a);
    img->width = img->height = img->bytes_line = 0;
    img->depth = 0;
    img->xdpi = img->ydpi = 0;
    img->r_depth = img->g_depth = img->b_depth = img->a_depth = 0;
    return rc;
  }
  fm::page_note(page, pages, "page");
  return 0;
}
