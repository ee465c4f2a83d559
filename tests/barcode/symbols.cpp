/*
 * Makes the images that the barcode tests decode and checks what a decoder hands back. Real
 * symbols come from running zint, whose PNG file load_png turns into a 24-bit image. Drawn symbols
 * start as strings of '#' and '.', built from the two element tables, and band_of stacks such rows
 * into a 1-bit image. read_symbol then runs a decoder over a whole image and frees the text it
 * returns. The images belong to the caller, who frees them through the allocator that was passed
 * in.
 */
#include "symbols.h"

#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "support/test_image.h"

extern char** environ;

namespace {

std::string temp_dir() {
  // The lambda runs once per process, so all symbols share one directory. mkdtemp writes the final
  // name into its argument, which is why tmpl is a writable array.
  static std::string dir = [] {
    char tmpl[] = "/tmp/vyr_barcode_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// Code 39 elements as nine flags, wide = 1, bar first (the published character set).
const std::map<char, const char*>& code39_elements() {
  // Each character has three wide elements out of nine except '!', which has none and therefore
  // matches no real character.
  static const std::map<char, const char*> m = {
      {'0', "000110100"}, {'1', "100100001"}, {'2', "001100001"}, {'3', "101100000"},
      {'4', "000110001"}, {'5', "100110000"}, {'6', "001110000"}, {'7', "000100101"},
      {'8', "100100100"}, {'9', "001100100"}, {'A', "100001001"}, {'B', "001001001"},
      {'C', "101001000"}, {'D', "000011001"}, {'E', "100011000"}, {'F', "001011000"},
      {'G', "000001101"}, {'H', "100001100"}, {'I', "001001100"}, {'J', "000011100"},
      {'K', "100000011"}, {'L', "001000011"}, {'M', "101000010"}, {'N', "000010011"},
      {'O', "100010010"}, {'P', "001010010"}, {'Q', "000000111"}, {'R', "100000110"},
      {'S', "001000110"}, {'T', "000010110"}, {'U', "110000001"}, {'V', "011000001"},
      {'W', "111000000"}, {'X', "010010001"}, {'Y', "110010000"}, {'Z', "011010000"},
      {'-', "010000101"}, {'.', "110000100"}, {' ', "011000100"}, {'*', "010010100"},
      {'$', "010101000"}, {'/', "010100010"}, {'+', "010001010"}, {'%', "000101010"},
      {'!', "000000000"},
  };
  return m;
}

// Code 128 element widths of the symbol values 0 to 106 (the published table).
const char* code128_widths(int value) {
  // Values 0 to 105 have six digits adding up to 11 modules and end with a space, so symbols can
  // follow each other directly. The stop, 106, has a seventh digit for its closing bar and takes
  // 13 modules.
  static const char* const widths[107] = {
      "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
      "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
      "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
      "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
      "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
      "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
      "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
      "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
      "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
      "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
      "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
      "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
  };
  // The index is not checked; callers must pass 0 to 106.
  return widths[value];
}

}  // namespace

img_record* load_png(check_alloc& a, const std::string& path) {
  png_image png;
  memset(&png, 0, sizeof png);
  // libpng's simplified interface needs a zeroed structure with the version set before the first
  // call.
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    ADD_FAILURE() << "cannot read " << path << ": " << png.message;
    return nullptr;
  }
  // Must be set before PNG_IMAGE_SIZE, which computes the buffer from the format: 3 bytes a pixel
  // here, whatever the file holds.
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << "cannot decode " << path << ": " << png.message;
    png_image_free(&png);
    return nullptr;
  }
  img_record* img = make_image(a, static_cast<int>(png.width), static_cast<int>(png.height),
                               IMG_RGBA, 24);
  // One block copy works because both sides hold lines of width x 3 bytes without padding.
  memcpy(img->data, pixels.data(), pixels.size());
  return img;
}

