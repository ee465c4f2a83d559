/*
 * Drives one image operation through five ways of receiving its output and holds each to the same
 * expected description. A run builds the source, and an output record if the kind needs one, calls
 * the operation in its constructor and keeps the pointers for the checks; release must be called
 * explicitly afterwards. check_op_modes does this once normally and once more under an allocation
 * sweep, while run_new covers just the new-record case and returns a snapshot that outlives the
 * record.
 */
#include "op_modes.h"

#include <string.h>

#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// The values index kKindNames and bound the loop in check_op_modes, so a new kind needs a name at
// the same position and must lie between the first and last.
enum out_kind { OUT_NEW, OUT_NULL_ARG, OUT_SELF, OUT_EXISTING_EMPTY, OUT_EXISTING_SIZED };
const char* const kKindNames[] = {"new record", "null output argument", "source's own pointer",
                                  "existing record without data", "existing record with data"};

// One run: the source and (for the existing kinds) the output record, then the operation.
struct run {
  check_alloc& a;
  img_record* src = nullptr;
  img_record* existing = nullptr;
  img_record* out = nullptr;
  uint8_t* existing_data = nullptr;
  int32_t rc = 0;

  run(check_alloc& al, const image_desc& s, out_kind kind, int32_t result_size, const image_op& op)
      : a(al) {
    src = make_image(a, s);
    if (kind == OUT_EXISTING_EMPTY || kind == OUT_EXISTING_SIZED) {
      // The existing output starts as a 1 by 1 image with two colours and an aux block, so stale
      // fields show up in the comparison. In the sized case its buffer has exactly the byte count
      // of the expected result.
      image_desc e;
      e.width = 1;
      e.height = 1;
      e.bytes_line = 1;
      e.type = IMG_CMAP;
      e.depth = 8;
      e.cmap = {entry8(1, 2, 3), entry8(4, 5, 6)};
      e.aux = true;
      if (kind == OUT_EXISTING_SIZED) e.data.assign(static_cast<size_t>(result_size), 0x5A);
      existing = make_image(a, e);
      existing_data = existing->data;
    }
    switch (kind) {
      case OUT_NEW:
        rc = op(a, src, &out);
        break;
      case OUT_NULL_ARG:
        rc = op(a, src, nullptr);
        // With no output pointer the result is written into the source, so the checks look there.
        out = src;
        break;
      case OUT_SELF:
        out = src;
        rc = op(a, src, &out);
        if (rc == IMG_OK) out = src;
        break;
      default:
        out = existing;
        rc = op(a, src, &out);
        break;
    }
  }
  img_record* result() const { return out; }
  // The output may be the same record as the source or the existing one; the comparisons make sure
  // each record is freed once.
  void release() {
    if (existing) free_image(a, existing);
    if (out && out != src && out != existing) free_image(a, out);
    free_image(a, src);
  }
};

// The aux block is left to the caller, because whether it should be there depends on the output
// kind.
void expect_same_result(const img_record* r, const image_desc& e) {
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, e.type);
  EXPECT_EQ(r->depth, e.depth);
  EXPECT_EQ(r->width, e.width);
  EXPECT_EQ(r->height, e.height);
  EXPECT_EQ(r->bytes_line, e.bytes_line);
  EXPECT_EQ(data_of(r), e.data);
  EXPECT_EQ(cmap_of(r), e.cmap);
  EXPECT_EQ(r->display, 0u);
}

}  // namespace

image_desc desc_of(const img_record* r) {
  image_desc s;
  s.type = r->type;
  s.depth = r->depth;
  s.width = r->width;
  s.height = r->height;
  s.bytes_line = r->bytes_line;
  s.data = data_of(r);
  s.cmap = cmap_of(r);
  s.aux = r->aux != nullptr;
  return s;
}

image_desc run_new(const image_desc& src, const image_op& op) {
  check_alloc a;
  run r(a, src, OUT_NEW, 0, op);
  image_desc out;
  EXPECT_EQ(r.rc, IMG_OK);
  if (r.rc == IMG_OK) out = desc_of(r.out);
  expect_image(r.src, src);
  r.release();
  EXPECT_TRUE(a.clean()) << a.report();
  return out;
}

void check_op_modes(const image_desc& src, const image_op& op, const image_desc& expected) {
  const int32_t size = static_cast<int32_t>(expected.data.size());
  for (int k = OUT_NEW; k <= OUT_EXISTING_SIZED; ++k) {
    const auto kind = static_cast<out_kind>(k);
    SCOPED_TRACE(kKindNames[k]);
    {
      check_alloc a;
      run r(a, src, kind, size, op);
      ASSERT_EQ(r.rc, IMG_OK);
      expect_same_result(r.result(), expected);
      // In place the source has become the result and can't be compared with its old description;
      // only the presence of its aux block carries over.
      if (kind == OUT_NULL_ARG || kind == OUT_SELF) {
        EXPECT_EQ(r.src->aux != nullptr, src.aux) << "in place keeps the aux block";
      } else {
        expect_image(r.src, src);
        EXPECT_EQ(r.out->aux != nullptr, expected.aux);
        if (r.out->aux && r.src->aux) {
          EXPECT_NE(r.out->aux, r.src->aux) << "each record owns its aux block";
        }
      }
      if (kind == OUT_EXISTING_SIZED) {
        // A buffer that already has the right size must be reused, not replaced.
        EXPECT_EQ(r.out->data, r.existing_data);
      }
      r.release();
      EXPECT_TRUE(a.clean()) << a.report();
    }
    const int failures = run_alloc_sweep(
        [&](check_alloc& a) {
          run r(a, src, kind, size, op);
          // After a failure the source must be intact even for the in-place kinds, so an operation
          // can't change it before its last allocation has succeeded.
          if (r.rc != IMG_OK) {
            expect_image(r.src, src);
            if (kind == OUT_NEW) {
              EXPECT_EQ(r.out, nullptr);
            }
            if (r.existing) {
              EXPECT_EQ(r.existing->data, r.existing_data) << "an existing output keeps its buffer";
            }
            // Leaves release only the records this run built itself.
            if (kind != OUT_NULL_ARG && kind != OUT_SELF && r.out != r.existing) r.out = nullptr;
            if (kind == OUT_SELF) r.out = r.src;
          }
          r.release();
          return r.rc;
        },
        IMG_E_NOMEM);
    // With a buffer of the right size the operation may have nothing to allocate, so zero failures
    // is accepted for that kind alone.
    if (kind != OUT_EXISTING_SIZED) {
      EXPECT_GT(failures, 0);
    }
  }
}
