// igmkname: builds a packed location name from a kind and its parts. Kind 0 takes a name
// in either form as its first part and adds the caller's further parts to it.
#include <string.h>

#include "image/record.h"
#include "location/name_codec.h"
#include "module/bridge.h"
#include "vyrimgu/vector.h"

namespace {

constexpr int32_t kMaxName = 32767;

// Out lengths of a refusal.
constexpr int32_t kTooFew = -1, kTooMany = -2, kBadKind = -3, kNoSpace = 1, kNoParts = 8;

struct part_counts {
  int32_t min, max, required;
};

part_counts counts_for(int32_t kind, int32_t count) {
  switch (kind) {
    case LOC_DIRMEMBER:
    case LOC_REFMEMBER:
      return {2, 3, 2};
    case LOC_CATIMAGE:
    case LOC_CATLINK:
      return {1, count > 2 ? 4 : 2, 1};
    default:
      return {1, 2, 1};
  }
}

loc_span span_of(const char* text) {
  return {text ? text : "", text ? static_cast<int32_t>(strlen(text)) : 0};
}

// True when the text, compared without case, holds `pattern` (upper case).
bool holds_upper(const char* text, const char* pattern) {
  if (!text) return false;
  const size_t n = strlen(pattern);
  for (const char* p = text; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i]) {
      char c = p[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != pattern[i]) break;
      ++i;
    }
    if (i == n) return true;
  }
  return false;
}

// The expected part count of a decoded name that already carries its options.
int32_t full_count(const loc_decoded& d) {
  if (d.kind == LOC_DIRMEMBER || d.kind == LOC_REFMEMBER) return 3;
  if (d.kind == LOC_CATIMAGE || d.kind == LOC_CATLINK) return d.count == 2 ? 2 : 4;
  return 2;
}

char* refuse(int32_t* out_length, int32_t code) {
  if (out_length) *out_length = code;
  return nullptr;
}

}  // namespace

extern "C" char* igmkname(host_task*, img_allocator* alloc, int32_t kind, int32_t count,
                          const char* const* parts, int32_t* out_length) {
  if (!alloc) return refuse(out_length, kNoSpace);
  if (kind < 0 || kind > LOC_CATLINK) {
    host_log("%1zLocation kind %d is not valid.", kind);
    return refuse(out_length, kBadKind);
  }
  const part_counts pc = counts_for(kind, count);
  if (count < pc.min) return refuse(out_length, kTooFew);
  if (count > pc.max) return refuse(out_length, kTooMany);
  auto part = [&](int32_t i) { return parts ? parts[i] : nullptr; };

  // A name whose required parts are blank names no place: a single blank, unless its
  // options ask for the clipboard.
  bool named = false;
  for (int32_t i = 0; i < pc.required; ++i) {
    const loc_span s = span_of(part(i));
    if (!loc_blank(s.text, s.length)) named = true;
  }
  if (!named && !(count > pc.required && holds_upper(part(count - 1), "FORMAT=CLIPBOA"))) {
    char* blank = static_cast<char*>(img_alloc(alloc, 2, IMG_AF_TEXT));
    if (!blank) return refuse(out_length, kNoSpace);
    blank[0] = ' ';
    blank[1] = '\0';
    if (out_length) *out_length = 2;
    return blank;
  }

  // The parts to write.
  loc_span out[LOC_MAX_PARTS];
  int32_t n = 0;
  char* merged = nullptr;  // old options, a blank, the caller's options
  int32_t merged_size = 0;
  if (kind == 0) {
    loc_decoded d;
    if (loc_decode(part(0), &d) != LOC_DEC_OK || d.count < 1) return refuse(out_length, kNoParts);
    kind = d.kind;
    for (int32_t i = 0; i < d.count; ++i) out[n++] = d.parts[i];
    if (count >= 2 && part(1)) {
      if (d.count == full_count(d)) {
        const loc_span old = d.parts[d.count - 1];
        const loc_span add = span_of(part(1));
        merged_size = old.length + add.length + 2;
        merged = static_cast<char*>(img_alloc(alloc, merged_size, IMG_AF_TEXT));
        if (!merged) return refuse(out_length, kNoSpace);
        memcpy(merged, old.text, static_cast<size_t>(old.length));
        merged[old.length] = ' ';
        memcpy(merged + old.length + 1, add.text, static_cast<size_t>(add.length));
        out[n - 1] = {merged, old.length + 1 + add.length};
      } else {
        if (n + count - 1 > LOC_MAX_PARTS) return refuse(out_length, kTooMany);
        for (int32_t i = 1; i < count; ++i) out[n++] = span_of(part(i));
      }
    }
  } else {
    for (int32_t i = 0; i < count; ++i) out[n++] = span_of(part(i));
  }

  // The header: 0x01, the kind and the count. A kind taken from a decoded name may be large
  // enough to need the three-digit form.
  int64_t total = 1 + loc_b62_size(kind) + loc_b62_size(n);
  for (int32_t i = 0; i < n; ++i) {
    out[i].length = loc_strip(out[i].text, out[i].length);
    total += out[i].length + (out[i].length >= 3844 ? 4 : 2);
  }
  char* name = nullptr;
  if (total <= kMaxName) name = static_cast<char*>(img_alloc(alloc, total, IMG_AF_TEXT));
  if (name) {
    char* w = name;
    *w++ = 0x01;
    w += loc_b62_write(w, kind);
    w += loc_b62_write(w, n);
    for (int32_t i = 0; i < n; ++i) {
      w += loc_b62_write(w, out[i].length);
      memcpy(w, out[i].text, static_cast<size_t>(out[i].length));
      w += out[i].length;
    }
    if (out_length) *out_length = static_cast<int32_t>(w - name);
  } else if (out_length) {
    *out_length = kNoSpace;
  }
  img_free(alloc, merged, merged_size);
  return name;
}
