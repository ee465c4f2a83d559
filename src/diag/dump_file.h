// The image dump file: a 53-byte header with the record's fields in big-endian order, the
// colormap as one piece of 6 bytes an entry, then the pixel data in pieces of the stream's
// record length. Shared by the dump writer, reader and comparison.
#pragma once
#include <stdint.h>

#include "vyrimgu/host.h"

#define DUMP_HEADER_SIZE 53
// "VYR/IMAGE DUMP" at bytes 4 to 17 marks a dump file; nothing else of the head is checked.
#define DUMP_MAGIC_OFFSET 4
#define DUMP_MAGIC_LENGTH 14
extern const char dump_magic[DUMP_MAGIC_LENGTH + 1];

// Writes the header of `img` into out[0 .. 52].
void dump_encode_header(const img_record* img, uint8_t* out);
// True when the bytes carry the dump file's mark.
bool dump_is_dump_header(const uint8_t* in);
// Takes the stored fields from a header into `img` (its other fields are left alone).
void dump_decode_header(const uint8_t* in, img_record* img);

// The size of the data pieces: the stream's record length; a stream that reports none (0 or
// negative) is taken in pieces of the catalog entries' record length.
int32_t dump_piece_size(int32_t record_length);

// One piece through the stream's read or write entry (or its alternative table).
int32_t dump_stream_write(host_stream* s, const void* data, int32_t length);
int32_t dump_stream_read(host_stream* s, const uint8_t** data, int32_t* length);
