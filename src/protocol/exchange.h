// The request and answer discipline with the bootloader: the wait loop that
// keeps the windows alive, the resends, and the result codes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kestovane {

class SerialLine;

// Set by the stop buttons of the windows; cleared only by the wait that acts
// on it, so a request made outside a wait stays pending until the next one.
extern uint8_t abortRequested;

// Result codes of the protocol and the programming sequence.
inline constexpr int16_t kFrameAccepted = 0;
inline constexpr int16_t kNoAnswer = -1;
inline constexpr int16_t kUserAbort = -2;
inline constexpr int16_t kRefusedFiveTimes = -3;
inline constexpr int16_t kBootloaderTooNew = -4;
// The port's device went away before the frame could be written: the run
// ends there, shown as " not Response ", and the frame counts as never sent.
inline constexpr int16_t kDeviceGone = -5;

// What WaitForReply saw.
inline constexpr int16_t kWaitAck = 1;
inline constexpr int16_t kWaitNak = -1;
inline constexpr int16_t kWaitAbort = -2;
inline constexpr int16_t kWaitSilence = 0;

// The shared area frames are built in; a frame of n bytes needs n + 1 bytes
// of room for its checksum.
inline constexpr size_t kFrameBufferSize = 600;
extern uint8_t FrameBuffer[kFrameBufferSize];

// One wait cycle, and the sends a frame gets before it counts as refused.
inline constexpr int kCycleMs = 5;
inline constexpr int kMaxSends = 5;
// How long a frame's answer is awaited.
inline constexpr int kFrameReplyTimeoutMs = 2000;

// Where the waiting happens, so tests can run waits on a clock of their own.
class WaitClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~WaitClock() = default;
  virtual TimePoint Now() = 0;
  // Blocks for up to `timeout`, or less when the line (none: nullptr) has
  // bytes to read or has gone. True when it ended on the line.
  virtual bool WaitForInput(SerialLine* line, std::chrono::microseconds timeout) = 0;
};

// The steady clock and the platform's wait.
WaitClock& RealWaitClock();
// The clock every wait uses; nullptr puts the real one back.
void SetWaitClock(WaitClock* clock);
WaitClock& CurrentWaitClock();

// Cycles the last WaitForReply ran (a module-wide counter: the wait is not
// re-entrant).
extern int32_t WaitCycleCounter;

// 5 ms cycles of a sleep and one pass over the pending window messages,
// milliseconds / 5 of them rounded up; 0 or less does nothing.
void PumpMessages(int32_t milliseconds);

// kWaitAck, kWaitNak, kWaitAbort, or kWaitSilence after timeout / 5 cycles of
// 5 ms. A cycle ends early when the port has bytes, so a reply is acted on at
// once; a silent wait still lasts the full cycles x 5 ms.
int16_t WaitForReply(int32_t timeout);

// The checksum that makes all bytes of a frame add up to 0 mod 256.
uint8_t FrameChecksum(const uint8_t* payload, size_t count);

// Appends the checksum at frame[count], sends the frame and resends it on
// refusal, up to five sends: kFrameAccepted, kNoAnswer, kUserAbort,
// kRefusedFiveTimes or kDeviceGone. Only what was written counts as sent. Input is discarded before every send, and only a reply
// of one lone 'K' confirms; any other reply counts as a refusal. Bytes found
// before the frame, or a refusal of its first send, also send the frame
// confirmed before it once more, whose 'K' may have been a stray one.
int16_t SendFrame(uint8_t* frame, size_t count);

// A new run: no frame confirmed before it can be put in doubt.
void ForgetConfirmedFrame();

// How long the line is watched after the last frame of a run: the real
// answer that a stray 'K' stood in for comes within a device's write time.
inline constexpr int kSettleMs = 50;

// Ends a run's frames: when anything follows the last confirmation, the
// last frame is sent again. kFrameAccepted, or the failure of that resend.
int16_t ConfirmLastFrame();

// The operator's message of a result code; empty for codes that have none.
const char* ExchangeErrorText(int16_t code);
// Records the run's outcome of a negative result code and shows its message
// as the run's result in red.
void ShowExchangeError(int16_t code);

}  // namespace kestovane
