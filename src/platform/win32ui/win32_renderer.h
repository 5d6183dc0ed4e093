// Shows the application's windows with the system's own controls on Windows.
//
// The controls of forms.h stay the truth: each Sync brings the system's
// windows in line with them, and the operator's input on them comes back
// only as events posted to the application, delivered by ProcessMessages.
// No system header here: handles are given out as plain pointers, for tests.
#pragma once

#include <memory>
#include <string>

#include "platform/forms.h"

namespace kestovane {

class Win32Renderer : public Renderer {
 public:
  Win32Renderer();
  ~Win32Renderer() override;
  Win32Renderer(const Win32Renderer&) = delete;
  Win32Renderer& operator=(const Win32Renderer&) = delete;

  // Creates the windows of new forms and controls, and updates those whose
  // control changed since the last sync; returns at once when nothing did.
  // What changed is painted before it returns.
  void Sync(TApplication& app) override;
  // Pumps the thread's window messages: 0 handles what is pending without
  // waiting; a positive time waits up to that long, a negative one without
  // limit, and both return as soon as an event is posted to the application.
  void Poll(TApplication& app, int waitMs) override;
  // MessageBoxA over the active window of the program.
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  // An error box titled with the application's title.
  void ShowError(const std::string& message) override;

  // The window (HWND) of a form or a control, null until the first Sync
  // that saw it; a menu item's is its window's, and MenuIdOf its command.
  void* WindowOf(const TForm* form) const;
  void* HandleOf(const TControl* control) const;
  unsigned MenuIdOf(const TMenuItem* item) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestovane
