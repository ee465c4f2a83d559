// Every image operation of the vector on records of every type and depth a reader or the
// host could hand in: each one either works or refuses with a defined result code and a
// message, leaks nothing and leaves the source as it was. Depths below 8 (and 0) are where a
// size derived from "depth / 8" turns into a division by zero or an empty row.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/test_host.h"
#include "support/test_image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Nine pixels end inside a byte at depths 1, 2, 3 and 4 (9, 18, 27 and 36 bits), so row sizes that
// round down come out too short.
constexpr int kWidth = 9, kHeight = 5;

struct source_shape {
  int width, height;
  bool colormap;  // colour-mapped and grey records carry 16 entries
};
// The 1 x 1 shape is too small for the fixed crop rectangle used below, which makes it a test of
// range checks as well as of depth.
const source_shape kShapes[] = {{kWidth, kHeight, true}, {kWidth, kHeight, false}, {1, 1, true}};

// A source of the given type, depth and shape: rows packed to the byte (one byte for depth
// 0), every byte set.
img_record* odd_source(check_alloc& a, int type, int depth, const source_shape& shape) {
  // A packed row at depth 0 would have no bytes at all, so that depth gets an explicit row of one
  // byte; for the others 0 leaves the row size to make_image.
  const int bpl = depth == 0 ? 1 : 0;
  const int entries = type == IMG_RGBA || !shape.colormap ? 0 : 16;
  img_record* img = make_image(a, shape.width, shape.height, type, depth, bpl, entries);
  // The step 37 is odd, so byte values repeat only after 256 bytes. Byte 7, for example, is 7 * 37
  // + 11 = 270, stored as 14.
  for (int32_t i = 0; i < img->data_length; ++i)
    img->data[i] = static_cast<uint8_t>(i * 37 + 11);
  // The first component climbs to 15 * 4369 = 65535, the second falls to 5535, and the third
  // wraps: entry 8 gives 72000 - 65536 = 6464.
  for (int i = 0; i < entries; ++i)
    img->cmap[i] = cmap_entry{static_cast<uint16_t>(i * 4369), static_cast<uint16_t>(65535 - i * 4000),
                              static_cast<uint16_t>((i * 9000) & 0xFFFF)};
  return img;
}

// Eight colours with each component either 0 or 65535, taken from the bits of the index: entry 5
// is (65535, 0, 65535). The vector is static, so the raw pointer that the operations capture stays
// valid for as long as the tests run.
const std::vector<cmap_entry>& given_colormap() {
  static const std::vector<cmap_entry> m = [] {
    std::vector<cmap_entry> v;
    for (int i = 0; i < 8; ++i)
      v.push_back(cmap_entry{static_cast<uint16_t>((i & 1) * 65535),
                             static_cast<uint16_t>((i >> 1 & 1) * 65535),
                             static_cast<uint16_t>((i >> 2) * 65535)});
    return v;
  }();
  return m;
}

// An operation on a source; it may make an output image (`out`), which the test checks and
// frees. Other blocks it is handed it frees itself.
using op_fn = std::function<int32_t(check_alloc&, img_record* src, img_record** out)>;

// The name labels failures and also becomes the test's name, so it has to differ from the others
// even after punctuation is replaced.
struct op_case {
  std::string name;
  op_fn run;
  bool in_place_only = false;  // works on the source itself (its change is the point)
};

// Lends f a scratch buffer for operations that write pixels to memory of the caller. It has room
// for the largest shape at 4 bytes a pixel plus 64 spare bytes, 9 * 5 * 4 + 64 = 244, and is gone
// on return; the pixels written are not examined.
int32_t into_buffer(const std::function<int32_t(uint8_t*)>& f) {
  std::vector<uint8_t> buf(static_cast<size_t>(kWidth) * kHeight * 4 + 64, 0x5A);
  return f(buf.data());
}

// Runs a decoder over the whole image, with inclusive corners. The text belongs to the caller only
// on success and is released with the length the decoder reported. After a refusal it is not freed
// here, so a block left behind shows up as a leak in the test.
int32_t decode(check_alloc& a, igcode39_fn decoder, img_record* s) {
  char* text = nullptr;
  int32_t length = 0;
  const int32_t rc = decoder(a, s, 0, 0, s->width - 1, s->height - 1, 1, &text, &length, 0);
  if (rc == IMG_OK) a.pair.free(a, text, length, 0);
  return rc;
}

