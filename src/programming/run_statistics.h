// What a run sent and how the device answered, for the summary a script or a
// person reads afterwards and for the run journal. Process-wide like the rest
// of the engine's state: reset at the start of every device search, counted
// by the exchange (frames, bytes, resends) and by the programming sequence
// (blocks that got no answer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/exchange.h"

namespace kestovane {

// Which part of the device a frame is for.
enum class RunPhase : uint8_t { Search, Flash, Eeprom };
const char* PhaseName(RunPhase phase);

struct RunStatistics {
  uint32_t framesSent = 0;        // frames written; a resend is not a new frame
  uint64_t bytesSent = 0;         // every byte written for them, checksums and resends included;
                                  // a write that failed counts nothing
  uint32_t resends = 0;
  uint32_t repliesReceived = 0;   // sends answered with 'K' or 'N'
  uint32_t unansweredBlocks = 0;  // block frames that counted as written without a 'K'
  WaitClock::TimePoint start{};   // the search began
  WaitClock::TimePoint firstFrame{};
  bool framesStarted = false;
  // The frame in flight, for whoever reports a resend.
  RunPhase phase = RunPhase::Search;
  uint32_t frameAddress = 0;
};

extern RunStatistics Statistics;

// Zero counts, the start time taken from the wait clock.
void ResetRunStatistics();

// Seconds the frames would take on a perfect line: every byte of the frames
// and of their answers at 11 bits (start, 8 data, 2 stop) and 115200 baud,
// one after another.
double LineSeconds(const RunStatistics& s);

// The result of a run whose every frame went out but some blocks were never
// confirmed: " 1 block not confirmed !! ", " 3 blocks not confirmed !! ".
std::string UnconfirmedBlocksText(uint32_t blocks);
bool IsUnconfirmedBlocksText(std::string_view text);

}  // namespace kestovane
