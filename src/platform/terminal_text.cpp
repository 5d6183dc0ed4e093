/*
 * Copies text for a terminal, turning each C0 control, DEL and two-byte C1 control into '?' and
 * keeping every other byte.
 */
#include "platform/terminal_text.h"

namespace kestovane {

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) {
      out += '?';
    } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // C2 80 to C2 9F encode the C1 controls, so both bytes become one '?'.
      out += '?';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace kestovane
