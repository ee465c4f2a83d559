// Blank-padded text helpers.
#include "module/text.h"

#include <stdarg.h>
#include <string.h>

namespace {

// Compares, searches, copies and joins byte texts that carry an explicit length. clamp_length
// turns a null text or a negative length into 0, so the loops after it never touch the pointer.
// The sign of a destination size picks the output form in text_copy_field and the joins: zero or
// more is a padded field, negative a NUL-terminated buffer. Both join functions feed their pieces
// to a join_target and finish with close(), which writes the padding or the NUL; until then the
// destination is incomplete.
inline int32_t clamp_length(const char* text, int32_t length) {
  return (text == nullptr || length < 0) ? 0 : length;
}

}  // namespace

int32_t wzstcom(const char* a, int32_t a_length, const char* b, int32_t b_length) {
  const int32_t na = clamp_length(a, a_length);
  const int32_t nb = clamp_length(b, b_length);
  const int32_t longest = na > nb ? na : nb;
  for (int32_t i = 0; i < longest; ++i) {
    // Past its end a text reads as blanks: "ab" against "ab c" is equal at i = 2 and differs at i
    // = 3, where blank is below c, so the result is -4.
    const unsigned ca = i < na ? static_cast<unsigned char>(a[i]) : ' ';
    const unsigned cb = i < nb ? static_cast<unsigned char>(b[i]) : ' ';
    if (ca != cb) return ca < cb ? -(i + 1) : i + 1;
  }
  return 0;
}

int32_t wzstrip(const char* text, int32_t length) {
  int32_t n = clamp_length(text, length);
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

int32_t text_copy_field(const char* src, int32_t src_length, char* dest, int32_t dest_size) {
  if (dest_size >= 0) {
    if (src == nullptr) {
      memset(dest, ' ', static_cast<size_t>(dest_size));
      return 0;
    }
    int32_t n = src_length < 0 ? 0 : src_length;
    if (n > dest_size) n = dest_size;
    // The move comes before the padding, which could otherwise overwrite source bytes not yet
    // copied when the areas overlap.
    memmove(dest, src, static_cast<size_t>(n));
    memset(dest + n, ' ', static_cast<size_t>(dest_size - n));
    return n;
  }
  // -size - 1 computed without overflow for INT32_MIN.
  const int32_t capacity = -(dest_size + 1);
  if (src == nullptr) {
    dest[0] = '\0';
    return 0;
  }
  int32_t n = src_length < 0 ? 0 : src_length;
  // A dest_size of -9 gives capacity 8, leaving the ninth byte for the NUL; -1 gives 0, so only
  // the NUL is written.
  if (n > capacity) n = capacity;
  memmove(dest, src, static_cast<size_t>(n));
  dest[n] = '\0';
  return n;
}

void text_copy_padded(const char* src, int32_t src_length, char* dest, int32_t dest_size) {
  // A negative size means nothing to write here, not a NUL-terminated buffer as in
  // text_copy_field.
  if (dest_size <= 0) return;
  int32_t n = clamp_length(src, src_length);
  if (n > dest_size) n = dest_size;
  if (n > 0) memmove(dest, src, static_cast<size_t>(n));
  memset(dest + n, ' ', static_cast<size_t>(dest_size - n));
}

void text_move(const void* src, void* dest, int32_t count) {
  if (count > 0) memmove(dest, src, static_cast<size_t>(count));
}

int32_t text_span(const char* text, int32_t length, char c) {
  const int32_t n = clamp_length(text, length);
  for (int32_t i = 0; i < n; ++i)
    if (text[i] != c) return i;
  return -1;
}

int32_t text_find_char(const char* text, int32_t length, char c) {
  const int32_t n = clamp_length(text, length);
  for (int32_t i = 0; i < n; ++i)
    if (text[i] == c) return i;
  return -1;
}

int32_t text_find(const char* text, int32_t text_length, const char* pattern,
                  int32_t pattern_length) {
  if (text == nullptr) return -1;
  if (pattern == nullptr) return 0;
  const int32_t m =
      pattern_length < 0 ? static_cast<int32_t>(strlen(pattern)) : pattern_length;
  if (m == 0) return 0;
  const int32_t n = text_length < 0 ? 0 : text_length;
  for (int32_t i = 0; i + m <= n; ++i)
    if (memcmp(text + i, pattern, static_cast<size_t>(m)) == 0) return i;
  return -1;
}

int32_t text_all_equal(char c, const char* text, int32_t length) {
  if (length <= 0) return 1;
  if (text == nullptr) return 0;
  for (int32_t i = 0; i < length; ++i)
    if (text[i] != c) return 0;
  return 1;
}

namespace {

// The destination of text_join: a blank-padded field or a NUL-terminated buffer.
struct join_target {
  char* dest;
  bool field;
  int32_t room;
  int32_t at = 0;
  int32_t pieces = 0;

  join_target(char* d, int32_t size) : dest(d), field(size >= 0), room(size >= 0 ? size : -(size + 1)) {}
  bool full() const { return at >= room; }
  void add(const char* text, int32_t length, int32_t separator) {
    // Empty pieces count too: "a", "" and "b" joined with a comma give "a,,b". A separator may
    // take the last byte of room, and the piece then adds nothing.
    if (pieces++ > 0 && separator >= 0 && at < room) dest[at++] = static_cast<char>(separator);
    int32_t n = clamp_length(text, length);
    if (n > room - at) n = room - at;
    if (n > 0) memmove(dest + at, text, static_cast<size_t>(n));
    at += n;
  }
  int32_t close() {
    if (field) {
      memset(dest + at, ' ', static_cast<size_t>(room - at));
    } else {
      dest[at] = '\0';
    }
    return at;
  }
};

}  // namespace

int32_t text_join_pieces(char* dest, int32_t size, int32_t separator, int32_t count,
                         const text_piece* pieces) {
  join_target t(dest, size);
  for (int32_t i = 0; i < count && !t.full(); ++i) t.add(pieces[i].text, pieces[i].length, separator);
  return t.close();
}

int32_t text_join(char* dest, int32_t size, int32_t separator, int32_t count, ...) {
  join_target t(dest, size);
  va_list ap;
  va_start(ap, count);
  for (int32_t i = 0; i < count && !t.full(); ++i) {
    // Two separate statements keep the pair in order; as arguments of one call they could be
    // evaluated in either order.
    const char* text = va_arg(ap, const char*);
    const int32_t length = va_arg(ap, int32_t);
    t.add(text, length, separator);
  }
  va_end(ap);
  return t.close();
}
