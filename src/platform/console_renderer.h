// Shows the windows' texts on a console: every text a visible window shows
// (labels, status bar panels) is printed when it changes, named as its
// caller chooses. Progress lines come from the caller too: on a terminal
// they are drawn in place, otherwise printed as lines. Ctrl-C, SIGTERM and
// SIGHUP become the window's stop button.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "platform/forms.h"

namespace kestovane {

class ConsoleRenderer : public Renderer {
 public:
  // out: where texts go; terminal: draw progress as a bar redrawn in place;
  // err: where message boxes and errors go.
  ConsoleRenderer(std::FILE* out, bool terminal, std::FILE* err = stderr);
  ~ConsoleRenderer() override;

  void Sync(TApplication& app) override;
  void Poll(TApplication& app, int waitMs) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void ShowError(const std::string& message) override;

  // What Ctrl-C, SIGTERM and SIGHUP do; called on the GUI thread from Poll.
  void SetInterruptAction(std::function<void()> action) { onInterrupt_ = std::move(action); }
  // Catches SIGINT, SIGTERM and SIGHUP for this renderer's lifetime.
  void CatchInterrupt();

  // The line a changed text becomes: the control, the panel index (-1 for
  // a control without panels) and the text; "" prints nothing. Without one,
  // "Control: text" or "Control[panel]: text".
  using TextNamer = std::function<std::string(const TControl&, int panel, const std::string& text)>;
  void SetTextNamer(TextNamer namer) { namer_ = std::move(namer); }
  // Progress bars drawn by the renderer itself (percent lines); off when the
  // caller shows progress its own way.
  void SetDrawProgressBars(bool draw) { drawBars_ = draw; }
  // Nothing at all on `out` (the caller writes its own format there).
  void SetQuiet(bool quiet) { quiet_ = quiet; }

  // A line of the caller's, after whatever progress line is open.
  void PrintLine(const std::string& line);
  // A progress line: redrawn in place on a terminal, a line of its own else.
  void PrintProgress(const std::string& line);
  bool Terminal() const { return terminal_; }
  std::FILE* Out() const { return out_; }

  // Every text line printed so far, in order (without progress lines).
  const std::vector<std::string>& Printed() const { return printed_; }

  // Ends a bar in progress with a line break, so later output starts clean.
  void Finish();

 private:
  void PrintText(const std::string& line);
  void ShowProgress(const TProgressBar& bar, int& lastPercent);

  std::FILE* out_;
  bool terminal_;
  std::FILE* err_;
  uint64_t lastChange_ = 0;
  // What was last printed for a control, and the state it was printed from:
  // a control whose version and visibility did not move is not looked at.
  struct Shown {
    uint64_t version = 0;
    bool showing = false;
    std::vector<std::string> texts;
    int percent = -1;
  };
  std::map<const TControl*, Shown> shown_;
  std::vector<std::string> printed_;
  bool barOpen_ = false;
  std::function<void()> onInterrupt_;
  TextNamer namer_;
  bool drawBars_ = true;
  bool quiet_ = false;
  unsigned caught_ = 0;  // the stop requests caught, as CatchStopRequests gave them
};

}  // namespace kestovane
