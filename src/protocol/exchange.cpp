#include "protocol/exchange.h"

#include <algorithm>
#include <functional>

#include "platform/forms.h"
#include "platform/input_wait.h"
#include "programming/run_statistics.h"
#include "protocol/reply_parser.h"
#include "serial/port_channel.h"
#include "shell/feedback.h"
#include "shell/run_report.h"

namespace kestovane {

uint8_t abortRequested = 0;
uint8_t FrameBuffer[kFrameBufferSize];
int32_t WaitCycleCounter = 0;

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr milliseconds kCycle{kCycleMs};

class SteadyWaitClock final : public WaitClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  bool WaitForInput(SerialLine* line, microseconds timeout) override { return WaitForLineInput(line, timeout); }
};

SteadyWaitClock steadyClock;
WaitClock* currentClock = &steadyClock;

// Bytes the passes of the current wait have read. A frame counts as accepted
// only when its wait read nothing but its one 'K'.
int32_t bytesSinceSend = 0;

// The last frame the device confirmed, with its checksum. The line carries
// no frame numbers, so a 'K' can be a stray one (noise, or the late answer of
// an earlier frame) while the real answer, a refusal, is still on its way:
// when what follows puts that confirmation in doubt, the frame goes out once
// more. Writing a block again with the same data does the device no harm.
uint8_t confirmedFrame[kFrameBufferSize];
size_t confirmedLength = 0;  // 0: nothing to make good
// EEPROM frames name their byte by its low eight bits only, and the
// bootloader counts a smaller index as the next page: such a frame may be
// sent again right after itself, never after a frame that followed it.
bool confirmedNeedsOrder = false;

// One pass of the wait: the window messages first (a stop press runs its
// handler here), then the port, then the flags in their fixed order: a stop
// wins over an answer of the same pass, an acknowledgement over a refusal.
// Sets bytesRead to what the poll read.
int16_t WaitPass(int16_t& bytesRead) {
  if (Application) Application->ProcessMessages();
  bytesRead = ParseReplies();
  bytesSinceSend += bytesRead;
  if (abortRequested) {
    abortRequested = 0;
    return kWaitAbort;
  }
  if (Identity.ackReceived) {
    Identity.ackReceived = 0;
    return kWaitAck;
  }
  if (Identity.nakReceived) {
    Identity.nakReceived = 0;
    return kWaitNak;
  }
  return kWaitSilence;
}

}  // namespace

WaitClock& RealWaitClock() { return steadyClock; }
void SetWaitClock(WaitClock* clock) { currentClock = clock ? clock : &steadyClock; }
WaitClock& CurrentWaitClock() { return *currentClock; }

void PumpMessages(int32_t milliseconds) {
  WaitClock& clock = CurrentWaitClock();
  for (int32_t left = milliseconds; left > 0; left -= kCycleMs) {
    clock.WaitForInput(nullptr, kCycle);
    if (Application) Application->ProcessMessages();
  }
}

int16_t WaitForReply(int32_t timeout) {
  WaitCycleCounter = 0;
  const int32_t cycles = timeout / kCycleMs;
  WaitClock& clock = CurrentWaitClock();
  // Cycle ends lie on a fixed grid from the start, so passes that end early
  // on input do not stretch the wait and a silent wait lasts cycles x 5 ms.
  // A pass that overran (a slow repaint) moves the grid on instead of
  // leaving a run of cycles already due: each cycle still gives the device
  // its time.
  WaitClock::TimePoint cycleEnd = clock.Now() + kCycle;
  int16_t bytesRead = 0;
  // A port whose device went away answers nothing ever again: the wait ends
  // at once, as silence, instead of running out its time.
  if (PortVanished(SelectedPortIndex)) return kWaitSilence;

  for (; WaitCycleCounter < cycles; cycleEnd += kCycle) {
    if (const auto now = clock.Now(); cycleEnd <= now) cycleEnd = now + kCycle;
    // Watch the port while its bytes are worth waking for; a descriptor that
    // wakes without giving bytes (a hung-up line) is left alone for the rest
    // of the cycle, or the loop would spin on it.
    bool watchPort = true;
    for (WaitClock::TimePoint now = clock.Now(); now < cycleEnd; now = clock.Now()) {
      SerialLine* line = watchPort ? PortLine(SelectedPortIndex) : nullptr;
      const auto left = std::chrono::ceil<microseconds>(cycleEnd - now);
      if (!clock.WaitForInput(line, left)) continue;
      if (const int16_t seen = WaitPass(bytesRead); seen != kWaitSilence) return seen;
      if (PortVanished(SelectedPortIndex)) return kWaitSilence;
      if (bytesRead <= 0) watchPort = false;
    }
    if (const int16_t seen = WaitPass(bytesRead); seen != kWaitSilence) return seen;
    if (PortVanished(SelectedPortIndex)) return kWaitSilence;
    ++WaitCycleCounter;
  }
  return kWaitSilence;
}

uint8_t FrameChecksum(const uint8_t* payload, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + payload[i]);
  return static_cast<uint8_t>(0u - sum);
}

