// Output preparation and finishing, and the guard that undoes a half-made output.
#include "image/output.h"

#include <string.h>

#include "image/record.h"
#include "module/bridge.h"

extern "C" int32_t igprepout(img_allocator* alloc, img_record* src, img_record** out,
                             img_record** out_rec, uint8_t** io_data, int32_t size,
                             int32_t* out_status, uint32_t flags) {
  if (!out_rec || !io_data || !out_status) {
    host_log("%1zigprepout: the output record, data and status arguments are required");
    return IMG_E_BADARG;
  }
  if (!src) {
    host_log("%1zigprepout: no source image");
    return IMG_E_NULLIMG;
  }
  int32_t status = IMG_OUT_EXISTING;
  *out_status = status;
  if (!out || *out == src) {
    status = IMG_OUT_INPLACE;
    *out_status = status;
    // Only an output argument of null is refused for a displayed image.
    if (!out && src->display != 0) {
      host_log("%1zThe image is displayed and cannot be changed in place");
      return IMG_E_BADARG;
    }
    *out_rec = src;
  } else if (*out == nullptr) {
    auto* rec = static_cast<img_record*>(alloc->alloc(alloc, IMG_RECORD_SIZE, IMG_AF_RECORD));
    if (!rec) return IMG_E_NOMEM;
    *out = rec;
    status = IMG_OUT_NEW;
    *out_status = status;
    *out_rec = rec;
  } else {
    img_record* other = *out;
    // A record that claims no data but holds a buffer is refused too: nothing says the
    // buffer could take the output.
    if ((other->data_length != 0 && other->data_length != size) ||
        (other->data_length == 0 && other->data != nullptr && size != 0)) {
      host_log("%1zThe output image has a data length of %d where %d is needed",
               other->data_length, size);
      return IMG_E_BADARG;
    }
    *io_data = other->data;
    *out_rec = other;
  }
  if (*io_data != nullptr || (flags & IMG_PREP_NODATA)) return IMG_OK;
  auto* data = static_cast<uint8_t*>(img_alloc(alloc, size));
  if (data) {
    *io_data = data;
    if (status == IMG_OUT_EXISTING) *out_status = IMG_OUT_EXISTING_NODATA;
    return IMG_OK;
  }
  // A record made here goes again; the caller's own pointers (the source, an existing
  // output) are left as they were.
  if (status == IMG_OUT_NEW) {
    alloc->free(alloc, *out_rec, IMG_RECORD_SIZE, 0);
    *out_rec = nullptr;
    *out = nullptr;
  }
  return IMG_E_NOMEM;
}

int32_t img_finish_output(img_allocator* alloc, img_record* src, img_record* out_rec,
                          int32_t status, uint32_t flags) {
  if (status == IMG_OUT_INPLACE) {
    img_free(alloc, src->data, src->data_length);
    src->data = nullptr;
    return IMG_OK;
  }
  // The colormap copy comes first, so a failure leaves the output record as it was.
  // With IMG_FLAG_SHARE_CMAP the output keeps the source's colormap pointer (the operation
  // or the caller installs one of its own). Otherwise it gets a copy; a colormap pointer
  // without entries is not carried over, so no two records hold one block.
  cmap_entry* cmap = src->cmap;
  if (!(flags & IMG_FLAG_SHARE_CMAP)) {
    cmap = nullptr;
    if (src->cmap_length > 0) {
      const int64_t bytes = int64_t{src->cmap_length} * 6;
      cmap = static_cast<cmap_entry*>(img_alloc(alloc, bytes));
      if (!cmap) return IMG_E_NOMEM;
      if (src->cmap) memcpy(cmap, src->cmap, static_cast<size_t>(bytes));
    }
  }
  // The output keeps where the image came from and its transparent index in an auxiliary
  // block of its own; an operation that changes what the indexes mean settles the index
  // afterwards (img_transparent_settle).
  img_aux* aux = nullptr;
  if (src->aux) {
    aux = static_cast<img_aux*>(img_alloc(alloc, IMG_AUX_SIZE));
    if (!aux) {
      if (cmap != src->cmap) img_free(alloc, cmap, img_cmap_bytes(src->cmap_length));
      return IMG_E_NOMEM;
    }
    memcpy(aux, src->aux, IMG_AUX_SIZE);
  }
  if (status != IMG_OUT_NEW && out_rec != src) {
    // A reused record gives up what it owned before; its data buffer stays (it is the
    // output's buffer, or was replaced by one the caller installs).
    if (out_rec->cmap != src->cmap)
      img_free(alloc, out_rec->cmap, img_cmap_bytes(out_rec->cmap_length));
    img_free(alloc, out_rec->aux, IMG_AUX_SIZE);
    if (out_rec->display != 0) host_display_release(out_rec);
  }
  memcpy(out_rec, src, IMG_RECORD_SIZE);
  out_rec->display = 0;
  out_rec->aux = aux;
  out_rec->cmap = cmap;
  return IMG_OK;
}

