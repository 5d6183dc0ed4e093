// What the parent of several ports reads from its workers: bytes split into
// lines however the pipe delivers them, lines into events, events into the
// port's state. A worker that writes anything at all (a crash half-way, a
// corrupted number) must leave the parent's state sound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/gang/port_run.h"
#include "app/gang/worker_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t cuts = data[0];  // the read sizes of the pipe, cycled
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size -= 1;

  kestovane::LineSplitter splitter;
  kestovane::PortRun run;
  run.port = "COM1";
  const auto apply = [&](const std::string& line) {
    if (line.size() > kestovane::LineSplitter::kMaxLine) std::abort();
    if (const auto event = kestovane::EventOfLine(line)) kestovane::ApplyEvent(run, *event);
  };
  size_t at = 0;
  for (unsigned n = 0; at < size; ++n) {
    const size_t read = 1 + ((cuts >> (n % 8)) & 0x1F) * (n % 5 + 1);
    const size_t take = read < size - at ? read : size - at;
    for (const std::string& line : splitter.Feed(bytes + at, take)) apply(line);
    at += take;
  }
  if (const auto rest = splitter.Rest()) apply(*rest);

  // Counts never run backwards, whatever a worker claimed.
  if (run.resends < 0 || run.unanswered < 0) std::abort();
  if (run.devicesOk < 0 || run.devicesFailed < 0 || run.devicesStopped > run.devicesFailed) std::abort();
  return 0;
}