// Ownership of the text is as in decode, but the last two coordinates are passed as -1 and not
// worked out from the image.
int32_t barcode(check_alloc& a, img_record* s, const char* type) {
  char* text = nullptr;
  int32_t length = 0;
  const int32_t rc = igbarcode(a, s, 0, 0, -1, -1, 0, type, &text, &length, 0);
  if (rc == IMG_OK) a.pair.free(a, text, length, 0);
  return rc;
}

// Builds the list of operations, some of them several times with different arguments. An operation
// that returns an image does so through o and leaves freeing to the test; any other block has to
// be freed inside its lambda, with the exact size, or the leak check fails.
std::vector<op_case> all_operations() {
  const cmap_entry* given = given_colormap().data();
  const int32_t n = static_cast<int32_t>(given_colormap().size());
  std::vector<op_case> ops = {
      {"igdup", [](check_alloc& a, img_record* s, img_record** o) { return igdup(a, s, o); }},
      {"igcrop", [](check_alloc& a, img_record* s,
                    img_record** o) { return igcrop(a, s, o, 1, 1, 5, 3, 0); }},
      {"igresize", [](check_alloc& a, img_record* s,
                      img_record** o) { return igresize(a, s, o, 13, 3, 0); }},
      {"igresize smooth", [](check_alloc& a, img_record* s,
                             img_record** o) { return igresize(a, s, o, 4, 7, 4); }},
      {"igresize smooth onto own", [](check_alloc& a, img_record* s,
                                      img_record** o) { return igresize(a, s, o, 4, 7, 5); }},
      {"iginvert", [](check_alloc& a, img_record* s, img_record** o) { return iginvert(a, s, o, 0); }},
      {"igcolors", [](check_alloc& a, img_record* s, img_record**) {
         int32_t count = 0;
         return igcolors(a, s, &count);
       }},
      {"igquant", [](check_alloc& a, img_record* s, img_record** o) { return igquant(a, s, o, 16); }},
      {"igquantbuf", [](check_alloc& a, img_record* s, img_record**) {
         return into_buffer([&](uint8_t* buf) {
           int32_t count = 16;
           cmap_entry* cm = nullptr;
           // The count goes in as 16 and is read again after the call, so the colormap is freed by
           // the number of entries reported back, at 6 bytes each.
           const int32_t rc = igquantbuf(a, s, buf, &count, &cm, 0);
           if (rc == IMG_OK) a.pair.free(a, cm, count * 6, 0);
           return rc;
         });
       }},
      {"igfsdit", [=](check_alloc& a, img_record* s, img_record**) {
         return into_buffer([&](uint8_t* buf) { return igfsdit(a, s, buf, n, given, 0); });
       }},
      {"igbwdit", [](check_alloc& a, img_record* s, img_record**) {
         return into_buffer([&](uint8_t* buf) { return igbwdit(a, s, buf, 0); });
       }},
      {"igrot90 90", [](check_alloc& a, img_record* s, img_record** o) { return igrot90(a, s, o, 90, 0); }},
      {"igrot90 180", [](check_alloc& a, img_record* s, img_record** o) { return igrot90(a, s, o, 180, 0); }},
      {"igrot90 270", [](check_alloc& a, img_record* s, img_record** o) { return igrot90(a, s, o, 270, 0); }},
      {"igoshr horizontal", [](check_alloc& a, img_record* s, img_record** o) {
         img_transparency t{};
         return igoshr(a, s, &t, o, 0, 0.5, 0);
       }},
      {"igoshr vertical", [](check_alloc& a, img_record* s, img_record** o) {
         img_transparency t{};
         return igoshr(a, s, &t, o, 1, -0.7, 0);
       }},
      {"iggamma", [](check_alloc& a, img_record* s, img_record** o) { return iggamma(a, s, o, 2.2); }},
      {"igflip 0", [](check_alloc& a, img_record* s, img_record** o) { return igflip(a, s, o, 0, 0); }},
      {"igflip 1", [](check_alloc& a, img_record* s, img_record** o) { return igflip(a, s, o, 1, 0); }},
      {"igconvert GRAY", [](check_alloc& a, img_record* s, img_record** o) {
         // A local array gives every call its own writable copy of the option text, which a string
         // literal would not.
         char options[] = "TYPE=GRAY";
         return igconvert(a, s, o, options, -1);
       }},
      {"igconvert CMAP", [](check_alloc& a, img_record* s, img_record** o) {
         char options[] = "TYPE=CMAP";
         return igconvert(a, s, o, options, -1);
       }},
      {"igconvert RGBA", [](check_alloc& a, img_record* s, img_record** o) {
         char options[] = "TYPE=RGBA";
         return igconvert(a, s, o, options, -1);
       }},
      {"igconvert RGBA transparent", [](check_alloc& a, img_record* s, img_record** o) {
         char options[] = "TYPE=RGBA";
         return igconvert(a, s, o, options, 3);
       }},
      {"igrgbcount", [](check_alloc& a, img_record* s, img_record**) {
         int32_t count = 0;
         uint16_t* colours = nullptr;
         uint32_t* counts = nullptr;
         const int32_t rc = igrgbcount(a, s, &count, &colours, &counts, nullptr, nullptr, nullptr, 0);
         if (rc == IMG_OK) {
           // The size of a colour depends on the source: 8 bytes at depth 32 and 6 otherwise. Ten
           // colours are therefore freed as 80 or 60 bytes, with 40 more for their counts.
           a.pair.free(a, colours, count * (s->depth == 32 ? 8 : 6), 0);
           a.pair.free(a, counts, count * 4, 0);
         }
         return rc;
       }},
      {"iggetcmap", [](check_alloc& a, img_record* s, img_record**) {
         cmap_entry* cm = nullptr;
         int32_t count = 0;
         const int32_t rc = iggetcmap(a, s, &cm, &count);
         // Success without a colormap is accepted, so the pointer is tested before the block is
         // freed.
         if (rc == IMG_OK && cm) a.pair.free(a, cm, count * 6, 0);
         return rc;
       }},
      {"igcompare with itself", [](check_alloc& a, img_record* s, img_record** o) {
         int32_t count = 0;
         return igcompare(a, s, s, o, &count, 1);
       }},
      {"igcompare with an RGB image", [](check_alloc& a, img_record* s, img_record** o) {
         // The second image comes from the allocator under test, so it is freed whatever the
         // comparison returns.
         img_record* other = make_image(a, s->width, s->height, IMG_RGBA, 24);
         int32_t count = 0;
         const int32_t rc = igcompare(a, s, other, o, &count, 1);
         igfree(a, other);
         return rc;
       }},
      {"igcmapchk", [=](check_alloc& a, img_record* s, img_record**) {
         int32_t diffs = 0;
         return igcmapchk(a, s, given, n, &diffs);
       }},
      {"igtile", [](check_alloc& a, img_record* s, img_record** o) { return igtile(a, s, o, 20, 7, 0); }},
      {"igbilevel", [](check_alloc& a, img_record* s, img_record** o) { return igbilevel(a, s, o, 0, 0); }},
      {"igthreshold", [](check_alloc& a, img_record* s, img_record**) {
         return into_buffer([&](uint8_t* buf) { return igthreshold(a, s, buf, 100, 0); });
       }},
      {"igbarcode CODE39", [](check_alloc& a, img_record* s, img_record**) { return barcode(a, s, "CODE39"); }},
      {"igbarcode CODE128", [](check_alloc& a, img_record* s, img_record**) { return barcode(a, s, "CODE128"); }},
      {"igcode39", [](check_alloc& a, img_record* s, img_record**) { return decode(a, igcode39, s); }},
      {"igcode128", [](check_alloc& a, img_record* s, img_record**) { return decode(a, igcode128, s); }},
      {"igfilter", [](check_alloc& a, img_record* s, img_record** o) {
         return igfilter(a, s, o, "3 1 1 1 1 1 1 1 1 1 9");
       }},
      {"ig32to24", [](check_alloc& a, img_record* s, img_record** o) { return ig32to24(a, s, o); }},
  };
  for (uint32_t flags : {0x0u, 0x10u, 0x80u, 0x100u, 0x200u, 0x100u | 0x400u, 0x10u | 0x1000u}) {
    char hex[16];
    // The flags go into the name to keep the cases apart: 0x100 | 0x400 becomes "igdither flags
    // 0x500".
    snprintf(hex, sizeof hex, "%X", flags);
    ops.push_back({std::string("igdither flags 0x") + hex, [=](check_alloc& a, img_record* s, img_record** o) {
                     return igdither(a, s, o, n, given, flags);
                   }});
  }
  for (uint32_t flags : {0x0u, 0x40u, 0x80u}) {
    ops.push_back({flags == 0 ? "igremap" : flags == 0x40 ? "igremap keep all" : "igremap substitute",
                   [=](check_alloc& a, img_record* s, img_record** o) {
                     return igremap(a, s, o, n, given, flags);
                   }});
  }
  for (uint32_t flags : {1u, 2u}) {
    ops.push_back({flags == 1 ? "igshade stipple" : "igshade greyed",
                   [=](check_alloc& a, img_record* s, img_record**) {
                     // The output pointer already holds the source, so the shading is done in
                     // place. The test's own out stays null, and the true below exempts a
                     // successful run from the unchanged-source check.
                     img_record* self = s;
                     return igshade(a, s, &self, flags);
                   },
                   true});
  }
  return ops;
}

