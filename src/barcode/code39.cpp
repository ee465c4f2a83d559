// Code 39 and extended Code 39: igcode39 scans up to four rows of a band, turns the runs of
// each row into narrow and wide elements, reads characters by their 12-module pattern, votes
// between the rows and returns the text between the start and stop characters.
#include <string.h>

#include "barcode/code39_table.h"
#include "barcode/scan.h"
#include "image/record.h"
#include "module/bridge.h"

namespace {

constexpr char kUndecoded = '!';
constexpr uint32_t kFlagDiagnostics = 1;
constexpr uint32_t kFlagExtended = 2;

// The character of a 12-module pattern, or 0 when it is none of the table's.
char lookup(const char* modules) {
  for (const auto& c : kCode39Chars)
    if (memcmp(c.modules, modules, 12) == 0) return c.ch;
  return 0;
}

struct row_text {
  char text[kRowCapacity];
  int32_t length = 0;
  int32_t undecoded = 0;
  row_text() { memset(text, kUndecoded, sizeof text); }
  // False when the row is full: the row ends there.
  bool append(char c, bool failed) {
    if (length == kRowCapacity) return false;
    text[length++] = c;
    undecoded += failed;
    return true;
  }
};

// Shared by the rows of one call: characters before the stop, and whether a stop was seen.
struct answer_state {
  int32_t length = 0;
  bool stop_seen = false;
};

// Reads a row from its first bar at start_pos to xhi with the given narrow width (measured
// from the first bar unless a retry raised it). Gives true when the start character must be
// read again with a wider narrow width. A bar that reaches the end of the row ends there.
bool read_from(const img_record* img, int32_t y, int32_t start_pos, int32_t xhi, bool space,
               int32_t& narrow, bool retried, row_text& row, answer_state& answer) {
  int32_t wide_at = 0, widest = 0;  // the wide threshold and the widest wide element
  char modules[12];
  int nmod = 0, wides = 0;
  bool start_expected = true, skip_gap = false, first_bar = true;
  bool run_dark = true;
  int32_t run = 1;
  for (int32_t x = start_pos + 1; x <= xhi + 1; ++x) {
    const bool dark = x <= xhi && !is_light(img, x, y, space);
    if (x <= xhi && dark == run_dark) {
      ++run;
      continue;
    }
    if (x > xhi && !run_dark) break;  // a space running to the end of the row
    const int32_t r = run;
    const bool bar = run_dark;
    run_dark = dark;
    run = 1;
    if (first_bar) {
      // The first bar gives the narrow width and from it the wide threshold.
      if (!retried) narrow = r;
      wide_at = narrow == 1 ? 2 : static_cast<int32_t>(narrow * 1.9);
      widest = wide_at;
      first_bar = false;
    } else if (skip_gap) {
      skip_gap = false;  // the gap between two characters
      continue;
    }
    const char module = bar ? '1' : '0';
    modules[nmod++] = module;
    if (nmod < 12 && r >= wide_at && wides < 3) {
      modules[nmod++] = module;
      ++wides;
      if (r > widest) widest = r;
    }
    if (nmod < 12) continue;

    // A character is read by its pattern alone: its width is not held against the start
    // character's, since the pattern already fixes three wide and six narrow elements.
    const char ch = lookup(modules);
    bool room = true;
    if (start_expected) {
      if (ch == kCode39Start) {
        // the start character
      } else if (widest > wide_at) {
        // Elements far wider than the threshold: the first bar was narrower than the narrow
        // elements of the symbol.
        return true;
      } else if (ch) {
        host_log("ERROR: No start code");
      } else {
        room = row.append(kUndecoded, true);
      }
    } else if (ch == kCode39Start) {
      answer.length = row.length;
      answer.stop_seen = true;
    } else {
      room = row.append(ch ? ch : kUndecoded, ch == 0);
    }
    if (!room) return false;  // more characters than a row holds: the row ends
    nmod = 0;
    wides = 0;
    start_expected = false;
    skip_gap = true;
  }
  return false;
}

// Reads one row from xlo to xhi, retrying the start character while its elements say that
// the first bar was too narrow.
void scan_row(const img_record* img, int32_t y, int32_t xlo, int32_t xhi, bool space,
              row_text& row, answer_state& answer) {
  int32_t x = xlo;
  while (x <= xhi && is_light(img, x, y, space)) ++x;
  if (x > xhi) return;
  int32_t narrow = 0;
  bool retried = false;
  while (read_from(img, y, x, xhi, space, narrow, retried, row, answer)) {
    ++narrow;
    retried = true;
  }
}

bool all_undecoded(const row_text* rows, int32_t k) {
  return rows[0].text[k] == kUndecoded && rows[1].text[k] == kUndecoded &&
         rows[2].text[k] == kUndecoded;
}

void log_cut(const char* fmt, const char* text, int32_t length) {
  char buf[kRowCapacity + 1];
  memcpy(buf, text, static_cast<size_t>(length));
  buf[length] = '\0';
  host_log(fmt, buf);
}

// Replaces each prefix-and-letter pair by its one ASCII character; gives the new length.
int32_t translate_pairs(char* text, int32_t length) {
  int32_t out = 0;
  for (int32_t i = 0; i < length; ++i) {
    const char* prefix = strchr(kCode39Prefixes, text[i]);
    const char next = i + 1 < length ? text[i + 1] : 0;
    if (text[i] && prefix && next >= 'A' && next <= 'Z') {
      text[out++] = static_cast<char>(kCode39Pairs[next - 'A'][prefix - kCode39Prefixes]);
      ++i;
    } else {
      text[out++] = text[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int32_t igcode39(img_allocator* alloc, img_record* image, int32_t xlo, int32_t ylo,
                            int32_t xhi, int32_t yhi, int32_t space_bit, char** text_out,
                            int32_t* length_out, uint32_t flags) {
  if (const int32_t rc =
          check_band("igcode39", image, xlo, ylo, xhi, yhi, text_out, length_out);
      rc != IMG_OK)
    return rc;
  const bool diag = flags & kFlagDiagnostics;
  if (diag) host_log("coordinates: %d %d %d %d", xlo, ylo, xhi, yhi);
  const bool space = space_bit != 0;
  const scan_rows at = band_rows(ylo, yhi);

  row_text rows[4];
  answer_state answer;
  for (int r = 0; r < 3; ++r) scan_row(image, at.row[r], xlo, xhi, space, rows[r], answer);
  if (answer.length == 0) answer.length = rows[2].length;

  bool rescan = !answer.stop_seen;
  for (int r = 0; r < 3; ++r) rescan = rescan || rows[r].undecoded > answer.length / 2;
  for (int32_t k = 0; !rescan && k < answer.length; ++k) rescan = all_undecoded(rows, k);
  if (rescan) {
    scan_row(image, at.row[3], xlo, xhi, space, rows[3], answer);
    // The fourth row fills the gaps of the third; where no row read a character, the first.
    for (int32_t k = 0; k < answer.length; ++k) {
      if (all_undecoded(rows, k))
        rows[0].text[k] = rows[3].text[k];
      else if (rows[2].text[k] == kUndecoded)
        rows[2].text[k] = rows[3].text[k];
    }
  }
  if (diag) {
    log_cut("string1=%s", rows[0].text, answer.length);
    log_cut("string2=%s", rows[1].text, answer.length);
    log_cut("string3=%s", rows[2].text, answer.length);
    if (rescan) log_cut("string4=%s", rows[3].text, answer.length);
  }
  if (!answer.stop_seen) {
    host_log("%1zigcode39: no stop character found in the band %d,%d to %d,%d", xlo, ylo, xhi,
             yhi);
    return IMG_E_NOCODE;
  }

  char text[kRowCapacity];
  for (int32_t k = 0; k < answer.length; ++k) {
    text[k] = vote3(rows[0].text[k], rows[1].text[k], rows[2].text[k], kUndecoded);
    if (text[k] == kUndecoded) {
      host_log("%1zigcode39: the rows do not agree on character %d", k + 1);
      return IMG_E_NOCODE;
    }
  }
  int32_t length = answer.length;
  if (diag) log_cut("answer=%s", text, length);
  if (flags & kFlagExtended) {
    length = translate_pairs(text, length);
    if (diag) log_cut("answer=%s", text, length);
  }
  return deliver_text(alloc, text, length, text_out, length_out);
}
