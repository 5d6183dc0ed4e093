// printf-style texts for the program's messages and lines, of any length.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kestovane {

template <class... Args>
std::string FormatText(const char* format, Args... args) {
  char small[160];
  const int n = std::snprintf(small, sizeof small, format, args...);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  // Rare: a text longer than the usual line is formatted again whole.
  std::string text(static_cast<size_t>(n), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

// Port names ("com7") and the listener's "\P" are matched in any letter
// case; only ASCII letters fold, whatever the locale says.
constexpr char FoldedLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldedLetter(a[i]) != FoldedLetter(b[i])) return false;
  return true;
}

constexpr bool StartsWithLetters(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameLetters(text.substr(0, prefix.size()), prefix);
}

}  // namespace kestovane
