// Packed location names for tests, written independently of the module's writer.
#pragma once
#include <string>
#include <vector>

inline std::string b62(int v) {
  static const char d[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  if (v < 3844) return {d[v / 62], d[v % 62]};
  return {'-', d[v / 3844], d[(v % 3844) / 62], d[v % 62]};
}

inline std::string pk(int kind, const std::vector<std::string>& parts) {
  std::string s = "\x01" + b62(kind) + b62(static_cast<int>(parts.size()));
  for (const auto& p : parts) s += b62(static_cast<int>(p.size())) + p;
  return s;
}
