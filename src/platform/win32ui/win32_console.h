// The program is one executable of the console subsystem: the console
// options write to the console it was started from, as any command-line
// program's do, and Ctrl-C there stops a run. The window lets that console
// go, so that a console the system opened only for the program (started
// from the Start menu or Explorer) closes at once.
#pragma once

namespace kestovane::win32ui {

// Detaches the program from its console before the window is shown.
void LeaveConsole();

}  // namespace kestovane::win32ui
