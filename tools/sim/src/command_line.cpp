/*
 * Turns the simulator's argument list into a CommandLine: a SimConfig, the expected HEX files of
 * each device, the exit rule and the help and quiet flags. Options are read left to right. Device
 * options change the newest personality, so those after --next describe the next device. Line,
 * key, output, timing and exit options set shared fields, where a later repeat overwrites an
 * earlier one; fault options add up. Any bad option or value ends parsing through Fail with a
 * message that names the option.
 */
#include "sim/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace kestovane::sim {
namespace {

// Printed for -h and --help; the bracketed defaults are the initial values of Personality and
// SimConfig (device 72, version 9, print 0x10, key 0xA7 and so on), so a change to either side
// should be made to both.
const char kHelp[] = R"help(Usage: kestovane-sim [options]

Plays a device's resident serial bootloader on a pseudo-terminal, so the
Kestovane updater can be run against it without hardware.

Typical use beside the updater:
  kestovane-sim --com 3 --device 72 --version 9 --print 0x14 --prep 0x0a --flash-hex out.hex
  then choose COM3 in the updater's Setup dialog (the "Serial Port",
  "&Change port" or "&Change Port" menu) and press the start button.
The pseudo-terminal is linked as COMn into the port map folder the updater
reads ($KESTOVANE_PORT_DIR, else $XDG_CONFIG_HOME/kestovane/ports, else
~/.config/kestovane/ports). Stop with Ctrl-C: the memories are then written
and a summary printed.

Device (repeat after --next for a further device on the same line):
  --device CODE        device code (66..72, 199, 252..254; others answer but
                       refuse every write) [72]
  --version N          bootloader version [9]
  --print CODE         print (board) code [0x10]
  --prep CODE          preparation code [0x03]
  --no-identity        answer the handshake with device code and 'K' only
  --info TEXT          info record text, up to 24 characters
  --protect START:COUNT  protected range announced in the info record
  --info-record on|off|auto  send the info record (auto: versions 8..31)
  --eeprom-size N      EEPROM bytes instead of the family's own
  --advance never|programmed|command4
                       when the next device takes over the line: at the
                       first handshake after a Fix frame was written, or on
                       an accepted command-4 frame [never]
  --next               begin the next device

Line:
  --com N              publish the pty as COMn (1..257)
  --port-dir DIR       port map folder instead of the default
  --tty PATH           serve this tty instead of creating a pty
  --handshake LIST     handshake bytes answered, e.g. 0xC2,0xC5 [0xC2,0xC5,0xC6]

Frame key:
  --key K              key constant of the firmware set [0xA7]
  --no-scramble        frames carry clear data
  --eeprom-keyed       EEPROM bytes travel keyed too
  --access TEXT        access string of the special mode
  --no-guard-protected accept writes into the announced protected range
  --lenient            accept programming frames without the entry byte 0xCC
                       (a bootloader of version 5 or above refuses them)

Outputs:
  --flash-hex FILE     flash as Intel HEX (image byte addresses)
  --eeprom-hex FILE    EEPROM as Intel HEX
  --transcript FILE    every frame as a JSON line, written as it comes
  (a second device writes FILE.1.hex and so on)

Faults (frames are the block, last, Fix and EEPROM frames numbered from 1;
a frame sent again keeps its number; frame 0 means every frame; a late or
noise fault of one frame hits its first answer only):
  --refuse N:K         answer 'N' to frame N, K times
  --silent N           do not answer frame N
  --late N:MS          answer frame N after MS milliseconds
  --noise-before N:HEX send bytes (hex, e.g. 00ff55) before the answer
  --noise-after N:HEX  send bytes after the answer
  --drop-after BYTES   close the line after so many received bytes
  --answer-from M      stay quiet to the handshakes before the M-th

Timing:
  --pace               both directions at 115200 baud, 11 bits a byte
  --flash-write-ms MS  time to write a block, last or Fix frame
  --eeprom-write-ms MS time to write an EEPROM byte
  --info-delay MS      pause between the identity answer and the info record
  --adapter-latency MS hold every answer this long before the updater gets
                       it, as a USB adapter's latency timer does (16 on FTDI
                       chips unless low-latency mode is on, 1 with it)

Checking the result (for scripts):
  --expect-hex FILE    the Intel HEX of the application this device should
                       hold (given twice: the files are merged). At the stop
                       prints "device memory holds the image (N bytes)" or
                       "device memory does NOT hold the image: <reason>" and
                       exits 0, or 3 when any device does not hold its image
  --exit-after-programming
                       stop once every device has completed a programming
                       run: its Fix frame and then its EEPROM frames answered
                       (as many as the --expect-hex EEPROM bytes, else the
                       device's EEPROM size)
  --exit-idle-ms MS    stop once no programming frame came for MS after the
                       first one; 0 never [3000 with --exit-after-programming,
                       else 0]

  --quiet              print nothing but errors and the check
  -h, --help           this text
)help";

