/*
 * Keeps the single process-wide run record and the helpers around it: phase names for reports, a
 * perfect-line time estimate, and the result text for unconfirmed blocks, which is both built and
 * recognised here.
 */
#include "programming/run_statistics.h"

#include <cstdio>

namespace kestovane {

RunStatistics Statistics;

const char* PhaseName(RunPhase phase) {
  switch (phase) {
    case RunPhase::Search: return "search";
    case RunPhase::Flash: return "flash";
    case RunPhase::Eeprom: return "eeprom";
  }
  return "";
}

void ResetRunStatistics() {
  Statistics = RunStatistics{};
  // The start comes from the current wait clock, so a clock installed for tests also sets it.
  Statistics.start = CurrentWaitClock().Now();
}

double LineSeconds(const RunStatistics& s) {
  constexpr double kBitsPerByte = 11.0;
  constexpr double kBaud = 115200.0;
  // Example: 1000 bytes sent and 10 replies give 1010 × 11 / 115200 ≈ 0.096 s.
  return static_cast<double>(s.bytesSent + s.repliesReceived) * kBitsPerByte / kBaud;
}

namespace {
constexpr std::string_view kUnconfirmedTail = " not confirmed !! ";
}

std::string UnconfirmedBlocksText(uint32_t blocks) {
  char text[48];
  // The longest result, with a ten-digit count, is 36 characters and fits in 48. The tail goes
  // through "%.*s" because a string_view need not end in a null.
  std::snprintf(text, sizeof text, " %u %s%.*s", blocks, blocks == 1 ? "block" : "blocks",
                static_cast<int>(kUnconfirmedTail.size()), kUnconfirmedTail.data());
  return text;
}

bool IsUnconfirmedBlocksText(std::string_view text) {
  // " <n> block(s) not confirmed !! " and nothing else.
  if (text.size() < 3 || text[0] != ' ' || text[1] < '1' || text[1] > '9') return false;
  size_t i = 1;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const std::string_view rest = text.substr(i);
  return rest == std::string(" block").append(kUnconfirmedTail) ||
         rest == std::string(" blocks").append(kUnconfirmedTail);
}

}  // namespace kestovane
