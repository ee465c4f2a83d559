// igfsdit's subcell answers: the eight-at-a-time form (where the processor runs it) against
// the four-at-a-time form, and both against a plain search of each colour.
#include "reduce/fsdit_fill.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

namespace {

TEST(FsditFill, EveryFormAnswersAsThePlainSearch) {
  uint32_t st = 0x9E3779B9u;
  auto rnd = [&](int m) {
    st ^= st << 13;
    st ^= st >> 17;
    st ^= st << 5;
    return static_cast<int>(st % static_cast<uint32_t>(m));
  };
  int wrong = 0, wrong_by4 = 0, stands_seen = 0, doubts_seen = 0;
  for (int round = 0; round < 300; ++round) {
    const int lo[3] = {8 * rnd(32), 8 * rnd(32), 8 * rnd(32)};
    // Targets in and around the subcell (distances below 129 and near 3072 both occur),
    // some repeated so that ties must go to the earlier candidate.
    target_colors t{};
    for (int k = 0; k < 256; ++k) {
      const int spread = 8 + 70 * rnd(2);
      if (k > 0 && rnd(5) == 0) {
        const int from = rnd(k);
        t.r[k] = t.r[from], t.g[k] = t.g[from], t.b[k] = t.b[from];
        continue;
      }
      auto near = [&](int c) {
        const int v = lo[c] + 4 + rnd(2 * spread + 1) - spread;
        return static_cast<int16_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      };
      t.r[k] = near(0), t.g[k] = near(1), t.b[k] = near(2);
    }
    const int own_n = rnd(4), all_n = 1 + rnd(10);
    std::vector<candidate_rows> own, all;
    for (int m = 0; m < own_n; ++m) own.push_back(candidate_rows_of(t, rnd(256), lo));
    for (int m = 0; m < all_n; ++m) all.push_back(candidate_rows_of(t, rnd(256), lo));
    uint8_t block[kSubcellColours], by4[kSubcellColours], plain[kSubcellColours] = {};
    uint8_t bits[kSubcellBits], bits_by4[kSubcellBits], plain_bits[kSubcellBits] = {};
    const bool stand = fill_subcell(own.data(), own_n, all.data(), all_n, block, bits);
    const bool stand_by4 =
        fill_subcell_by4(own.data(), own_n, all.data(), all_n, by4, bits_by4);
    bool plain_stand = true;
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j)
        for (int b = 0; b < 8; ++b) {
          auto first_nearest = [&](const std::vector<candidate_rows>& c, int* best) {
            int choice = 0;
            *best = kFar;
            for (const auto& m : c) {
              const int d = m.dr[i] + m.dg[j] + m.db[b / 4][b % 4];
              if (d < *best) *best = d, choice = m.k;
            }
            return choice;
          };
          int own_best, best;
          const int own_choice = first_nearest(own, &own_best);
          const int choice = first_nearest(all, &best);
          const bool take_own = own_n > 0 && own_best < kOwnEnough;
          const bool stands = take_own || best <= kNearEnough;
          const int at = i * 64 + j * 8 + b;
          plain[at] = static_cast<uint8_t>(take_own ? own_choice : choice);
          plain_bits[at / 8] |= static_cast<uint8_t>(stands << (at % 8));
          plain_stand = plain_stand && stands;
        }
    wrong += memcmp(block, plain, sizeof plain) != 0 ||
             memcmp(bits, plain_bits, sizeof plain_bits) != 0 || stand != plain_stand;
    wrong_by4 += memcmp(by4, plain, sizeof plain) != 0 ||
                 memcmp(bits_by4, plain_bits, sizeof plain_bits) != 0 || stand_by4 != plain_stand;
    stands_seen += plain_stand;
    doubts_seen += !plain_stand;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(wrong_by4, 0);
  EXPECT_GT(stands_seen, 0);
  EXPECT_GT(doubts_seen, 0);
}

}  // namespace
