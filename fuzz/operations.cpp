// The operations driver of the image fuzz targets: one switch over the vector's image
// operations and the checks every call ends with (see operations.h).
#include "operations.h"

#include <string.h>

#include <string>
#include <vector>

#include "harness.h"
#include "support/test_image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// A block an operation gave besides its image (a colormap, a list, a text): freed as one of
// unknown size, so these checks need not repeat each operation's sizing.
void give_back(check_alloc& a, void* block) {
  // A null block is skipped, so a caller may pass on an output that the operation was not asked
  // for.
  if (block) a.pair.free(a, block, -1, 4);
}

// Case 15 picks an entry modulo 8 and copies it into an array of 40 bytes, so a change here must
// keep eight texts that fit there with their NUL.
const char* const kConvertOptions[] = {"TYPE=GRAY", "TYPE=CMAP", "TYPE=RGBA", "TYPE=RGBA DEPTH=32",
                                       "TYPE=CMAP COLORS=2", "TYPE=GRAY DITHER", "", "TYPE=BAD"};
// Case 27 picks an entry modulo 5; a longer table needs that modulus raised too, or the added
// texts are not reached.
const char* const kFilters[] = {"3 1 1 1 1 1 1 1 1 1 9", "3 0 -1 0 -1 5 -1 0 -1 0", "1 1 0",
                                "5 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 25 0 A",
                                "3 1 2 1 2 4 2 1 2 1 0"};

// A small colormap the dithers and remaps are given.
struct palette {
  cmap_entry c[8];
  // Multiplying by 257 repeats a byte in both halves of 16 bits: 0x12 becomes 0x1212 and 255
  // becomes 65535. The three channels come from bytes i, i+3 and i+5 modulo 8, so entry 6 uses
  // bytes 6, 1 and 3.
  palette(const op_params& p) {
    for (int i = 0; i < 8; ++i)
      c[i] = {static_cast<uint16_t>(p.b[i] * 257), static_cast<uint16_t>(p.b[(i + 3) % 8] * 257),
              static_cast<uint16_t>(p.b[(i + 5) % 8] * 257)};
  }
};

}  // namespace

