#include "shell/journal.h"

#include <cstdio>
#include <filesystem>

#include "platform/files.h"
#include "platform/user_folders.h"

namespace kestovane {

namespace {

// The system's own, so that the journal's place reads as its users expect.
constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

std::string chosenPath;
bool enabled = true;
bool failureSaid = false;

}  // namespace

void SetJournalPath(std::string path) { chosenPath = std::move(path); }
void SetJournalEnabled(bool on) { enabled = on; }
bool JournalEnabled() { return enabled; }

std::string JournalPath() {
  if (!chosenPath.empty()) return chosenPath;
  const std::string folder = UserFolderPath(UserFolder::State);
  return folder.empty() ? "" : folder + kSeparator + "runs.jsonl";
}

bool AppendJournalLine(std::string_view line, std::string* error) {
  const std::string path = JournalPath();
  if (path.empty()) {
    *error = "neither XDG_STATE_HOME nor HOME names a folder";
    return false;
  }
  // The default folder is made on first use, private: the journal names
  // devices and boards. A folder given with --journal must exist.
  if (chosenPath.empty()) {
    if (std::string why = MakePrivateFolders(path.substr(0, path.rfind(kSeparator))); !why.empty()) {
      *error = std::move(why);
      return false;
    }
  }
  std::string record(line);
  record += '\n';
  // One write at the end of the file: runs on other ports cannot interleave
  // with it.
  if (const std::string why = AppendRecord(path, record); !why.empty()) {
    *error = path + ": " + why;
    return false;
  }
  return true;
}

void WriteJournalLine(std::string_view line) {
  if (!enabled) return;
  std::string error;
  if (AppendJournalLine(line, &error) || failureSaid) return;
  failureSaid = true;
  std::fprintf(stderr, "kestovane: cannot write the run journal: %s\n", error.c_str());
}

void ResetJournal() {
  chosenPath.clear();
  enabled = true;
  failureSaid = false;
}

}  // namespace kestovane
