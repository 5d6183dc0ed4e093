// What console mode tells about a run: readable lines for a person, or one
// JSON event per line for a script (--json). Both listen to the run's
// reports; neither touches the engine.
#pragma once

#include <cstdio>
#include <string>

#include "shell/run_report.h"

namespace kestovane {

class ConsoleRenderer;
class TControl;

// One JSON object per line on `out`, nothing else; the events and their
// fields are described in docs/CONSOLE.md.
class JsonEvents : public RunObserver {
 public:
  explicit JsonEvents(std::FILE* out) : out_(out) {}
  void OnRunStart(const RunFacts& f) override;
  void OnTry(int n, int of) override;
  void OnIdentity(const RunFacts& f) override;
  void OnImage(const RunFacts& f) override;
  void OnVerdict(const RunFacts& f) override;
  void OnProgress(RunPhase phase, int percent) override;
  void OnResend(RunPhase phase, uint32_t address, int send) override;
  void OnUnanswered(uint32_t address) override;
  void OnRunEnd(const RunFacts& f) override;

 private:
  void Emit(const std::string& line);
  std::FILE* out_;
};

// Lines a person reads: a header, the search as "try n/100", what the device
// reported and which image suits it, progress (drawn in place on a terminal,
// every 10% on a pipe), resends and unanswered blocks, and a summary.
class PlainReport : public RunObserver {
 public:
  explicit PlainReport(ConsoleRenderer& renderer) : renderer_(renderer) {}
  // The first line: title, label, port name and device path, firmware set.
  void Header(const PortFacts& where);
  void OnTry(int n, int of) override;
  void OnIdentity(const RunFacts& f) override;
  void OnImage(const RunFacts& f) override;
  void OnVerdict(const RunFacts& f) override;
  void OnProgress(RunPhase phase, int percent) override;
  void OnResend(RunPhase phase, uint32_t address, int send) override;
  void OnUnanswered(uint32_t address) override;
  void OnRunEnd(const RunFacts& f) override;

 private:
  ConsoleRenderer& renderer_;
};

// The line a window's text becomes in plain console output: named by its
// role (status, device, info, ...); "" for texts that the report above says
// better (per-frame counters, the search's tries, the outcome).
std::string ConsoleLineOf(const TControl& control, int panel, const std::string& text);

}  // namespace kestovane
