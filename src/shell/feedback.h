// The display operations through which the engine tells the operator what is
// happening, without knowing which window is on the screen: each one writes
// into the controls of the current personality's window.
#pragma once

#include <cstdint>
#include <string>

#include "platform/forms.h"

namespace kestovane {

// Status bar panel indices shared by every writer of a window's status bar.
// DevicePanel becomes 3 when the Upgrade window is created.
extern int32_t PortPanel;
extern int32_t OperationPanel;
extern int32_t DevicePanel;
extern int32_t InfoPanel;

// The outcome of a run, or of a step that ends it; gives the start controls back.
void ShowResult(const std::string& text, TColor colour, uint8_t success);
// A status text while something runs.
void ShowStatus(const std::string& text, TColor colour);
// The controls of a running operation.
void ShowBusy();
// The controls back to idle.
void ShowIdle();
// A modal message box of the application; returns the box's result.
int32_t ShowMessageBox(const char* text, const char* caption, unsigned flags);

// Why the port cannot be used, beside "Invalid Port Com", in a place of the
// window that no other text uses: the Updater window's info line, the
// Upgrade window's empty status panel (`brief` there, the whole text as the
// bar's hint), the Loader window's line above its message line. Empty texts
// take a reason shown earlier away again.
void ShowPortProblem(const std::string& brief, const std::string& text);

// "Resend <attempt>" for a refused frame, in the Updater window's status bar
// (that window exists in every personality), painted at once: the run does
// not return to the event loop before the resend.
void ShowResendAttempt(int attempt);

// Takes the Updater window's result line away, as every device search does
// before it starts.
void HideResultLine();

// Puts the panel indices back to their start values (a fresh program).
void ResetPanelIndices();

}  // namespace kestovane
