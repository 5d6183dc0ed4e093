/*
 * Walks a string as UTF-8 and refuses ASCII controls other than tab, broken or truncated
 * sequences, overlong forms, surrogates and values past U+10FFFF; a name must also be non-empty,
 * without '=' and unpadded.
 */
#include <array>
#include <cstdint>

#include "platform/setting_values.h"

namespace kestovane {

bool IsSettingText(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Control characters have no place in a hand-editable value; a tab does.
      if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
    else return false;
    // A lead byte whose continuation bytes would run past the end, such as a lone 0xC3 at the last
    // position, is refused.
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not text.
    constexpr std::array<uint32_t, 4> kMin = {0, 0x80, 0x800, 0x10000};
    // kMin is indexed by the continuation count: C0 80 decodes to 0, which is below 0x80, so it is
    // refused.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool IsSettingName(std::string_view name) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return !name.empty() && !blank(name.front()) && !blank(name.back()) && name.find('=') == std::string_view::npos &&
         IsSettingText(name);
}

}  // namespace kestovane
