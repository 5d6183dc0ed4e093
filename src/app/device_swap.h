// A production line's next device on the same adapter: the adapter stays,
// the programmed device is taken off and another put on.
#pragma once

namespace kestovane {

// Waits on the selected port until its line has fallen silent (no device, or
// no adapter) and a bootloader then answers the handshake again. True when
// one does; false when abortRequested ends the wait.
bool AwaitReplacedDevice();

}  // namespace kestovane
