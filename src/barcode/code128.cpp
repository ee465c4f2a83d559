// Code 128: igcode128 scans up to four rows of a band, measures each symbol by the sums of
// neighbouring element widths (edge to similar edge, which printing spread does not change),
// classes them against the symbol table, votes between rows, checks the modulo-103 check
// symbol and returns the text in code set A, B or C. A pass that fails is repeated with the
// class boundaries shifted, first down and then not at all.
#include <string.h>

#include "barcode/code128_table.h"
#include "barcode/scan.h"
#include "image/record.h"
#include "module/bridge.h"

namespace {

constexpr int16_t kNone = -1;
constexpr uint32_t kFlagDiagnostics = 1;
constexpr double kTolerance[3] = {0.1, -0.1, 0.0};

struct row_values {
  int16_t value[kRowCapacity];
  int32_t count = 0;
  int32_t failures = 0;
  bool full = false;  // the row held more symbols than it has places for
  void clear() {
    for (auto& v : value) v = kNone;
    count = 0;
    failures = 0;
    full = false;
  }
};

// The pair width of `sum` pixels in a symbol of `total` pixels, as a whole number of modules
// 2 to 7, or 0 outside every class.
int classify(int32_t sum, int32_t total, double tolerance) {
  const double v = sum * 11.0 / total;
  const double e = 11.0 * tolerance / total;
  if (v < 1.25 + e || v >= 7.75 + e) return 0;
  for (int cls = 2; cls < 7; ++cls)
    if (v < cls + 0.5 + e) return cls;
  return 7;
}

// The value of a symbol of six elements, or kNone.
int16_t decode_symbol(const int32_t* width, double tolerance) {
  int32_t total = 0;
  for (int j = 0; j < 6; ++j) total += width[j];
  uint8_t sums[5];
  for (int j = 0; j < 5; ++j) {
    const int cls = classify(width[j] + width[j + 1], total, tolerance);
    if (!cls) return kNone;
    sums[j] = static_cast<uint8_t>(cls);
  }
  for (int v = 0; v < kCode128Symbols; ++v)
    if (memcmp(kCode128.symbol[v].sums, sums, 5) == 0) return static_cast<int16_t>(v);
  return kNone;
}

// Reads one row: from the first bar on, every seven elements begun (four bars, three spaces)
// close a symbol of six. A row that fills its places ends there.
void scan_row(const img_record* img, int32_t y, int32_t xlo, int32_t xhi, bool space,
              double tolerance, row_values& row, int32_t& stop_place) {
  int32_t x = xlo;
  while (x <= xhi && is_light(img, x, y, space)) ++x;
  if (x > xhi) return;
  int32_t width[6] = {1};
  int element = 0, bars = 1, spaces = 0;
  bool dark = true;
  for (++x; x <= xhi; ++x) {
    const bool d = !is_light(img, x, y, space);
    if (d == dark) {
      ++width[element];
      continue;
    }
    dark = d;
    if (dark) ++bars; else ++spaces;
    if (bars == 4 && spaces == 3) {
      if (row.count == kRowCapacity) {
        row.full = true;
        return;
      }
      const int16_t v = decode_symbol(width, tolerance);
      if (v == kNone) ++row.failures;
      if (v == kCode128Stop && row.count > stop_place) stop_place = row.count;
      row.value[row.count++] = v;
      // This pixel is the first bar of the next symbol.
      memset(width, 0, sizeof width);
      width[0] = 1;
      element = 0;
      bars = 1;
      spaces = 0;
      continue;
    }
    width[++element] = 1;
  }
}

void log_values(int32_t label, const int16_t* v) {
  host_log("  code%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", label, v[0], v[1], v[2], v[3],
           v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14]);
}

// Symbol values with a meaning of their own in code sets A and B (in C, 100 and 101 change
// the set and 102 is FNC1; everything below 100 is two digits).
constexpr int16_t kFnc3 = 96, kFnc2 = 97, kShift = 98, kCodeC = 99, kFnc1 = 102;
constexpr int16_t kFnc4InA = 101, kFnc4InB = 100;  // the other of 100 and 101 changes the set
constexpr char kGroupSeparator = 0x1D;

enum code_set { SET_NONE, SET_A, SET_B, SET_C };

// Text of the voted symbols between the start symbol and the check symbol. The start symbol
// selects code set A, B or C; a code set symbol changes the set for the symbols after it,
// and a shift reads the one symbol after it in the other of sets A and B. FNC1 in the first
// place marks a GS1 symbol and gives no text; elsewhere it separates GS1 fields (GS, 0x1D).
// FNC4 adds 128 to the next character, two in a row add it to every character until two
// more; FNC2 and FNC3 give no text. The stop symbol ends the text. A start symbol among the
// data (or, without a start, any value above 95) ends it too; `cut` then tells that symbols
// were left unread.
int32_t symbols_to_text(const int16_t* answer, int32_t n, char* text, bool* cut) {
  const int16_t start = answer[0];
  code_set set = start == kCode128StartA   ? SET_A
                 : start == kCode128StartB ? SET_B
                 : start == kCode128StartC ? SET_C
                                           : SET_NONE;
  int32_t length = 0;
  bool shifted = false;       // the next symbol is read in the other of sets A and B
  bool fnc4_next = false;     // FNC4 given for the next character
  bool fnc4_latched = false;  // FNC4 twice: every character takes 128 more
  *cut = false;
  for (int32_t k = 1; k <= n - 2; ++k) {
    const int16_t v = answer[k];
    if (v == kCode128Stop) break;
    code_set in = set;
    if (shifted) {
      in = set == SET_A ? SET_B : SET_A;
      shifted = false;
    }
    if (in == SET_NONE) {
      if (v > 95) {
        *cut = true;
        break;
      }
      text[length++] = ' ';
      continue;
    }
    if (v > kFnc1) {  // a start symbol where data belongs
      *cut = true;
      break;
    }
    const code128_symbol& s = kCode128.symbol[v];
    if (v == kFnc1) {
      if (k > 1) text[length++] = kGroupSeparator;
      continue;
    }
    if (in == SET_C) {
      if (v < 100) {
        text[length++] = s.set_c[0];
        text[length++] = s.set_c[1];
      } else {
        set = v == 100 ? SET_B : SET_A;
      }
      continue;
    }
    if (v < 96) {
      const char c = in == SET_A ? s.set_a : s.set_b;
      const bool high = fnc4_latched != fnc4_next;
      fnc4_next = false;
      text[length++] = static_cast<char>(high ? static_cast<uint8_t>(c) | 0x80 : c);
      continue;
    }
    if (v == kFnc3 || v == kFnc2) continue;
    if (v == kShift) {
      shifted = true;
    } else if (v == kCodeC) {
      set = SET_C;
    } else if ((in == SET_A && v == kFnc4InA) || (in == SET_B && v == kFnc4InB)) {
      if (fnc4_next) fnc4_latched = !fnc4_latched;
      fnc4_next = !fnc4_next;
    } else {
      set = in == SET_A ? SET_B : SET_A;  // code B in set A, code A in set B
    }
  }
  return length;
}

