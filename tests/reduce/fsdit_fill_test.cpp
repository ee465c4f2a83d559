// igfsdit's subcell answers: every form the processor runs (sixteen, eight and four colours a
// step) and the one fill_subcell chooses, each against a plain search of each colour.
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
  // Mismatches of forms 0-2 and of fill_subcell's choice.
  int wrong[4] = {}, stands_seen = 0, doubts_seen = 0;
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
    uint8_t plain[kSubcellColours] = {}, plain_bits[kSubcellBits] = {};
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
    for (int form = 0; form < 4; ++form) {
      const fill_subcell_fn fill = form < 3 ? fill_subcell_form(form) : fill_subcell;
      if (!fill) continue;
      uint8_t block[kSubcellColours], bits[kSubcellBits];
      memset(block, 0xEE, sizeof block);
      memset(bits, 0xEE, sizeof bits);
      const bool stand = fill(own.data(), own_n, all.data(), all_n, block, bits);
      wrong[form] += memcmp(block, plain, sizeof plain) != 0 ||
                     memcmp(bits, plain_bits, sizeof plain_bits) != 0 || stand != plain_stand;
    }
    stands_seen += plain_stand;
    doubts_seen += !plain_stand;
  }
  ASSERT_NE(fill_subcell_form(2), nullptr);  // the four-a-step form runs everywhere
  for (int form = 0; form < 4; ++form) EXPECT_EQ(wrong[form], 0) << "form " << form;
  EXPECT_GT(stands_seen, 0);
  EXPECT_GT(doubts_seen, 0);
}

}  // namespace
