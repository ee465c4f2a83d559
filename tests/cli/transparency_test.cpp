// A transparent GIF through a geometric step end to end: the GIF written keeps the
// transparent colour, and ImageMagick sees the transparent pixels where the step moved them.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "run.h"

using clitest::vyrimg;

namespace {

constexpr int kW = 5, kH = 3;
// Indexes of the picture; 2 is transparent.
const int kPixels[kH][kW] = {{2, 2, 0, 1, 3}, {2, 0, 1, 3, 3}, {0, 1, 2, 3, 1}};
const uint8_t kColours[4][3] = {{0, 0, 0}, {200, 30, 30}, {40, 190, 110}, {255, 255, 255}};

// A GIF89a file of the picture: a 4-colour table, a graphic control extension naming the
// transparent index, and LZW data that sends a clear code before every pixel (so codes stay
// 3 bits wide).
std::string transparent_gif() {
  std::string g = "GIF89a";
  auto u16 = [&](int v) {
    g += static_cast<char>(v & 0xFF);
    g += static_cast<char>(v >> 8);
  };
  u16(kW);
  u16(kH);
  g += static_cast<char>(0x81);  // global table of 4 entries
  g += '\0';
  g += '\0';
  for (const auto& c : kColours) g.append(reinterpret_cast<const char*>(c), 3);
  g += std::string("\x21\xF9\x04\x01\x00\x00\x02\x00", 8);  // transparent index 2
  g += ',';
  u16(0);
  u16(0);
  u16(kW);
  u16(kH);
  g += '\0';
  g += '\x02';  // LZW minimum code size
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](int code) {
    acc |= static_cast<uint32_t>(code) << bits;
    bits += 3;
    while (bits >= 8) {
      bytes.push_back(static_cast<uint8_t>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  };
  for (const auto& row : kPixels)
    for (int p : row) {
      put(4);  // clear
      put(p);
    }
  put(5);  // end of information
  if (bits > 0) bytes.push_back(static_cast<uint8_t>(acc));
  for (size_t i = 0; i < bytes.size(); i += 255) {
    const size_t n = std::min<size_t>(255, bytes.size() - i);
    g += static_cast<char>(n);
    g.append(reinterpret_cast<const char*>(bytes.data() + i), n);
  }
  g += '\0';
  g += ';';
  return g;
}

// The transparent colour a GIF file names (its graphic control extension and its global
// colour table), or "" when it names none.
std::string transparent_colour_of(const std::string& g) {
  if (g.size() < 13 || g.compare(0, 3, "GIF") != 0) return "";
  const uint8_t flags = static_cast<uint8_t>(g[10]);
  size_t at = 13;
  std::string table;
  if (flags & 0x80) {
    const size_t n = 3u << ((flags & 7) + 1);
    table = g.substr(at, n);
    at += n;
  }
  while (at + 1 < g.size() && g[at] == '!') {
    const uint8_t label = static_cast<uint8_t>(g[at + 1]);
    if (label == 0xF9 && at + 6 < g.size() && (g[at + 3] & 1)) {
      const size_t index = static_cast<uint8_t>(g[at + 6]);
      return 3 * index + 3 <= table.size() ? table.substr(3 * index, 3) : "";
    }
    at += 2;
    while (at < g.size() && g[at] != '\0') at += static_cast<uint8_t>(g[at]) + 1u;
    ++at;
  }
  return "";
}

// The alpha of every pixel as ImageMagick reads the file ('0' transparent, '1' opaque).
std::string magick_alpha(const std::string& path) {
  FILE* p = popen(("/usr/bin/convert '" + path + "' -depth 8 rgba:- 2>/dev/null").c_str(), "r");
  if (!p) return "";
  std::string rgba;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) rgba.append(buf, n);
  pclose(p);
  std::string alpha;
  for (size_t i = 3; i < rgba.size(); i += 4) alpha += rgba[i] == '\0' ? '0' : '1';
  return alpha;
}

}  // namespace

TEST(CliTransparency, AFlippedGifKeepsItsTransparentColour) {
  clitest::temp_dir dir;
  clitest::write_file(dir / "in.gif", transparent_gif());
  std::string mirrored;
  for (const auto& row : kPixels)
    for (int x = kW - 1; x >= 0; --x) mirrored += row[x] == 2 ? '0' : '1';
  ASSERT_EQ(magick_alpha(dir / "in.gif").size(), mirrored.size()) << "ImageMagick reads the input";

  const clitest::result r = vyrimg({dir / "in.gif", "--flip", "h", dir / "out.gif"});
  if (r.err.find("no registered writer") != std::string::npos) GTEST_SKIP() << "no GIF writer";
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = clitest::read_file(dir / "out.gif");
  EXPECT_EQ(transparent_colour_of(out), std::string(reinterpret_cast<const char*>(kColours[2]), 3))
      << "the written GIF names the transparent colour";
  EXPECT_EQ(magick_alpha(dir / "out.gif"), mirrored);
}