// The codes a refusal of such a source may give.
// (IMG_E_CMAPSIZE: a grey image of more than 8 bits has no colormap of 256 entries or less;
// IMG_E_BADOPT: a rectangle or size that a 1 x 1 image cannot give.)
const std::set<int32_t> kRefusals = {IMG_E_UNSUPPORTED, IMG_E_BADARG,   IMG_E_BILEVEL,
                                     IMG_E_BADDATA,     IMG_E_NOTAVAIL, IMG_E_NOCODE,
                                     IMG_E_CMAPSIZE,    IMG_E_BADOPT};

// GoogleTest finds this by argument lookup and prints the name where it would otherwise dump the
// bytes of the struct.
void PrintTo(const op_case& c, std::ostream* os) { *os << c.name; }

// Each operation is one test, and that test loops over the shapes, types and depths itself.
class EveryDepth : public testing::TestWithParam<op_case> {};

}  // namespace

TEST_P(EveryDepth, WorksOrRefusesWithACodeAndAMessage) {
  const op_case& op = GetParam();
  test_host th;
  // Three shapes, three types and ten depths give 90 sources for each operation. The checks inside
  // are EXPECTs, so one bad combination does not hide the rest, and the trace names the one that
  // failed.
  for (const source_shape& shape : kShapes) {
  for (int type : {IMG_CMAP, IMG_RGBA, IMG_GRAY}) {
    for (int depth : {0, 1, 2, 3, 4, 8, 16, 24, 32, 48}) {
      SCOPED_TRACE(testing::Message() << op.name << " on type " << type << " depth " << depth
                                      << ", " << shape.width << "x" << shape.height
                                      << (shape.colormap ? "" : " without colormap"));
      // A new allocator for each combination ties a leak to the source that caused it.
      check_alloc a;
      img_record* src = odd_source(a, type, depth, shape);
      const image_snapshot before(src);
      // Emptied just before the call, so that a message from an earlier combination cannot pass
      // for this refusal's.
      th.log.clear();
      img_record* out = nullptr;
      const int32_t rc = op.run(a, src, &out);
      // The two IMG_S codes count as success too: a comparison that finds a difference has still
      // done its work.
      if (rc == IMG_OK || rc == IMG_S_DIFFERENT || rc == IMG_S_MISMATCH) {
        // A success may leave out null, as when an operation writes to a caller's buffer or has
        // nothing to convert.
        if (out) {
          EXPECT_GE(int64_t{out->data_length}, int64_t{out->height} * out->bytes_line);
          // The row must hold all its bits: 9 pixels at depth 3 are 27 bits, so 3 bytes are too
          // few and 4 will do.
          EXPECT_GE(out->bytes_line * 8, out->width * out->depth);
          // Output and source are freed separately, so a shared buffer would be released twice.
          EXPECT_NE(out->data, src->data);
          if (out->cmap) {
            EXPECT_NE(out->cmap, src->cmap) << "the output owns its colormap";
          }
          igfree(a, out);
        }
      } else {
        EXPECT_TRUE(kRefusals.count(rc)) << "result 0x" << std::hex << rc;
        EXPECT_FALSE(th.log.empty()) << "a refusal says why";
        EXPECT_EQ(out, nullptr);
      }
      // Even an operation that works in place must leave the source alone when it refuses.
      if (!op.in_place_only || rc != IMG_OK) {
        EXPECT_TRUE(image_snapshot(src) == before) << "the source was changed";
      }
      // The source goes last, after the comparison with its snapshot; only then can the allocator
      // be expected to hold nothing.
      igfree(a, src);
      EXPECT_TRUE(a.clean()) << a.report();
    }
  }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, EveryDepth, testing::ValuesIn(all_operations()),
                         [](const testing::TestParamInfo<op_case>& info) {
                           std::string s = info.param.name;
                           // GoogleTest allows only letters, digits and underscores here, so
                           // "igrot90 90" becomes "igrot90_90". The cast keeps isalnum defined for
                           // characters with a negative value.
                           for (char& c : s)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return s;
                         });