int32_t img_transparent_follow(const img_record* src, const uint8_t* out, int64_t out_bpl) {
  const int32_t t = img_transparent_index(src);
  if (t < 0 || src->type != IMG_CMAP || src->depth != 8 || !out) return -1;
  // The index the first transparent pixel got: every transparent pixel must have got it,
  // and no other pixel.
  int32_t got = -1;
  for (int64_t y = 0; y < src->height && got < 0; ++y) {
    const uint8_t* s = src->data + y * src->bytes_line;
    for (int64_t x = 0; x < src->width; ++x)
      if (s[x] == t) {
        got = out[y * out_bpl + x];
        break;
      }
  }
  if (got < 0) return -1;  // no pixel is transparent: nothing to follow
  for (int64_t y = 0; y < src->height; ++y) {
    const uint8_t* s = src->data + y * src->bytes_line;
    const uint8_t* o = out + y * out_bpl;
    for (int64_t x = 0; x < src->width; ++x)
      if ((s[x] == t) != (o[x] == got)) return -1;
  }
  return got;
}

void img_transparent_settle(const char* op, img_record* out, int32_t index) {
  img_aux* aux = out->aux;
  if (!aux || !(aux->transp_flags & 2u)) return;
  if (index >= 0 && out->type == IMG_CMAP && out->cmap && index < out->cmap_length) {
    aux->transp_index = index;
    return;
  }
  aux->transp_flags &= ~2u;
  aux->transp_kind = 0;
  aux->transp_index = 0;
  if (out->type != IMG_CMAP || !out->cmap)
    host_log("%3z%s: the output has no colormap, so the transparent colour is dropped", op);
  else
    host_log("%3z%s: the transparent pixels do not share one entry of the new colormap, so the "
             "transparent colour is dropped", op);
}

img_output::~img_output() {
  if (done_ || status_ < 0) return;
  if (own_data_) img_free(alloc_, data_, size_);
  if (status_ == IMG_OUT_NEW && rec_) {
    alloc_->free(alloc_, rec_, IMG_RECORD_SIZE, 0);
    if (out_) *out_ = nullptr;
  }
}

int32_t img_output::prepare(int32_t size, uint32_t prep_flags, uint8_t* caller_buffer) {
  data_ = caller_buffer;
  size_ = size;
  int32_t st = IMG_OUT_EXISTING;
  const int32_t rc = igprepout(alloc_, src_, out_, &rec_, &data_, size, &st, prep_flags);
  if (rc != IMG_OK) {
    status_ = -1;
    return rc;
  }
  status_ = st;
  // The buffer is ours to free on failure only when the preparation allocated it.
  own_data_ = data_ != nullptr && data_ != caller_buffer &&
              (st == IMG_OUT_INPLACE || st == IMG_OUT_NEW || st == IMG_OUT_EXISTING_NODATA);
  return IMG_OK;
}

int32_t img_output::finish_only(uint32_t flags) {
  const int32_t rc = img_finish_output(alloc_, src_, rec_, status_, flags);
  if (rc != IMG_OK) return rc;
  done_ = true;
  own_data_ = false;
  return IMG_OK;
}

int32_t img_output::finish(uint32_t flags, int32_t width, int32_t height, int32_t bytes_line) {
  const int32_t rc = finish_only(flags);
  if (rc != IMG_OK) return rc;
  rec_->width = static_cast<int16_t>(width);
  rec_->height = static_cast<int16_t>(height);
  rec_->bytes_line = static_cast<int16_t>(bytes_line);
  rec_->data_length = size_;
  rec_->data = data_;
  return IMG_OK;
}
