// Durations as text.
#include "diag/duration.h"

#include "module/bridge.h"

// Derives the parts from whole minutes: 3723500 ms gives m 62, h 1, 2 minutes and 3.5 seconds.
char* format_duration(int32_t ms, char* buffer) {
  const double s = ms / 1000.0;
  int32_t n;
  if (ms < 60000) {
    n = host_format(buffer, DURATION_TEXT_SIZE, "%6.3f seconds", s);
  } else {
    const int32_t m = ms / 60000;
    if (m < 60) {
      n = host_format(buffer, DURATION_TEXT_SIZE, "%d:%-6.3f", m, s - 60.0 * m);
    } else {
      const int32_t h = m / 60;
      n = host_format(buffer, DURATION_TEXT_SIZE, "%d:%2.2d:%-6.3f", h, m - 60 * h,
                      s - 60.0 * m);
    }
  }
  // Clamps the host's result so that the terminator lands inside the buffer, even after a negative
  // one.
  if (n < 0) n = 0;
  if (n > DURATION_TEXT_SIZE - 1) n = DURATION_TEXT_SIZE - 1;
  buffer[n] = '\0';
  return buffer;
}
