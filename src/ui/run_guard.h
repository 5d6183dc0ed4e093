// A run is a synchronous call from a start button's handler, and the window's
// messages are pumped inside it. A close request that arrives that way must
// not tear the window and the port down under the running engine: it stops
// the run first, and the window closes once the run has returned. Nor may
// the port change under it: the port choice is taken away for the run.
#pragma once

#include <vector>

#include "platform/forms.h"

namespace kestovane {

class RunGuard {
 public:
  // Starts a run of `form`: a stop left over from before it is dropped, so
  // it cannot abort this run at its first wait. A start pressed while a run
  // is going (START is shown again during a run's last pauses) starts
  // nothing: Started() is false and the handler returns.
  // `action` names the run in its report ("program", "identify"). The
  // window's menu (the port choice is all it offers) and the Setup dialog's
  // Ok are disabled until the run returns: STOP and the batch's pauses give
  // START back before that, so they cannot follow it.
  explicit RunGuard(TForm* form, const char* action = "program");
  bool Started() const { return started_; }
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  static bool Running();
  // The window's close query: false (and a stop request) while a run is going.
  static bool CloseQuery(TForm* form);

 private:
  bool started_ = false;
  std::vector<TControl*> heldPortChoice_;
};

}  // namespace kestovane
