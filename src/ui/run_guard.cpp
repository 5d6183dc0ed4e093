#include "ui/run_guard.h"

#include "app/run_report.h"
#include "protocol/exchange.h"

namespace kestovane {

namespace {
bool running = false;
TForm* closeAfterRun = nullptr;
}  // namespace

RunGuard::RunGuard(TForm*, const char* action) {
  if (running) return;
  started_ = true;
  abortRequested = 0;
  running = true;
  BeginRunReport(action);
}

RunGuard::~RunGuard() {
  if (!started_) return;
  EndRunReport();
  running = false;
  if (TForm* form = closeAfterRun) {
    closeAfterRun = nullptr;
    form->Close();
  }
}

bool RunGuard::Running() { return running; }

bool RunGuard::CloseQuery(TForm* form) {
  if (!running) return true;
  abortRequested = 1;
  closeAfterRun = form;
  return false;
}

}  // namespace kestovane
