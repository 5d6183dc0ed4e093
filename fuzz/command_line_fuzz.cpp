// Any command line is read without a crash: options, or a sentence that says
// what is wrong. The same line read twice gives the same answer.
#include <getopt.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/console_mode.h"

namespace {

kestovane::ProgramOptions Parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  optind = 0;  // a fresh scan, whoever scanned before
  opterr = 0;
  return kestovane::ParseProgramOptions(static_cast<int>(args.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Arguments are separated by NUL bytes.
  std::vector<std::string> args{"kestovane"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(current);
  if (args.size() > 64) return 0;

  const kestovane::ProgramOptions first = Parse(args);
  const kestovane::ProgramOptions second = Parse(args);
  if (first.error != second.error || first.console != second.console || first.help != second.help ||
      first.port != second.port)
    std::abort();
  // The message is one line a terminal shows as it stands.
  for (char c : first.error)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  return 0;
}
