// How the designed look (texts, colours, fonts, sizes) translates to the
// system's own controls. No system header here: the renderer and the tests
// share these rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/forms.h"

namespace kestovane::win32ui {

// The program's texts are 8-bit: UTF-8 when they are valid UTF-8, otherwise
// single-byte text of the Western code page, so no byte is lost or replaced.
// Controls take them as UTF-16.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

// A text for an ANSI call of the system (MessageBoxA): as it stands where
// the process's code page is UTF-8 (our manifest asks for that), else in
// the process's code page as far as it can say it.
std::string ForAnsiCall(const std::string& text);

// 0x00BBGGRR is already the system's colour value; a system colour
// 0xFF0000nn is the desktop's colour of that index, as systemColour gives it.
uint32_t ToColorRef(TColor color, const std::function<uint32_t(int index)>& systemColour);

// The designed faces are old: each maps to the faces, in order of
// preference, that stand for it on a current system; the first installed
// one is used.
std::vector<std::wstring> FontFaces(const std::string& designed);
std::wstring ChooseFontFace(const std::string& designed, const std::function<bool(const std::wstring&)>& installed);

// Designed sizes are pixels at 96 dots per inch; the window is DPI-aware,
// so every size and font height scales with the screen.
int Scaled(int pixels, int dpi);

// The right edges of the status bar's parts, as SB_SETPARTS takes them: the
// designed widths one after another, and the last part to the bar's end (-1).
std::vector<int> StatusPartEdges(const std::vector<TStatusPanel>& panels, int dpi);

}  // namespace kestovane::win32ui
