// Code 39 symbol tables: the 44 characters with their nine elements written as 12 modules
// (narrow = one module, wide = two; bar modules "1", space modules "0"), and the full-ASCII
// pairs of extended Code 39.
#pragma once
#include <stddef.h>

struct code39_char {
  char ch;
  char modules[13];
};

inline constexpr char kCode39Start = '*';

inline constexpr code39_char kCode39Chars[] = {
    {'0', "101001101101"}, {'1', "110100101011"}, {'2', "101100101011"},
    {'3', "110110010101"}, {'4', "101001101011"}, {'5', "110100110101"},
    {'6', "101100110101"}, {'7', "101001011011"}, {'8', "110100101101"},
    {'9', "101100101101"}, {'A', "110101001011"}, {'B', "101101001011"},
    {'C', "110110100101"}, {'D', "101011001011"}, {'E', "110101100101"},
    {'F', "101101100101"}, {'G', "101010011011"}, {'H', "110101001101"},
    {'I', "101101001101"}, {'J', "101011001101"}, {'K', "110101010011"},
    {'L', "101101010011"}, {'M', "110110101001"}, {'N', "101011010011"},
    {'O', "110101101001"}, {'P', "101101101001"}, {'Q', "101010110011"},
    {'R', "110101011001"}, {'S', "101101011001"}, {'T', "101011011001"},
    {'U', "110010101011"}, {'V', "100110101011"}, {'W', "110011010101"},
    {'X', "100101101011"}, {'Y', "110010110101"}, {'Z', "100110110101"},
    {'-', "100101011011"}, {'.', "110010101101"}, {' ', "100110101101"},
    {'$', "100100100101"}, {'/', "100100101001"}, {'+', "100101001001"},
    {'%', "101001001001"}, {'*', "100101101101"},
};
static_assert(sizeof(kCode39Chars) / sizeof(kCode39Chars[0]) == 44, "44 Code 39 characters");

// Every character has nine elements, three of them wide: 12 modules, starting and ending
// with a bar, bars and spaces alternating.
constexpr bool code39_well_formed(const code39_char& c) {
  int elements = 0, wide = 0;
  for (int i = 0; i < 12;) {
    const char m = c.modules[i];
    if (m != (elements % 2 == 0 ? '1' : '0')) return false;
    int run = 1;
    while (i + run < 12 && c.modules[i + run] == m) ++run;
    if (run > 2) return false;
    wide += run == 2;
    ++elements;
    i += run;
  }
  return c.modules[12] == '\0' && elements == 9 && wide == 3;
}
constexpr bool code39_table_well_formed() {
  for (const auto& c : kCode39Chars)
    if (!code39_well_formed(c)) return false;
  return true;
}
static_assert(code39_table_well_formed(), "Code 39 patterns have nine elements, three wide");

// Extended Code 39: a prefix followed by a letter stands for one ASCII character. Rows are
// the letters A to Z, columns the prefixes in the order of kCode39Prefixes.
inline constexpr char kCode39Prefixes[] = "%$/+";
inline constexpr char kCode39PairText[] = "%$/+ABCDEFGHIJKLMNOPQRSTUVWXYZ";
static_assert(sizeof(kCode39PairText) == 31, "four prefixes and 26 letters");

inline constexpr unsigned char kCode39Pairs[26][4] = {
    //  %     $     /    +
    {27, 1, '!', 'a'},  {28, 2, '"', 'b'},  {29, 3, '#', 'c'},  {30, 4, '$', 'd'},
    {31, 5, '%', 'e'},  {';', 6, '&', 'f'}, {'<', 7, '\'', 'g'}, {'=', 8, '(', 'h'},
    {'>', 9, ')', 'i'}, {'?', 10, '*', 'j'}, {'[', 11, '+', 'k'}, {'\\', 12, ',', 'l'},
    {']', 13, '-', 'm'}, {'^', 14, '.', 'n'}, {'_', 15, '/', 'o'}, {'{', 16, '0', 'p'},
    {'|', 17, '1', 'q'}, {'}', 18, '2', 'r'}, {'~', 19, '3', 's'}, {127, 20, '4', 't'},
    {0, 21, '5', 'u'},  {'@', 22, '6', 'v'}, {'`', 23, '7', 'w'}, {127, 24, '8', 'x'},
    {127, 25, '9', 'y'}, {127, 26, ':', 'z'},
};
static_assert(sizeof(kCode39Pairs) == 26 * 4, "26 letters by four prefixes");
