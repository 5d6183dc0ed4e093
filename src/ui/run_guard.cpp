/*
 * Allows one run at a time across all windows through the file-level running flag. A guard built
 * while a run is going starts nothing. Otherwise it clears the stop flag, disables the enabled
 * port-choice controls and opens the run report. Its destructor undoes these and performs any
 * close that CloseQuery held back.
 */
#include "ui/run_guard.h"

#include "protocol/exchange.h"
#include "shell/run_report.h"
#include "ui/serialsetup.h"

namespace kestovane {

namespace {
bool running = false;
TForm* closeAfterRun = nullptr;
}  // namespace

RunGuard::RunGuard(TForm* form, const char* action) {
  if (running) return;
  started_ = true;
  abortRequested = 0;
  running = true;
  std::vector<TControl*> portChoice;
  if (form) portChoice.assign(form->MenuItems().begin(), form->MenuItems().end());
  if (Form3) portChoice.push_back(Form3->Button1);
  for (TControl* c : portChoice) {
    // Only controls enabled now are disabled and remembered, so one that was already off stays off
    // afterwards.
    if (!c->Enabled()) continue;
    c->SetEnabled(false);
    heldPortChoice_.push_back(c);
  }
  BeginRunReport(action);
}

RunGuard::~RunGuard() {
  if (!started_) return;
  EndRunReport();
  running = false;
  for (TControl* c : heldPortChoice_) c->SetEnabled(true);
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