namespace {

// One frame to its verdict: sent, and sent again on refusal, up to five sends.
// A `newFrame` (not one sent again to make good) counts as sent once its
// first send is written, and what comes before it or a refusal of that send
// may be the late answer of the frame confirmed before, which is then made
// good first.
int16_t ExchangeFrame(const uint8_t* frame, size_t length, bool newFrame);

// Sends the last confirmed frame again when something after its 'K' cast
// doubt on it. Done once: the frame is then forgotten, so a line that keeps
// talking cannot make a loop of it.
int16_t MakeGoodPreviousFrame() {
  if (confirmedLength == 0) return kFrameAccepted;
  uint8_t again[kFrameBufferSize];
  const size_t length = confirmedLength;
  const bool needsOrder = confirmedNeedsOrder;
  std::copy(confirmedFrame, confirmedFrame + length, again);
  confirmedLength = 0;
  const int16_t result = ExchangeFrame(again, length, false);
  confirmedNeedsOrder = needsOrder;
  return result;
}

int16_t ExchangeFrame(const uint8_t* frame, size_t length, bool newFrame) {
  RunStatistics& stats = Statistics;
  for (int attempt = 0;; ++attempt) {
    // Nothing written to a device that is gone: the run ends here rather
    // than counting frames that never left as sent and unanswered.
    if (PortVanished(SelectedPortIndex)) return kDeviceGone;
    Identity.ackReceived = 0;
    Identity.nakReceived = 0;
    if (attempt > 0) {
      ++stats.resends;
      ReportResend(stats.phase, stats.frameAddress, attempt + 1);
    }
    // Whatever came before the frame cannot be its answer: a late 'K' of a
    // frame whose wait ran out would otherwise confirm this one. Bytes after
    // the last frame's 'K' may be that frame's real answer, though.
    if (DiscardInput() > 0 && attempt == 0 && newFrame && confirmedLength > 0) {
      if (const int16_t previous = MakeGoodPreviousFrame(); previous != kFrameAccepted) return previous;
      DiscardInput();
    }
    bytesSinceSend = 0;
    // A write that fails on a line still there shows up as silence below;
    // either way, bytes that did not go out are not counted.
    const bool first = newFrame && attempt == 0;
    const WaitClock::TimePoint writeStart = first && !stats.framesStarted ? CurrentWaitClock().Now() : stats.firstFrame;
    if (WritePort(SelectedPortIndex, frame, length) == 0) {
      if (PortVanished(SelectedPortIndex)) return kDeviceGone;
    } else {
      stats.bytesSent += length;
      if (first) {
        ++stats.framesSent;
        if (!stats.framesStarted) stats.firstFrame = writeStart;
        stats.framesStarted = true;
      }
    }
    int16_t seen = WaitForReply(kFrameReplyTimeoutMs);
    // Only a lone 'K' confirms: a 'K' beside an 'N' or other bytes may be
    // noise in front of a refusal, and a resend costs far less than a hole.
    if (seen == kWaitAck && (bytesSinceSend != 1 || Identity.nakReceived)) seen = kWaitNak;
    if (seen == kWaitAck || seen == kWaitNak) ++stats.repliesReceived;
    switch (seen) {
      case kWaitAbort: return kUserAbort;
      case kWaitSilence: return kNoAnswer;  // silence is never answered with a resend
      case kWaitAck:
        std::copy(frame, frame + length, confirmedFrame);
        confirmedLength = length;
        confirmedNeedsOrder = stats.phase == RunPhase::Eeprom;
        return kFrameAccepted;
      default: break;
    }
    ShowResendAttempt(attempt);
    if (attempt == 0 && newFrame && !confirmedNeedsOrder) {
      if (const int16_t previous = MakeGoodPreviousFrame(); previous != kFrameAccepted) return previous;
    }
    if (attempt + 1 >= kMaxSends) return kRefusedFiveTimes;
  }
}

}  // namespace

void ForgetConfirmedFrame() { confirmedLength = 0; }

int16_t SendFrame(uint8_t* frame, size_t count) {
  // A frame built in FrameBuffer must leave room for its checksum there; one
  // that does not is never sent, which the caller sees as silence.
  const std::less<const uint8_t*> before;
  if (!before(frame, FrameBuffer) && before(frame, FrameBuffer + kFrameBufferSize) &&
      count >= static_cast<size_t>(FrameBuffer + kFrameBufferSize - frame)) {
    return kNoAnswer;
  }
  // Nor is one too long to be kept for making good.
  if (count >= kFrameBufferSize) return kNoAnswer;

  frame[count] = FrameChecksum(frame, count);
  return ExchangeFrame(frame, count + 1, true);
}

int16_t ConfirmLastFrame() {
  if (confirmedLength == 0) return kFrameAccepted;
  // The answer that the last 'K' may have stood in for comes within a
  // device's write time; nothing at all is the good case.
  bytesSinceSend = 0;
  if (WaitForReply(kSettleMs) == kWaitAbort) return kUserAbort;
  if (bytesSinceSend == 0) return kFrameAccepted;
  return MakeGoodPreviousFrame();
}

namespace {

// The result codes that end a run: what the operator reads, and what the run
// records.
struct ExchangeError {
  int16_t code;
  const char* text;
  RunOutcome outcome;
};
constexpr ExchangeError kExchangeErrors[] = {
    {.code = kNoAnswer, .text = " not Response ", .outcome = RunOutcome::NoAnswer},
    {.code = kDeviceGone, .text = " not Response ", .outcome = RunOutcome::NoAnswer},
    {.code = kUserAbort, .text = " User Abort !! ", .outcome = RunOutcome::Stopped},
    {.code = kRefusedFiveTimes, .text = " CHK Error !! ", .outcome = RunOutcome::RefusedFiveTimes},
    {.code = kBootloaderTooNew, .text = " Incompatible Bootloader !! ", .outcome = RunOutcome::Incompatible},
};

const ExchangeError* ExchangeErrorOf(int16_t code) {
  for (const ExchangeError& e : kExchangeErrors)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace

const char* ExchangeErrorText(int16_t code) {
  const ExchangeError* e = ExchangeErrorOf(code);
  return e ? e->text : "";
}

void ShowExchangeError(int16_t code) {
  const ExchangeError* e = ExchangeErrorOf(code);
  if (!e) return;
  RecordOutcome(e->outcome, e->text);
  ShowResult(e->text, clRed, 0);
}

}  // namespace kestovane
