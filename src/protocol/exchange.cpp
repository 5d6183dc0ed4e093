#include "protocol/exchange.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "app/feedback.h"
#include "app/run_report.h"
#include "platform/forms.h"
#include "programming/run_statistics.h"
#include "protocol/reply_parser.h"
#include "serial/port_channel.h"

namespace kestovane {

uint8_t abortRequested = 0;
uint8_t FrameBuffer[kFrameBufferSize];
int32_t WaitCycleCounter = 0;

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr milliseconds kCycle{kCycleMs};

timespec ToTimespec(microseconds d) {
  const auto us = d.count() < 0 ? 0 : d.count();
  return timespec{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
}

class SteadyWaitClock final : public WaitClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }

  bool WaitForInput(int fd, microseconds timeout) override {
    // ppoll rather than poll: a millisecond timeout would round the end of
    // a cycle away from the 5 ms grid.
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    const TimePoint end = Now() + timeout;
    for (;;) {
      const timespec left = ToTimespec(std::chrono::duration_cast<microseconds>(end - Now()));
      const int ready = ppoll(fd >= 0 ? &watched : nullptr, fd >= 0 ? 1 : 0, &left, nullptr);
      if (ready > 0) return true;
      if (ready == 0) return false;
      // A signal cut the wait short: wait out the rest. Any other error of
      // the descriptor ends the wait like input would, and the read finds out.
      if (errno != EINTR) return fd >= 0;
      if (Now() >= end) return false;
    }
  }
};

SteadyWaitClock steadyClock;
WaitClock* currentClock = &steadyClock;

// One pass of the wait: the window messages first (a stop press runs its
// handler here), then the port, then the flags in their fixed order: a stop
// wins over an answer of the same pass, an acknowledgement over a refusal.
// Sets bytesRead to what the poll read.
int16_t WaitPass(int16_t& bytesRead) {
  if (Application) Application->ProcessMessages();
  bytesRead = ParseReplies();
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
    clock.WaitForInput(-1, kCycle);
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
      const int fd = watchPort ? PortDescriptor(SelectedPortIndex) : -1;
      const auto left = std::chrono::ceil<microseconds>(cycleEnd - now);
      if (!clock.WaitForInput(fd, left)) continue;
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

int16_t SendFrame(uint8_t* frame, size_t count) {
  // A frame built in FrameBuffer must leave room for its checksum there; one
  // that does not is never sent, which the caller sees as silence.
  const std::less<const uint8_t*> before;
  if (!before(frame, FrameBuffer) && before(frame, FrameBuffer + kFrameBufferSize) &&
      count >= static_cast<size_t>(FrameBuffer + kFrameBufferSize - frame)) {
    return kNoAnswer;
  }

  frame[count] = FrameChecksum(frame, count);
  RunStatistics& stats = Statistics;
  if (!stats.framesStarted) {
    stats.framesStarted = true;
    stats.firstFrame = CurrentWaitClock().Now();
  }
  ++stats.framesSent;
  for (int attempt = 0;; ++attempt) {
    Identity.ackReceived = 0;
    Identity.nakReceived = 0;
    if (attempt > 0) {
      ++stats.resends;
      ReportResend(stats.phase, stats.frameAddress, attempt + 1);
    }
    // A failed write shows up as silence below.
    WritePort(SelectedPortIndex, frame, count + 1);
    stats.bytesSent += count + 1;
    const int16_t seen = WaitForReply(kFrameReplyTimeoutMs);
    if (seen == kWaitAck || seen == kWaitNak) ++stats.repliesReceived;
    switch (seen) {
      case kWaitAbort: return kUserAbort;
      case kWaitAck: return kFrameAccepted;
      case kWaitSilence: return kNoAnswer;  // silence is never answered with a resend
      default: break;
    }
    ShowResendAttempt(attempt);
    if (attempt + 1 >= kMaxSends) return kRefusedFiveTimes;
  }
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
