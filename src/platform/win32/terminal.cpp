#include "platform/terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace kestovane {

namespace {

// The console behind a stream; nullptr for a pipe, a file or no console.
HANDLE ConsoleOf(std::FILE* stream) {
  const intptr_t os = _get_osfhandle(_fileno(stream));
  const HANDLE h = os == -1 ? nullptr : reinterpret_cast<HANDLE>(os);
  DWORD mode = 0;
  return h && GetConsoleMode(h, &mode) ? h : nullptr;
}

// Wine's console takes the virtual terminal mode but does not act on the
// sequences: it keeps them as characters on its screen, and a line redrawn
// lines above comes out again below.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace

// A console redraws in place when it takes the virtual terminal sequences
// (Windows 10 and later): they are asked for here. An older console refuses
// them and gets plain lines, as a pipe does; so does Wine's.
bool RedrawsInPlace(std::FILE* stream) {
  const HANDLE console = ConsoleOf(stream);
  DWORD mode = 0;
  if (!console || UnderWine() || !GetConsoleMode(console, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// The visible window of the console, not its scroll-back buffer.
TerminalSize TerminalSizeOf(std::FILE* stream) {
  const HANDLE console = ConsoleOf(stream);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!console || !GetConsoleScreenBufferInfo(console, &info)) return {};
  return {.columns = info.srWindow.Right - info.srWindow.Left + 1, .rows = info.srWindow.Bottom - info.srWindow.Top + 1};
}

// Windows has no signal for a reader gone away: the write fails, the program
// goes on.
void SurviveClosedOutput() {}

struct Utf8Terminal::Saved {
  UINT codePage = 0;  // 0: no console, or nothing to put back
  struct Mode {
    HANDLE console = nullptr;
    DWORD mode = 0;
    int textMode = -1;  // the C runtime's mode of the stream, -1 when kept
  } modes[2];
};

Utf8Terminal::Utf8Terminal() : saved_(std::make_unique<Saved>()) {
  int k = 0;
  for (std::FILE* stream : {stdout, stderr}) {
    Saved::Mode& m = saved_->modes[k++];
    m.console = ConsoleOf(stream);
    if (!m.console) continue;
    GetConsoleMode(m.console, &m.mode);
    // A text stream on a console goes through the runtime's locale (the C
    // locale: one byte, one character) to the console's wide characters,
    // which splits every UTF-8 character into several. Binary, the bytes
    // reach the console as they are and it reads them in its code page; a
    // line feed alone starts a new line on a console. Unbuffered, the
    // runtime's printf writes them one by one, and a console that reads each
    // write on its own (Wine's, older Windows) cannot put a character of
    // several bytes together: buffered, each flush (the program flushes
    // every line it means to be seen) is one write.
    std::fflush(stream);
    m.textMode = _setmode(_fileno(stream), _O_BINARY);
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
  }
  const UINT before = GetConsoleOutputCP();
  if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) saved_->codePage = before;
}

Utf8Terminal::~Utf8Terminal() {
  std::fflush(stdout);
  std::fflush(stderr);
  if (saved_->codePage) SetConsoleOutputCP(saved_->codePage);
  int k = 0;
  for (std::FILE* stream : {stdout, stderr}) {
    const Saved::Mode& m = saved_->modes[k++];
    if (m.textMode != -1) _setmode(_fileno(stream), m.textMode);
    if (m.console) SetConsoleMode(m.console, m.mode);
  }
}

}  // namespace kestovane
