// File references of locations: the temporary reference the host assigns for a path, and
// the 8-character reference fields of assigned names.
#pragma once
#include <stdint.h>

// 8 blanks: an empty reference field, and the blank options of the host's file services.
extern const char loc_blank8[8];

// Has the host assign a temporary reference for `length` bytes of `path` into ref8.
int32_t loc_assign_ref(const char* path, int32_t length, char* ref8);
// The reference field of an assigned name (trailing blanks ignored); a name of more than
// 8 characters gives the host's status HOST_S_REFTOOLONG.
int32_t loc_ref_field(const char* name, int32_t length, char* ref8);
// Clears a reference that was assigned (one that is neither blanks nor zero bytes) and
// sets the field to blanks.
void loc_clear_ref(char* ref8);
// True when the field holds a reference.
bool loc_ref_held(const char* ref8);