// Every parse error leaves through this one exception type, so the caller can catch
// std::invalid_argument and show its message; [[noreturn]] lets branches end in it with no value
// to return.
[[noreturn]] void Fail(const std::string& message) {
  throw std::invalid_argument(message);
}

// Base 0 makes strtoul take decimal, 0x-prefixed hex and also a leading-0 octal form ("010" is 8).
// The check rejects trailing text ("20ms" stops at 'm'), ERANGE overflow and a leading '-', which
// strtoul would otherwise wrap to a huge value. Example: --device 256 passes parsing but fails "is
// above 255".
unsigned long Number(const std::string& option, const std::string& text, unsigned long max) {
  if (text.empty()) Fail(option + " needs a number");
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || text[0] == '-') Fail(option + ": '" + text + "' is not a number");
  if (value > max) Fail(option + ": " + text + " is above " + std::to_string(max));
  return value;
}

// Caps frame numbers at 1u << 30 (1073741824); 0 is allowed and, in a Fault, stands for every
// programming frame.
std::uint32_t FrameNumber(const std::string& option, const std::string& text) {
  return static_cast<std::uint32_t>(Number(option, text, 1u << 30));
}

// Splits at the first colon only, so the second part may hold more colons; empty halves pass here
// and fail later in Number, e.g. "3:" gives "3" and "", then "needs a number".
std::pair<std::string, std::string> Pair(const std::string& option, const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) Fail(option + " wants A:B, got '" + text + "'");
  return {text.substr(0, colon), text.substr(colon + 1)};
}

// Blanks, commas and colons are dropped, so "00ff55", "00 ff 55" and "00:ff:55" all give {0x00,
// 0xFF, 0x55}; each digit pair goes through Number with a 0x prefix, so a non-hex pair is refused
// and no byte can exceed 255.
std::vector<std::uint8_t> HexBytes(const std::string& option, const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != ',' && c != ':') digits += c;
  }
  if (digits.size() % 2 != 0 || digits.empty()) Fail(option + ": '" + text + "' is not whole hex bytes");
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(Number(option, "0x" + digits.substr(i, 2), 255)));
  return bytes;
}

}  // namespace

const char* HelpText() { return kHelp; }

