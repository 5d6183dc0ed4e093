// What the parent of several ports knows of each port: the state its
// worker's events have brought it to, and the fields of those events as the
// port's line and the pipe's lines show them.
#pragma once

#include <string>

#include "shell/json_reader.h"

namespace kestovane {

// What the parent knows of one port, from its worker's events.
struct PortRun {
  std::string port;     // as given: "COM3" or a device path
  std::string device;   // the device path the worker opened
  std::string board;    // what answered: family and board, once known
  std::string phase;    // "", "search", "flash", "eeprom", "waiting", "done"
  std::string status;   // the current text of the port's line
  int percent = 0;
  std::string image;    // "column 6, 30968 bytes"
  std::string result;   // the last run's result text
  int exitCode = -1;    // the last run's exit code; -1 before any ended
  bool resultSeen = false;  // the running worker has sent its result
  double elapsed = 0;
  long resends = 0;
  long unanswered = 0;
  int devicesOk = 0;     // devices programmed on this port (a round each without --repeat)
  int devicesFailed = 0;
  int devicesStopped = 0;  // of the failed ones, those that ended with the stop
  bool abandoned = false;  // --repeat gave up on the port: its workers kept failing to start
};

// Brings the port's state up to an event of its worker. Unknown events and
// missing fields change nothing.
void ApplyEvent(PortRun& run, const JsonValue& event);

// An event's fields as texts, for the port's state and the views.
namespace gang {

// A number field rounded and held within the range of an int; the fallback
// when it is missing or not a number.
long Whole(const JsonValue& event, const char* key, long fallback = 0);
// Adds a count of a worker's events to a total; never past the largest
// total, and a negative count adds nothing.
void AddCount(long& total, long count);
std::string ImageText(const JsonValue& event);  // "column 6, 30968 bytes + 1024 EEPROM"
std::string BoardText(const JsonValue& event);  // family and board
std::string PhaseName(const std::string& phase);  // as a person reads it: "EEPROM"

// The text without the spaces around it.
std::string Trimmed(const std::string& text);

}  // namespace gang

}  // namespace kestovane
