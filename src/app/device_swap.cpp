#include "app/device_swap.h"

#include <string>

#include "protocol/device_search.h"
#include "protocol/exchange.h"
#include "protocol/reply_parser.h"
#include "serial/port_channel.h"

namespace kestovane {

namespace {

// One handshake every 100 ms, as the search knocks; a line silent for three
// in a row has lost its device, not just one answer.
constexpr int32_t kProbeWaitMs = 100;
constexpr int kSilentProbes = 3;
// A device sends its info record right behind the identity; a line quiet for
// one knock's time has said all it will, and two seconds end any chatter.
constexpr int kQuietCycles = kProbeWaitMs / kCycleMs;
constexpr int kIdentityTailCycles = 2000 / kCycleMs;

bool PortUsable() { return CheckPort(SelectedPortIndex) == 0; }

// Opens the port when it is not open (an adapter that went away comes back
// under the same name); the device's reset wiring wants DTR and RTS low.
bool EnsureOpen() {
  if (PortUsable()) return true;
  ClosePort(SelectedPortIndex);
  OpenPort(SelectedPortIndex, LineBaudRate, 0, 2, 8);
  if (!PortUsable()) return false;
  SetModemLines(SelectedPortIndex, true);
  OpenedPortIndex = SelectedPortIndex;
  return true;
}

// One knock: kWaitAck when a bootloader answered it, kWaitAbort on a stop.
int16_t Probe() {
  if (!EnsureOpen()) {
    PumpMessages(kProbeWaitMs);
    return abortRequested ? kWaitAbort : kWaitSilence;
  }
  DiscardInput();
  ResetIdentity();
  Identity.ackReceived = 0;
  Identity.nakReceived = 0;
  const uint8_t handshake = HandshakeByte();
  if (WritePort(SelectedPortIndex, &handshake, 1) == 0) {
    // The line is gone under an open port: closed, to be opened afresh.
    ClosePort(SelectedPortIndex);
    PumpMessages(kProbeWaitMs);
    return abortRequested ? kWaitAbort : kWaitSilence;
  }
  const int16_t reply = WaitForReply(kProbeWaitMs);
  if (reply != kWaitAbort && !PortUsable()) ClosePort(SelectedPortIndex);
  return reply;
}

// The knock that found the device stopped at its identity's 'K'; what
// follows (the info record) must not reach the run, whose first try would
// take it for an identity. Read it through the parser until it is complete
// or the line has gone quiet.
void AwaitEndOfIdentity() {
  int quiet = 0;
  for (int cycle = 0; cycle < kIdentityTailCycles && quiet < kQuietCycles; ++cycle) {
    if (Identity.infoComplete) return;
    PumpMessages(kCycleMs);
    quiet = ParseReplies() > 0 ? 0 : quiet + 1;
  }
}

}  // namespace

bool AwaitReplacedDevice() {
  // A missing adapter is what this waits through; its reason, said on every
  // probe, would only flood the parent.
  SetPortDiagnosticSink([](const std::string&) {});
  int silent = 0;
  bool replaced = false;
  for (;;) {
    const int16_t reply = Probe();
    if (reply == kWaitAbort) break;
    if (reply != kWaitAck) {
      ++silent;
    } else if (silent >= kSilentProbes) {
      replaced = true;
      AwaitEndOfIdentity();
      break;
    } else {
      silent = 0;
    }
  }
  SetPortDiagnosticSink({});
  // The run that follows opens the port afresh, as every search does.
  ClosePort(SelectedPortIndex);
  OpenedPortIndex = -1;
  return replaced;
}

}  // namespace kestovane
