// printf-style texts for the program's messages and lines, of any length.
#pragma once

#include <cstdio>
#include <string>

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

}  // namespace kestovane
