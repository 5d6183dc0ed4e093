#include "platform/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kestovane {

// Every terminal emulator and console of these systems understands the
// sequences; a terminal is all it takes.
bool RedrawsInPlace(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

TerminalSize TerminalSizeOf(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return {};
  return {.columns = size.ws_col, .rows = size.ws_row};
}

void SurviveClosedOutput() { signal(SIGPIPE, SIG_IGN); }

struct Utf8Terminal::Saved {};
Utf8Terminal::Utf8Terminal() = default;
Utf8Terminal::~Utf8Terminal() = default;

}  // namespace kestovane
