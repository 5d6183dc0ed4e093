// The few ways the program writes a file of its own, each safe against a
// crash, a kill or a second copy of the program at any moment: small files
// read whole, replaced whole, and records appended whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestovane {

// A small file's text, and its permissions where the system has them: a
// replace keeps what the owner gave the file.
struct SmallFile {
  std::string text;
  uint32_t permissions = 0644;
};

// Why a small file was not read. A missing file and a path through something
// that is no folder mean different things to a caller that is about to write.
enum class FileReadFault { None, Missing, NotInAFolder, NotRegular, Other };

struct SmallFileRead {
  std::optional<SmallFile> file;  // set when fault is None
  FileReadFault fault = FileReadFault::None;
  std::string reason;  // the system's words for the fault
};

// The whole of a regular file of at most `limit` bytes. Anything else in its
// place (a FIFO, a device) is refused without waiting on it, and a larger
// file is refused rather than cut, so that a cut copy is never written back.
SmallFileRead ReadSmallFile(const std::string& path, size_t limit);

// Replaces the file with `content` (made with `permissions`) so that at any
// moment there is either the old file or the new one, never a mix or none;
// the folder is made when missing. "" when done, else what failed and why
// ("writing: No space left on device").
std::string ReplaceFileWhole(const std::string& path, std::string_view content, uint32_t permissions);

// Adds `record` at the end of the file (made private when missing) in one
// write that lands whole, however many processes append at once. A link in
// the file's place is not followed. "" when done, else why not.
std::string AppendRecord(const std::string& path, std::string_view record);

}  // namespace kestovane
