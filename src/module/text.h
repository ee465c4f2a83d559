// Blank-padded text helpers. Names (formats, devices, entry types, colormaps, keywords) live
// in fixed-width fields padded with blanks and without terminator; these routines convert
// between such fields and NUL-terminated texts, compare and search them, and join pieces.
// Lengths are signed 32-bit byte counts; bytes compare as unsigned values. A negative
// length counts as 0 wherever a routine reads a text.
#pragma once
#include <stdint.h>

// Compares two blank-padded texts (a null text has length 0). The shorter one counts as
// padded with blanks. 0 when equal; otherwise the 1-based position of the first difference,
// negative when a sorts before b.
int32_t wzstcom(const char* a, int32_t a_length, const char* b, int32_t b_length);

// Length without trailing blanks; 0 for a null text, a length of 0 or blanks only.
int32_t wzstrip(const char* text, int32_t length);

// size >= 0: copies min(length, size) bytes into a field of `size` bytes and fills the rest
// with blanks (a null source: all blanks, result 0). size < 0: a NUL-terminated buffer of
// capacity -size - 1; copies min(length, capacity) bytes and a NUL. Overlap-safe. Returns
// the bytes copied.
int32_t text_copy_field(const char* src, int32_t src_length, char* dest, int32_t dest_size);

// Copies min(length, size) bytes into a field of `size` bytes, rest blanks; a source length
// of 0 (or a null source) fills the whole field with blanks. Overlap-safe.
void text_copy_padded(const char* src, int32_t src_length, char* dest, int32_t dest_size);

// Moves count bytes; correct when the two areas overlap.
void text_move(const void* src, void* dest, int32_t count);

// Position of the first byte that is not c; -1 when all are, or no text.
int32_t text_span(const char* text, int32_t length, char c);

// Position of the first byte equal to c; -1 when none, or no text.
int32_t text_find_char(const char* text, int32_t length, char c);

// Position of the first occurrence of the pattern; -1 when none or the text is null. A null
// or empty pattern is found at 0; a negative pattern length means NUL-terminated.
int32_t text_find(const char* text, int32_t text_length, const char* pattern,
                  int32_t pattern_length);

// 1 when every one of the length bytes equals c (also for a length of 0 or less), else 0.
// A null text with a positive length is not all c (0).
int32_t text_all_equal(char c, const char* text, int32_t length);

// One piece of text_join.
struct text_piece {
  const char* text;
  int32_t length;
};

// Writes the pieces one after another into dest: size >= 0 a blank-padded field, size < 0
// a NUL-terminated buffer of capacity -size - 1. Each piece gives min(length, room left)
// bytes; a separator >= 0 is written between pieces while room is left. Returns the bytes
// written before the padding blanks or the NUL. The variadic form takes `count` pairs of
// (const char* text, int32_t length).
int32_t text_join(char* dest, int32_t size, int32_t separator, int32_t count, ...);
int32_t text_join_pieces(char* dest, int32_t size, int32_t separator, int32_t count,
                         const text_piece* pieces);