// assign(1, ...) starts from exactly one default personality, whatever the CommandLine held, so
// the first device needs no --next.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine o;
  o.config.personalities.assign(1, Personality{});
  bool idleGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the following argument and advances i past it, so the loop does not read a value as an
    // option; an option given last fails with "needs a value".
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) Fail(a + " needs a value");
      return args[++i];
    };
    // Milliseconds up to one hour (3600000), stored as microseconds: "16" becomes 16000 µs.
    auto ms = [&](const std::string& text) { return Micros(Number(a, text, 3600000) * 1000); };
    // Fetched again on every pass because --next appends to the vector, which can move its
    // elements and would leave an older reference dangling.
    Personality& p = o.config.personalities.back();
    SimConfig& c = o.config;
    if (a == "-h" || a == "--help") o.help = true;
    else if (a == "--quiet") o.quiet = true;
    else if (a == "--device") p.deviceCode = static_cast<std::uint8_t>(Number(a, value(), 255));
    else if (a == "--version") p.version = static_cast<std::uint8_t>(Number(a, value(), 255));
    else if (a == "--print") p.printCode = static_cast<std::uint8_t>(Number(a, value(), 255));
    else if (a == "--prep") p.preparationCode = static_cast<std::uint8_t>(Number(a, value(), 255));
    else if (a == "--no-identity") p.identityRecord = false;
    else if (a == "--info") {
      // 24 is the width of the info record's text field; shorter text is padded with blanks by the
      // simulator.
      p.infoText = value();
      if (p.infoText.size() > 24) Fail("--info takes at most 24 characters");
    } else if (a == "--protect") {
      auto [start, count] = Pair(a, value());
      // Both parts are 16-bit info record fields; a count of 0 announces no protected range.
      p.protectedStart = static_cast<std::uint16_t>(Number(a, start, 0xFFFF));
      p.protectedCount = static_cast<std::uint16_t>(Number(a, count, 0xFFFF));
    } else if (a == "--info-record") {
      const std::string v = value();
      // "auto" clears the optional so the simulator chooses by version (8..31 send the record).
      if (v == "on") p.sendInfoRecord = true;
      else if (v == "off") p.sendInfoRecord = false;
      else if (v == "auto") p.sendInfoRecord.reset();
      else Fail("--info-record takes on, off or auto");
    } else if (a == "--eeprom-size") p.eepromSize = static_cast<std::uint16_t>(Number(a, value(), 0xFFFF));
    else if (a == "--advance") {
      const std::string v = value();
      if (v == "never") p.advance = Advance::Never;
      else if (v == "programmed") p.advance = Advance::AfterProgramming;
      else if (v == "command4") p.advance = Advance::OnCommand4;
      else Fail("--advance takes never, programmed or command4");
    } else if (a == "--next") {
      // Adds a personality and an empty expected-HEX list together, keeping index i of both lists
      // for the same device.
      o.config.personalities.push_back(Personality{});
      o.expectHex.emplace_back();
    } else if (a == "--expect-hex") {
      // Each --expect-hex adds to the current device's list; giving it twice merges the files for
      // that device.
      o.expectHex.back().push_back(value());
      if (o.expectHex.back().back().empty()) Fail("--expect-hex needs a file name");
    } else if (a == "--exit-after-programming") o.exitRule.afterProgramming = true;
    else if (a == "--exit-idle-ms") {
      // Remembers that the idle time was given, even as 0, so the default added after the loop
      // does not replace it.
      o.exitRule.idle = std::chrono::milliseconds(Number(a, value(), 3600000));
      idleGiven = true;
    }
    else if (a == "--com") c.comNumber = static_cast<int>(Number(a, value(), 257));
    else if (a == "--port-dir") c.portDir = value();
    else if (a == "--tty") c.ttyPath = value();
    else if (a == "--handshake") {
      // The list replaces the defaults rather than extending them. The appended comma lets the
      // loop treat the last item like the others: "0xC2,0xC5" becomes "0xC2,0xC5," and yields two
      // bytes. An empty item, as in "0xC2,,0xC5", fails with "needs a number".
      c.handshakeBytes.clear();
      std::string list = value() + ",";
      for (std::size_t from = 0, comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
        c.handshakeBytes.push_back(static_cast<std::uint8_t>(Number(a, list.substr(from, comma - from), 255)));
    } else if (a == "--key") c.keyConstant = static_cast<std::uint8_t>(Number(a, value(), 255));
    else if (a == "--no-scramble") c.scramble = false;
    else if (a == "--eeprom-keyed") c.eepromKeyed = true;
    else if (a == "--access") {
      c.accessString = value();
      // The special mode's access string has a fixed length of 15 characters, so any other length
      // is refused here rather than when the frame arrives.
      if (c.accessString.size() != 15) Fail("--access takes exactly 15 characters");
    } else if (a == "--no-guard-protected") c.guardProtectedRange = false;
    else if (a == "--lenient") c.strict = false;
    else if (a == "--flash-hex") c.flashHexPath = value();
    else if (a == "--eeprom-hex") c.eepromHexPath = value();
    else if (a == "--transcript") c.transcriptPath = value();
    else if (a == "--refuse") {
      auto [n, k] = Pair(a, value());
      // "--refuse 3:2" answers 'N' twice to frame 3; K may be 0.
      c.faults.push_back(Fault::Refuse(FrameNumber(a, n), static_cast<std::uint32_t>(Number(a, k, 1u << 30))));
    } else if (a == "--silent") {
      c.faults.push_back(Fault::Silent(FrameNumber(a, value())));
    } else if (a == "--late") {
      auto [n, t] = Pair(a, value());
      // "--late 4:250" holds the answer to frame 4 for 250 ms, i.e. 250000 µs.
      c.faults.push_back(Fault::Late(FrameNumber(a, n), ms(t)));
    } else if (a == "--noise-before" || a == "--noise-after") {
      auto [n, hex] = Pair(a, value());
      // Both noise options share parsing and differ only in which Fault factory gets the bytes.
      c.faults.push_back(a == "--noise-before" ? Fault::NoiseBefore(FrameNumber(a, n), HexBytes(a, hex))
                                               : Fault::NoiseAfter(FrameNumber(a, n), HexBytes(a, hex)));
    } else if (a == "--drop-after") c.dropAfterBytes = Number(a, value(), 1ul << 40);
    else if (a == "--answer-from") c.answerFromHandshake = static_cast<std::uint32_t>(Number(a, value(), 1u << 30));
    else if (a == "--pace") c.paceLine = true;
    else if (a == "--flash-write-ms") c.flashWriteTime = ms(value());
    else if (a == "--eeprom-write-ms") c.eepromWriteTime = ms(value());
    else if (a == "--info-delay") c.infoDelay = ms(value());
    else if (a == "--adapter-latency") c.adapterLatency = ms(value());
    else Fail("unknown option '" + a + "' (see --help)");
  }
  // A run that breaks off must not leave a waiting script hanging.
  if (o.exitRule.afterProgramming && !idleGiven) o.exitRule.idle = kDefaultExitIdle;
  // The idle default above is applied after the loop, so it holds whether --exit-idle-ms comes
  // before or after --exit-after-programming.
  return o;
}

}  // namespace kestovane::sim
