/*
 * Converts text between the program's UTF-8 and the system's UTF-16 in two calls: the first, given
 * no buffer, measures the result, and the second fills a string of exactly that size.
 * SystemErrorText uses Utf8Text to turn the system's message into program text.
 */
#include "platform/win32/system_text.h"

namespace kestovane {

std::wstring WideText(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

std::optional<std::string> Utf8Text(std::wstring_view text) {
  // The system call refuses a zero length, and 0 is the failure value tested below.
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
  // With WC_ERR_INVALID_CHARS, a lone surrogate makes the call return 0 instead of being replaced.
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string SystemErrorText(DWORD code) {
  wchar_t* words = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::string text;
  if (n > 0 && words) text = Utf8Text(std::wstring_view(words, n)).value_or("");
  if (words) LocalFree(words);
  while (!text.empty() && (text.back() == ' ' || text.back() == '.' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  // A code the system has no words for, such as 1234, gives "error 1234".
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace kestovane