// One reading of the band with the given tolerance. Gives the number of the stop's place
// (n) and the voted symbols, or 0 when the pass fails.
int32_t read_pass(const img_record* img, const scan_rows& at, int32_t xlo, int32_t xhi,
                  bool space, int pass, bool diag, int16_t* answer) {
  const double tolerance = kTolerance[pass];
  row_values rows[4];
  int32_t stop_place = 0;
  for (auto& r : rows) r.clear();
  for (int r = 0; r < 3; ++r) scan_row(img, at.row[r], xlo, xhi, space, tolerance, rows[r], stop_place);

  const int32_t n = stop_place ? stop_place : (rows[2].count > 0 ? rows[2].count - 1 : 0);
  bool rescan = false;
  for (int r = 0; r < 3; ++r) rescan = rescan || rows[r].failures > n / 2;
  for (int32_t k = 0; !rescan && k < n; ++k)
    rescan = rows[0].value[k] == kNone && rows[1].value[k] == kNone && rows[2].value[k] == kNone;
  if (rescan) {
    // The row at three eighths of the band: a fresh line across the symbols.
    int32_t unused_stop = stop_place;
    scan_row(img, at.row[3], xlo, xhi, space, tolerance, rows[3], unused_stop);
    for (int32_t k = 0; k < n; ++k)
      if (rows[2].value[k] == kNone) rows[2].value[k] = rows[3].value[k];
  }
  if (diag) {
    host_log("scan result: %d ", pass);
    for (int r = 0; r < (rescan ? 4 : 3); ++r) log_values(r, rows[r].value);
  }
  if (n < 3) return 0;  // start, one symbol, check and stop at the least
  // Without a stop, rows cut short by their length would be taken for whole symbols.
  if (!stop_place && (rows[0].full || rows[1].full || rows[2].full)) return 0;
  for (int r = 0; r < 3; ++r)
    if (rows[r].failures > n - 3)
      for (int32_t k = 0; k <= n; ++k) rows[r].value[k] = kNone;
  for (int32_t k = 0; k <= n; ++k) {
    answer[k] = vote3(rows[0].value[k], rows[1].value[k], rows[2].value[k], kNone);
    if (answer[k] == kNone) return 0;
  }
  // A single data symbol is taken only with its stop read: a check of one symbol is weak.
  if (n == 3 && answer[3] != kCode128Stop) return 0;
  int32_t total = answer[0];
  for (int32_t k = 1; k <= n - 2; ++k) total += k * answer[k];
  if (diag) {
    int16_t shown[15];
    for (int k = 0; k < 15; ++k) shown[k] = k <= n ? answer[k] : kNone;
    log_values(4, shown);
    host_log("total= %d Check=%d expected=%d endcount=%d", total, total % 103, answer[n - 1],
             n - 1);
  }
  return total % 103 == answer[n - 1] ? n : 0;
}

}  // namespace

extern "C" int32_t igcode128(img_allocator* alloc, img_record* image, int32_t xlo, int32_t ylo,
                             int32_t xhi, int32_t yhi, int32_t space_bit, char** text_out,
                             int32_t* length_out, uint32_t flags) {
  if (const int32_t rc =
          check_band("igcode128", image, xlo, ylo, xhi, yhi, text_out, length_out);
      rc != IMG_OK)
    return rc;
  const bool diag = flags & kFlagDiagnostics;
  if (diag) host_log("coordinates: %d %d %d %d", xlo, ylo, xhi, yhi);
  const scan_rows at = band_rows(ylo, yhi);
  int16_t answer[kRowCapacity];
  for (int pass = 0; pass < 3; ++pass) {
    const int32_t n = read_pass(image, at, xlo, xhi, space_bit != 0, pass, diag, answer);
    if (!n) continue;
    char text[2 * kRowCapacity];
    bool cut = false;
    const int32_t length = symbols_to_text(answer, n, text, &cut);
    if (cut)
      host_log("%2zigcode128: the symbol holds a value that its code set does not give after %d "
               "characters; only those are returned", length);
    return deliver_text(alloc, text, length, text_out, length_out);
  }
  host_log("%1zigcode128: no Code 128 symbol could be read in the band %d,%d to %d,%d", xlo, ylo,
           xhi, yhi);
  return IMG_E_NOCODE;
}
