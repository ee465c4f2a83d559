// Location names: the plain form (a path) and the packed form (0x01, kind, part count,
// parts, numbers in base 62). Decoding reads the name only up to where it ends and gives
// the parts as spans into it; copying the parts is a separate step.
#pragma once
#include <stdint.h>

#include "vyrimgu/host.h"

// Decoding results of the name services (not result codes of the module).
enum { LOC_DEC_OK = 0, LOC_DEC_MALFORMED = 1, LOC_DEC_NOMEM = 2 };

// The largest number the three-digit form can hold (62^3 - 1).
#define LOC_B62_MAX 238327

struct loc_span {
  const char* text;  // not terminated unless the name's form terminates it
  int32_t length;
};

struct loc_decoded {
  int32_t kind;
  int32_t count;
  loc_span parts[LOC_MAX_PARTS];
  int32_t name_length;  // bytes the name takes (a plain name: its length without the NUL)
};

// Decodes a name. A null name, a malformed number, a count above six, or a part running
// past the end of the name gives LOC_DEC_MALFORMED; `out` is then cleared.
int32_t loc_decode(const char* name, loc_decoded* out);

// Writes `value` (0 .. LOC_B62_MAX) in base 62: two digits below 3844, else "-" and three
// digits. Returns the bytes written (2 or 4); `out` needs room for 4.
int32_t loc_b62_write(char* out, int32_t value);
// Bytes a number takes when written.
inline int32_t loc_b62_size(int32_t value) { return value < 3844 ? 2 : 4; }

// NUL-terminated copies of the decoded parts (length + 1 bytes, flags 0x2004) into
// parts[0 .. count-1]; the other entries become null. On an allocation failure the copies
// made so far are freed (size -1, flags 4), every entry is null and LOC_DEC_NOMEM is the
// result.
int32_t loc_copy_parts(img_allocator* alloc, const loc_decoded& d, char** parts);
// Frees copies made by loc_copy_parts (size -1, flags 4) and nulls the entries.
void loc_free_parts(img_allocator* alloc, char** parts, int32_t count);

// Length without trailing blanks.
int32_t loc_strip(const char* text, int32_t length);
// True when the span holds no character other than blanks.
inline bool loc_blank(const char* text, int32_t length) { return loc_strip(text, length) == 0; }
