// Writing TIFF: GRAY 1 as bilevel (white is 0, as fax readers expect), CMAP with a grey-ramp
// colormap as grey of the ramp's depth, other CMAP as a palette image of the record's depth,
// RGBA 24 as RGB and RGBA 32 as RGB with unassociated alpha, 8 bits a sample, in strips.
// COMPRESS= in the option text chooses NONE, LZW (the default), PACKBITS, DEFLATE, or G4 for
// bilevel images. The file goes to the stream through a sink (tiff_sink.h): written where
// libtiff puts each part when the stream can be written at places (a file on the disk);
// else made twice and handed over as it is made for the schemes that cost little (NONE,
// PACKBITS), held whole and then handed over for the others.
#include "tiff_codec.h"
#include "tiff_memory.h"

namespace {

// How the record's rows become the file's.
struct plan {
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t bps = 8, spp = 1;
  bool alpha = false;
  bool invert = false;  // GRAY 1 bits turned over (white is 0 in the file)
  int64_t row = 0;      // bytes of a row in the file
};

// True when the colormap is exactly a grey ramp of 2, 4, 16 or 256 entries that every pixel
// stays within: such an image is written as grey of 1, 2, 4 or 8 bits.
bool grey_ramp_bits(const img_record* img, int* bits) {
  const int32_t n = img->cmap_length;
  int k = n == 2 ? 1 : n == 4 ? 2 : n == 16 ? 4 : n == 256 ? 8 : 0;
  if (k == 0 || k > img->depth) return false;
  for (int32_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint16_t>(int64_t{i} * 65535 / (n - 1));
    const cmap_entry& e = img->cmap[i];
    if (e.red != v || e.green != v || e.blue != v) return false;
  }
  if (k < img->depth) {
    const int d = img->depth;
    for (int32_t y = 0; y < img->height; ++y) {
      const uint8_t* row = img->data + int64_t{y} * img->bytes_line;
      for (int32_t x = 0; x < img->width; ++x) {
        const int64_t bit = int64_t{x} * d;
        const int v = d == 8 ? row[x] : (row[bit / 8] >> (8 - d - bit % 8)) & ((1 << d) - 1);
        if (v >= n) return false;
      }
    }
  }
  *bits = k;
  return true;
}

int32_t choose(const img_record* img, plan* p) {
  if (img->type == IMG_GRAY && img->depth == 1) {
    p->bps = 1;
    p->photometric = PHOTOMETRIC_MINISWHITE;
    p->invert = true;
  } else if (img->type == IMG_CMAP && (img->depth == 1 || img->depth == 2 || img->depth == 4 ||
                                       img->depth == 8)) {
    int bits = 0;
    if (grey_ramp_bits(img, &bits)) {
      p->bps = static_cast<uint16_t>(bits);
    } else {
      p->bps = img->depth;
      p->photometric = PHOTOMETRIC_PALETTE;
    }
  } else if (img->type == IMG_RGBA && (img->depth == 24 || img->depth == 32)) {
    p->photometric = PHOTOMETRIC_RGB;
    p->spp = img->depth == 32 ? 4 : 3;
    p->alpha = img->depth == 32;
  } else {
    fm::log("%1zTIFF cannot hold an image of type %d at depth %d.", img->type, img->depth);
    return IMG_E_UNSUPPORTED;
  }
  p->row = (int64_t{img->width} * p->spp * p->bps + 7) / 8;
  return 0;
}

// The COMPRESS= option (LZW when not given).
int32_t compression(loc_handle* h, const plan& p, uint16_t* scheme) {
  char name[9] = "LZW     ";
  if (h->options && h->options[0]) {
    // The option text is parsed in a copy, so the handle's text stays as the caller gave it.
    const size_t n = strlen(h->options);
    fm::block copy(h->allocator);
    if (!copy.take(static_cast<int64_t>(n) + 1)) {
      fm::log("%1zThere is not enough memory to write the TIFF image.");
      return IMG_E_NOMEM;
    }
    memcpy(copy.data, h->options, n + 1);
    auto kwarg = fm::op<igkwarg_fn>(IMG_SLOT_IGKWARG);
    int32_t rc = 0;
    if (kwarg) {
      rc = kwarg(h->allocator, reinterpret_cast<char*>(copy.data), 0, 1,
                 kw_desc{KW_NAME8, "COMPRESS", name, reinterpret_cast<intptr_t>("LZW     ")});
    } else if (fm::find_option(h->options, "COMPRESS", name, sizeof name)) {
      size_t k = strlen(name);
      for (size_t i = 0; i < 8; ++i) {
        char c = i < k ? name[i] : ' ';
        name[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      }
    }
    name[8] = '\0';
    if (rc != 0) {
      fm::log("%1zThe TIFF writer cannot use the options \"%s\": it takes COMPRESS= alone.", h->options);
      return rc;
    }
  }
  static const struct {
    const char* name;
    uint16_t scheme;
  } kSchemes[] = {{"NONE    ", COMPRESSION_NONE},     {"LZW     ", COMPRESSION_LZW},
                  {"PACKBITS", COMPRESSION_PACKBITS}, {"DEFLATE ", COMPRESSION_ADOBE_DEFLATE},
                  {"G4      ", COMPRESSION_CCITTFAX4}};
  for (const auto& s : kSchemes) {
    if (memcmp(name, s.name, 8) != 0) continue;
    if (s.scheme == COMPRESSION_CCITTFAX4 && (p.bps != 1 || p.spp != 1 ||
                                             p.photometric == PHOTOMETRIC_PALETTE)) {
      fm::log("%1zCOMPRESS=G4 is for bilevel images only.");
      return IMG_E_BADOPT;
    }
    *scheme = s.scheme;
    return 0;
  }
  int len = 8;
  while (len > 0 && name[len - 1] == ' ') --len;
  fm::log("%1zCOMPRESS=%.*s is not a TIFF compression: NONE, LZW, PACKBITS, DEFLATE or G4.",
          len, name);
  return IMG_E_BADOPT;
}

// One row of the record as the file holds it.
void fill_row(const img_record* img, const plan& p, int32_t y, uint8_t* out) {
  const uint8_t* in = img->data + int64_t{y} * img->bytes_line;
  if (p.bps == img->depth || img->type == IMG_RGBA) {
    memcpy(out, in, static_cast<size_t>(p.row));
    if (p.invert)
      for (int64_t i = 0; i < p.row; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    return;
  }
  // Grey of fewer bits than the record's indices: repacked.
  memset(out, 0, static_cast<size_t>(p.row));
  const int d = img->depth;
  for (int32_t x = 0; x < img->width; ++x) {
    const int64_t bit = int64_t{x} * d;
    const int v = d == 8 ? in[x] : (in[bit / 8] >> (8 - d - bit % 8)) & ((1 << d) - 1);
    const int64_t ob = int64_t{x} * p.bps;
    out[ob / 8] |= static_cast<uint8_t>(v << (8 - p.bps - ob % 8));
  }
}

int32_t encode(const img_record* img, const plan& p, uint16_t scheme, tiffm::file* f) {
  TIFF* tif = tiffm::open(f, "w");
  if (!tif) return f->refused ? IMG_E_NOMEM : IMG_E_BADDATA;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(img->width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(img->height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bps);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.spp);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
  if ((scheme == COMPRESSION_LZW || scheme == COMPRESSION_ADOBE_DEFLATE) && p.bps == 8 &&
      p.photometric != PHOTOMETRIC_PALETTE)
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (p.alpha) {
    const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  if (img->xdpi > 0 && img->ydpi > 0) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(img->xdpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(img->ydpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  int32_t rc = 0;
  fm::block colours(f->alloc), strip(f->alloc);
  if (p.photometric == PHOTOMETRIC_PALETTE) {
    // 2^bits entries, each of 16 bits; a pixel value past the colormap is black.
    const int32_t n = 1 << p.bps;
    if (!colours.take(int64_t{n} * 6)) {
      f->refused = true;
      rc = IMG_E_NOMEM;
    } else {
      auto* c = reinterpret_cast<uint16_t*>(colours.data);
      for (int32_t i = 0; i < n; ++i) {
        const cmap_entry e = i < img->cmap_length ? img->cmap[i] : cmap_entry{0, 0, 0};
        c[i] = e.red;
        c[n + i] = e.green;
        c[2 * n + i] = e.blue;
      }
      TIFFSetField(tif, TIFFTAG_COLORMAP, c, c + n, c + 2 * n);
    }
  }
  uint32_t rps = scheme == COMPRESSION_CCITTFAX4
                     ? static_cast<uint32_t>(img->height)
                     : TIFFDefaultStripSize(tif, static_cast<uint32_t>(-1));
  if (rps < 1) rps = 1;
  if (rps > static_cast<uint32_t>(img->height)) rps = static_cast<uint32_t>(img->height);
  if (rc == 0) {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
    if (!strip.take(int64_t{rps} * p.row)) {
      f->refused = true;
      rc = IMG_E_NOMEM;
    }
  }
  for (int32_t y0 = 0, s = 0; rc == 0 && y0 < img->height; y0 += static_cast<int32_t>(rps), ++s) {
    const int32_t rows = img->height - y0 < static_cast<int32_t>(rps) ? img->height - y0
                                                                     : static_cast<int32_t>(rps);
    for (int32_t r = 0; r < rows; ++r) fill_row(img, p, y0 + r, strip.data + r * p.row);
    if (TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(s), strip.data,
                              static_cast<tmsize_t>(rows * p.row)) < 0)
      rc = IMG_E_BADDATA;
  }
  if (rc == 0 && !TIFFWriteDirectory(tif)) rc = IMG_E_BADDATA;
  TIFFClose(tif);
  if (rc && f->refused) rc = IMG_E_NOMEM;
  return rc;
}

}  // namespace

int32_t tiff_write(img_record* img, loc_handle* h) {
  int32_t rc = fm::check_image(img);
  if (rc) return rc;
  plan p;
  rc = choose(img, &p);
  if (rc) return rc;
  uint16_t scheme = COMPRESSION_LZW;
  rc = compression(h, p, &scheme);
  if (rc) return rc;
  img_allocator* a = h->allocator;
  if (fm::can_write_at(h->stream)) {
    tiffm::sink placed(tiffm::sink::mode::place, a);
    placed.to = h->stream;
    tiffm::file f{a};
    f.out = &placed;
    rc = encode(img, p, scheme, &f);
    if (placed.stream_failed()) return placed.status;  // reported by the sink
    if (rc == 0) return placed.finish_placed();
    if (rc == IMG_E_NOMEM) fm::log("%1zThere is not enough memory to write the TIFF image.");
    return rc;
  }
  fm::writer out(h);
  if (scheme == COMPRESSION_NONE || scheme == COMPRESSION_PACKBITS) {
    tiffm::sink counted(tiffm::sink::mode::count, a);
    tiffm::file first{a};
    first.out = &counted;
    rc = encode(img, p, scheme, &first);
    if (rc == 0 && !counted.rewrites) {
      tiffm::sink sent(tiffm::sink::mode::stream, a);
      sent.out = &out;
      tiffm::file second{a};
      second.out = &sent;
      rc = sent.take_lates(counted) ? encode(img, p, scheme, &second) : IMG_E_NOMEM;
      if (out.status) return out.status;  // reported by the writer
      if (rc == 0 && sent.size != counted.size) {
        fm::log("%1zThe TIFF image cannot be written: the second run made another file.");
        rc = IMG_E_BADDATA;
      }
      if (rc == 0) return out.flush();
    }
    if (rc == IMG_E_NOMEM) fm::log("%1zThere is not enough memory to write the TIFF image.");
    if (rc) return rc;
    // libtiff wrote over more than the header: the file is held whole instead.
  }
  tiffm::sink held(tiffm::sink::mode::hold, a);
  tiffm::file f{a};
  f.out = &held;
  rc = encode(img, p, scheme, &f);
  if (rc == IMG_E_NOMEM) {
    fm::log("%1zThere is not enough memory to write the TIFF image.");
    return rc;
  }
  if (rc) return rc;
  return held.put_held(out);
}
