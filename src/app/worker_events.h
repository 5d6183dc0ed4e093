// A worker's events for its parent, one JSON object per line on standard
// output: read from what the window shows during the run, as the console
// renderer reads it, so that the run itself stays exactly the console's.
#pragma once

#include <cstdio>
#include <string>

#include "platform/console_renderer.h"

namespace kestovane {

class WorkerEvents : public ConsoleRenderer {
 public:
  explicit WorkerEvents(std::FILE* events);
  ~WorkerEvents() override;

  void Sync(TApplication& app) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;

  void Start(const std::string& port, const std::string& device);
  void Result(int exitCode);
  bool Started() const { return started_ > 0; }

 private:
  void Emit(const std::string& object);

  std::FILE* events_;
  size_t seen_ = 0;      // printed texts already turned into events
  bool found_ = false;   // the device answered: the bar shows programming
  int percent_ = -1;
  std::string outcome_;  // the last text shown
  double started_ = 0;
};

}  // namespace kestovane