img_record* zint_image(check_alloc& a, const std::vector<std::string>& args) {
  // Numbers the output files, so that no two calls in a process share a name.
  static int serial = 0;
  const std::string out = temp_dir() + "/symbol" + std::to_string(++serial) + ".png";
  std::vector<std::string> words = {"zint", "--output=" + out};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must not change or go away until the
  // process has been started.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "zint", nullptr, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "zint cannot be run (Debian package zint)";
    return nullptr;
  }
  int status = 0;
  // The file is complete only once zint has ended. A zint killed by a signal fails the WIFEXITED
  // test below.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "zint failed with status " << status;
    return nullptr;
  }
  img_record* img = load_png(a, out);
  unlink(out.c_str());
  return img;
}

// Even positions are bars: "212" at module 2 and quiet 3 gives "...####..####".
std::string draw_widths(const std::string& widths, int module, int quiet) {
  std::string row(static_cast<size_t>(quiet), '.');
  for (size_t i = 0; i < widths.size(); ++i)
    row.append(static_cast<size_t>((widths[i] - '0') * module), i % 2 == 0 ? '#' : '.');
  return row;
}

std::string code39_row(const std::string& text, int narrow, int wide, int quiet) {
  std::string row(static_cast<size_t>(quiet), '.');
  for (size_t c = 0; c < text.size(); ++c) {
    // The gap goes before each character but the first, so none follows the stop. "*AB*" at 2 and
    // 5 is 10 + 4 x 27 + 3 x 2 + 10 = 134 pixels wide.
    if (c) row.append(static_cast<size_t>(narrow), '.');
    // at() throws for a character outside the table, such as a lower-case letter.
    const char* e = code39_elements().at(text[c]);
    for (int i = 0; i < 9; ++i)
      row.append(static_cast<size_t>(e[i] == '1' ? wide : narrow), i % 2 == 0 ? '#' : '.');
  }
  row.append(static_cast<size_t>(quiet), '.');
  return row;
}

std::string code128_row(const std::vector<int>& values, int module, int quiet) {
  std::string row(static_cast<size_t>(quiet), '.');
  for (int v : values) row += draw_widths(code128_widths(v), module);
  row.append(static_cast<size_t>(quiet), '.');
  return row;
}

// Takes the start and data values without check or stop, and at least the start. For 104, 40, 73
// the sum is 104 + 40 + 2 x 73 = 290, and 290 modulo 103 is 84.
int code128_check(const std::vector<int>& values) {
  int s = values[0];
  for (size_t k = 1; k < values.size(); ++k) s += static_cast<int>(k) * values[k];
  return s % 103;
}

img_record* band_of(check_alloc& a, const std::string& r0, const std::string& r1,
                    const std::string& r2, const std::string& r3) {
  size_t w = std::max({r0.size(), r1.size(), r2.size(), r3.size()});
  auto pad = [w](std::string s) { return s + std::string(w - s.size(), '.'); };
  // r3 lies at row 2 and r2 at row 5, because the order of the arguments is that of scanning, not
  // of position.
  return make_bits(a, {pad(r0), pad(r1), pad(r3), pad(r0), pad(r0), pad(r2), pad(r0), pad(r0)});
}

img_record* band_of(check_alloc& a, const std::string& row) {
  return band_of(a, row, row, row, row);
}

decoded read_symbol(check_alloc& a, igcode39_fn decoder, img_record* img, uint32_t flags) {
  // An address no allocator returns, and below a length no text can have, so any write by the
  // decoder shows.
  char* text = reinterpret_cast<char*>(0x1);  // must stay untouched on failure
  int32_t length = -5;
  const int32_t rc =
      decoder(a, img, 0, 0, img->width - 1, img->height - 1, 1, &text, &length, flags);
  decoded d{rc, {}};
  if (rc == 0) {
    if (length > 0) {
      EXPECT_NE(text, nullptr);
      d.text.assign(text, static_cast<size_t>(length));
      // Looked up before the free, while the block is still listed as live; at() throws if text is
      // not the start of a live block.
      EXPECT_EQ(a.live.at(text).size, length);
      EXPECT_EQ(a.live.at(text).flags, IMG_AF_TEXT);
      a.pair.free(a, text, length, 0);
    } else {
      EXPECT_EQ(length, 0);
      EXPECT_EQ(text, nullptr);
    }
  } else {
    EXPECT_EQ(length, 0);
    EXPECT_EQ(text, reinterpret_cast<char*>(0x1));
  }
  return d;
}
