// Texts between the program and the system's wide calls. The program's texts
// are UTF-8; the system's file names, registry names and messages are UTF-16,
// so these convert at the call, and nowhere else.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace kestovane {

// UTF-8 as UTF-16; bytes that are no UTF-8 become U+FFFD.
std::wstring WideText(std::string_view text);
// UTF-16 as UTF-8; nothing when the text holds a lone surrogate.
std::optional<std::string> Utf8Text(std::wstring_view text);
// The system's words for an error code, without the closing full stop.
std::string SystemErrorText(DWORD code);

}  // namespace kestovane
