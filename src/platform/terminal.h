// What the console views need to know of where their lines go: whether a
// line can be redrawn in place (progress bars, the several-ports table), and
// how much room the terminal has. On anything but a terminal they print
// plain lines instead.
#pragma once

#include <cstdio>
#include <memory>

namespace kestovane {

// True when the stream writes to a terminal that redraws in place: a
// carriage return, ESC [ K (clear to the end of the line) and ESC [ n A
// (n lines up). Where the terminal must be asked for that first, it is.
bool RedrawsInPlace(std::FILE* stream);

// The terminal's size in character cells; 0 for what is not known (not a
// terminal, or one that does not say).
struct TerminalSize {
  int columns = 0;
  int rows = 0;
};
TerminalSize TerminalSizeOf(std::FILE* stream);

// A reader of our output that goes away (`| head`) must not end the program
// half-way through a device's memory: later writes fail, the run goes on.
void SurviveClosedOutput();

// Our texts are UTF-8. For the object's lifetime a terminal that shows
// another character set is switched to UTF-8, and what RedrawsInPlace asked
// of it is put back after: a console is shared with the shell that started
// us (nothing to do where terminals take UTF-8 as they are).
class Utf8Terminal {
 public:
  Utf8Terminal();
  ~Utf8Terminal();
  Utf8Terminal(const Utf8Terminal&) = delete;
  Utf8Terminal& operator=(const Utf8Terminal&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace kestovane
