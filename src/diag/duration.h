// Durations in milliseconds as text: seconds below a minute, minutes:seconds below an hour,
// else hours:minutes:seconds.
#pragma once
#include <stdint.h>

#define DURATION_TEXT_SIZE 32

// Formats `ms` into buffer[DURATION_TEXT_SIZE] through the host and terminates the text;
// returns the buffer.
char* format_duration(int32_t ms, char* buffer);