int32_t fuzz_operation(check_alloc& a, img_record* src, uint8_t op, const op_params& p,
                       bool in_place) {
  // Taken before the call, because the checks after the switch compare the source with this state.
  const image_snapshot before(src);
  // In place, the source is its own output; otherwise null asks for a new record. Later `out !=
  // src` tells whether there is a record to free.
  img_record* out = in_place ? src : nullptr;
  const palette pal(p);
  // Between 1 and 8, so the count handed over with pal.c stays within its eight entries.
  const int n = p.small(7, 8) + 1;
  // The record may hold a negative size; it becomes 0 here instead of wrapping to a huge size_t in
  // the buffer sizes.
  const size_t w = src->width > 0 ? static_cast<size_t>(src->width) : 0;
  const size_t h = src->height > 0 ? static_cast<size_t>(src->height) : 0;
  std::vector<uint8_t> buffer(w * h + 1);
  // Rows of one bit per pixel are padded to whole bytes: width 9 and height 2 need 2 * 2 bytes,
  // plus the one that keeps the buffer from being empty.
  std::vector<uint8_t> bits((w + 7) / 8 * h + 1);
  int32_t count = 0;
  int32_t rc = 0;
  bool makes_image = true;   // the operation gives an image through `out`
  bool keeps_source = true;  // a successful operation leaves the source as it was
  // Kinds 0 to 28 have their own case; 29 to 33 fall to the default.
  const int kind = op % 34;
  switch (kind) {
    case 0: rc = igdup(a, src, &out); break;
    // A coordinate runs from -4 to 19, so corners outside the image are tried as well.
    case 1: rc = igcrop(a, src, &out, p.coord(0), p.coord(1), p.coord(2), p.coord(3), p.b[4] & 1); break;
    case 2: rc = igresize(a, src, &out, p.coord(0) + 2, p.coord(1) + 2, p.b[2] & 7); break;
    case 3: rc = iginvert(a, src, &out, p.b[0] & 3); break;
    case 4: makes_image = false; rc = igcolors(a, src, &count); break;
    case 5: rc = igquant(a, src, &out, p.small(0, 260) - 1); break;
    case 6: {
      makes_image = false;
      cmap_entry* cm = nullptr;
      count = p.small(0, 260);
      rc = igquantbuf(a, src, buffer.data(), &count, &cm, 0);
      if (rc == 0) give_back(a, cm);
      break;
    }
    case 7: rc = igdither(a, src, &out, n, pal.c, p.b[0] & 0x1F); break;
    case 8: makes_image = false; rc = igfsdit(a, src, buffer.data(), n, pal.c, 0); break;
    case 9: makes_image = false; rc = igbwdit(a, src, bits.data(), p.b[0] & 3); break;
    case 10: rc = igrot90(a, src, &out, 90 * p.small(0, 5), p.b[1] & 1); break;
    case 11: {
      img_transparency t{};
      t.flags = p.b[0] & 2;
      t.fill.rgb[0] = p.b[1];
      t.fill.rgb[1] = p.b[2];
      t.fill.rgb[2] = p.b[3];
      // The factor runs from -4.0 to just under 4.0: byte 128 gives 0 and byte 160 gives 1.0.
      rc = igoshr(a, src, (p.b[4] & 1) ? &t : nullptr, &out, p.b[5] & 1,
                  (static_cast<int>(p.b[6]) - 128) / 32.0, p.b[7] & 3);
      break;
    }
    case 12: rc = iggamma(a, src, &out, p.b[0] / 64.0); break;
    case 13: rc = igflip(a, src, &out, p.b[0] & 1, p.b[1] & 1); break;
    case 14: rc = igremap(a, src, &out, n, pal.c, p.b[0] & 3); break;
    case 15: {
      char options[40];
      strcpy(options, kConvertOptions[p.b[0] % 8]);
      rc = igconvert(a, src, &out, options, static_cast<int32_t>(p.b[1]) - 2);
      break;
    }
    case 16: {
      makes_image = false;
      uint16_t* colours = nullptr;
      uint32_t* counts = nullptr;
      int32_t reserved = 0, transparent = 0, translucent = 0;
      rc = igrgbcount(a, src, &count, (p.b[0] & 1) ? &colours : nullptr,
                      (p.b[0] & 2) ? &counts : nullptr, &reserved, &transparent, &translucent, 0);
      if (rc == 0) give_back(a, colours);
      if (rc == 0) give_back(a, counts);
      break;
    }
    case 17: {
      makes_image = false;
      cmap_entry* cm = nullptr;
      rc = iggetcmap(a, src, &cm, &count);
      if (rc == 0) give_back(a, cm);
      break;
    }
    case 18: {
      // Against a copy of itself (the comparison must find no difference) or against null.
      makes_image = false;
      img_record* diff = nullptr;
      rc = igcompare(a, src, src, (p.b[0] & 1) ? &diff : nullptr, &count, 1);
      if (rc == 0) fuzz_check(count == 0, "an image differs from itself");
      // Freed whenever it was set, whatever the result code, so a difference image cannot outlive
      // a failed comparison.
      if (diff) igfree(a, diff);
      break;
    }
    case 19: keeps_source = false; rc = igshade(a, src, &out, p.b[0] & 3); break;
    case 20: {
      makes_image = false;
      int32_t diff = 0;
      rc = igcmapchk(a, src, pal.c, n, &diff);
      break;
    }
    case 21: rc = igtile(a, src, &out, p.coord(0) + 4, p.coord(1) + 4, p.b[2] & 1); break;
    // The level runs from -10 to 500, past both ends of an 8-bit sample.
    case 22: rc = igbilevel(a, src, &out, static_cast<int32_t>(p.b[0]) * 2 - 10, 0); break;
    case 23:
      makes_image = false;
      rc = igthreshold(a, src, bits.data(), static_cast<int32_t>(p.b[0]) * 2 - 10, 0);
      break;
    case 24:
    case 25:
    case 26: {
      makes_image = false;
      char* text = nullptr;
      int32_t length = 0;
      if (kind == 24)
        rc = igbarcode(a, src, p.coord(0), p.coord(1), p.coord(2) + 8, p.coord(3) + 8, p.b[4] % 4,
                       nullptr, &text, &length, p.b[5] & 7);
      else if (kind == 25)
        rc = igcode39(a, src, p.coord(0), p.coord(1), p.coord(2) + 8, p.coord(3) + 8, p.b[4] & 1,
                      &text, &length, p.b[5] & 7);
      else
        rc = igcode128(a, src, p.coord(0), p.coord(1), p.coord(2) + 8, p.coord(3) + 8, p.b[4] & 1,
                       &text, &length, p.b[5] & 7);
      if (rc == 0) give_back(a, text);
      break;
    }
    case 27: rc = igfilter(a, src, &out, kFilters[p.b[0] % 5]); break;
    case 28: rc = ig32to24(a, src, &out); break;
    default: {
      // The dithers again with other colormap sizes: the whole range a caller may give.
      const int32_t k = static_cast<int32_t>(p.b[6]) + 1;
      std::vector<cmap_entry> big(static_cast<size_t>(k > 256 ? 256 : k));
      for (size_t i = 0; i < big.size(); ++i) big[i] = pal.c[i % 8];
      // 34 is even, so op has the parity of its kind: 29, 31 and 33 go to igdither, 30 and 32 to
      // igfsdit.
      if (op % 2) {
        rc = igdither(a, src, &out, static_cast<int32_t>(big.size()), big.data(), p.b[0] & 0x1F);
      } else {
        makes_image = false;
        rc = igfsdit(a, src, buffer.data(), static_cast<int32_t>(big.size()), big.data(), 0);
      }
      break;
    }
  }
  // A successful in-place image operation is meant to change the source, so it is not compared. A
  // failure is compared in every mode, even for igshade, whose success may alter the source.
  if (rc < 0 || !in_place || !makes_image) {
    if (rc < 0 || keeps_source) {
      const image_snapshot after(src);
      // An output asked to share the source's colormap (flag 1) may change it for both.
      const bool shared = rc >= 0 && makes_image && out && out != src && out->cmap &&
                          out->cmap == src->cmap;
      fuzz_check(after.record == before.record && after.data == before.data &&
                     after.aux == before.aux && (shared || after.cmap == before.cmap),
                 "the source changed");
    }
  }
  if (makes_image && out && out != src) {
    if (rc < 0) fuzz_check(false, "a failed operation gave an output");
    // Asked to share the source's colormap (operation flag 1), the output holds its pointer.
    if (out->cmap && out->cmap == src->cmap) {
      // Detached before igfree, which would otherwise free the colormap that the source still
      // uses.
      out->cmap = nullptr;
      out->cmap_length = 0;
    }
    igfree(a, out);
  }
  return rc;
}
