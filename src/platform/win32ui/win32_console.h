// The program is one executable of the windows subsystem: started from a
// console for the console options, it writes to the console it was started
// from; the window frees that console again.
#pragma once

namespace kestovane::win32ui {

// Gives stdin, stdout and stderr that the starter did not redirect the
// console of the parent process, when it has one. Redirected ones (a file,
// a pipe of the several-ports supervisor) stay as they are.
void UseParentConsole();

// Lets go of a console taken by UseParentConsole: the window runs on its
// own, and closing that console no longer ends it.
void LeaveParentConsole();

}  // namespace kestovane::win32ui
