// Runs an image operation through every kind of output (a new record, in place through a null
// output argument or the source's own pointer, an existing record with or without a buffer),
// expects the same result from each, and sweeps allocation failures over each: the failing
// call must give IMG_E_NOMEM, leak nothing and leave the source as it was.
#pragma once
#include <functional>

#include "images.h"

using image_op = std::function<int32_t(img_allocator*, img_record*, img_record**)>;

// A snapshot of a record's fields and blocks as a description.
image_desc desc_of(const img_record* r);

// The result with a new output record (the op must succeed); source checked unchanged.
image_desc run_new(const image_desc& src, const image_op& op);

// Every output kind gives `expected`; every allocation failure is clean.
void check_op_modes(const image_desc& src, const image_op& op, const image_desc& expected);
