/*
 * Turns the program's 8-bit texts, colours, font names and designed pixel sizes into what Win32
 * controls take. Wide tries strict UTF-8 and falls back byte by byte. Narrow and ForAnsiCall
 * encode back through one shared helper. Font faces come from a fixed table matched without regard
 * to case, and ChooseFontFace asks the caller's installed check for each one in turn.
 */
#include "platform/win32ui/win32_look.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace kestovane::win32ui {

namespace {

struct FaceMapping {
  std::string_view designed;
  std::array<const wchar_t*, 3> faces;
};

// "MS Sans Serif" is a bitmap face that cannot draw the big buttons'
// sizes; its TrueType successor, then the dialogs' face, stand in for it.
constexpr std::array kFaceMappings{
    FaceMapping{"MS Sans Serif", {L"Microsoft Sans Serif", L"Tahoma", L"MS Shell Dlg 2"}},
    FaceMapping{"Tahoma", {L"Tahoma", L"Microsoft Sans Serif", L"MS Shell Dlg 2"}},
    FaceMapping{"Times", {L"Times New Roman", L"Liberation Serif", L"Times"}},
    FaceMapping{"Times New Roman", {L"Times New Roman", L"Liberation Serif", L"Times"}},
    FaceMapping{"Courier", {L"Courier New", L"Liberation Mono", L"Courier"}},
    FaceMapping{"Courier New", {L"Courier New", L"Liberation Mono", L"Courier"}},
};

// Names of different lengths never match; otherwise each byte pair is compared with bit 0x20 set,
// so ASCII letters match in either case.
bool SameName(std::string_view a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

}  // namespace

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = static_cast<int>(text.size());
  // With MB_ERR_INVALID_CHARS, any invalid UTF-8 makes the size 0, which sends the text to the
  // byte-for-byte path below.
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
  if (size > 0) {
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, out.data(), size);
    return out;
  }
  std::wstring out;
  out.reserve(text.size());
  // Each byte becomes the UTF-16 unit of the same value, so 0xE9 gives U+00E9 and no byte is
  // dropped.
  for (char c : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

namespace {

std::string Encode(const std::wstring& text, UINT codePage) {
  if (text.empty()) return {};
  const int n = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(codePage, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
  // A failed conversion (size 0) gives an empty string.
  std::string out(static_cast<size_t>(std::max(0, size)), '\0');
  if (size > 0) WideCharToMultiByte(codePage, 0, text.data(), n, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::string Narrow(const std::wstring& text) { return Encode(text, CP_UTF8); }

std::string ForAnsiCall(const std::string& text) {
  if (GetACP() == CP_UTF8) return text;
  return Encode(Wide(text), CP_ACP);
}

uint32_t ToColorRef(TColor color, const std::function<uint32_t(int)>& systemColour) {
  // The low byte is the system colour index, so 0xFF00000F asks systemColour for index 15.
  if (IsSystemColor(color)) return systemColour(static_cast<int>(color & 0xff));
  return color & 0x00FFFFFFu;
}

std::vector<std::wstring> FontFaces(const std::string& designed) {
  for (const auto& m : kFaceMappings)
    if (SameName(m.designed, designed)) return {m.faces.begin(), m.faces.end()};
  // An unknown name is tried as it stands, then the dialog face.
  return {Wide(designed), L"MS Shell Dlg 2"};
}

std::wstring ChooseFontFace(const std::string& designed, const std::function<bool(const std::wstring&)>& installed) {
  const std::vector<std::wstring> faces = FontFaces(designed);
  for (const auto& face : faces)
    if (installed(face)) return face;
  // The font mapper finds the nearest face itself.
  return faces.front();
}

// MulDiv rounds: 11 pixels at 144 dpi give 16.5, which becomes 17.
int Scaled(int pixels, int dpi) { return MulDiv(pixels, dpi, 96); }

std::vector<int> StatusPartEdges(const std::vector<TStatusPanel>& panels, int dpi) {
  std::vector<int> edges;
  int x = 0;
  // Widths 100 and 50 with a third panel, at 96 dpi, give {100, 150, -1}; the last panel's width
  // is never read, negative widths count as 0, and no panels give no edges.
  for (size_t i = 0; i < panels.size(); ++i) {
    if (i + 1 == panels.size()) {
      edges.push_back(-1);
      break;
    }
    x += Scaled(std::max(0, panels[i].width), dpi);
    edges.push_back(x);
  }
  return edges;
}

}  // namespace kestovane::win32ui
