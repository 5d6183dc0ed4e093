#include "platform/terminal.h"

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

}  // namespace

// A console redraws in place when it takes the virtual terminal sequences
// (Windows 10 and later, Wine): they are asked for here. An older console
// refuses them and gets plain lines, as a pipe does.
bool RedrawsInPlace(std::FILE* stream) {
  const HANDLE console = ConsoleOf(stream);
  DWORD mode = 0;
  if (!console || !GetConsoleMode(console, &mode)) return false;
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
  } modes[2];
};

Utf8Terminal::Utf8Terminal() : saved_(std::make_unique<Saved>()) {
  int k = 0;
  for (std::FILE* stream : {stdout, stderr}) {
    Saved::Mode& m = saved_->modes[k++];
    m.console = ConsoleOf(stream);
    if (m.console) GetConsoleMode(m.console, &m.mode);
  }
  const UINT before = GetConsoleOutputCP();
  if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) saved_->codePage = before;
}

Utf8Terminal::~Utf8Terminal() {
  std::fflush(stdout);
  std::fflush(stderr);
  if (saved_->codePage) SetConsoleOutputCP(saved_->codePage);
  for (const Saved::Mode& m : saved_->modes)
    if (m.console) SetConsoleMode(m.console, m.mode);
}

}  // namespace kestovane
