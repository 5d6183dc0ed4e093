// The run journal: one JSON line per run, from the window or the console,
// appended to $XDG_STATE_HOME/kestovane/runs.jsonl (~/.local/state/... by
// default) for traceability on a production floor. Each line goes out in one
// write(2) on a descriptor opened with O_APPEND, so lines of runs on several
// ports never interleave or tear. A journal that cannot be written is said
// once on standard error and never stops a run.
#pragma once

#include <string>
#include <string_view>

namespace kestovane {

// Where the journal goes: "" for the default place.
void SetJournalPath(std::string path);
// Off: no line is written (--no-journal).
void SetJournalEnabled(bool enabled);
bool JournalEnabled();
// The file the next line goes to; "" when no place can be worked out.
std::string JournalPath();

// Appends one line (a line break is added). False, with the reason in
// `error`, when it could not be written.
bool AppendJournalLine(std::string_view line, std::string* error);

// Appends, and says a failure on standard error the first time only.
void WriteJournalLine(std::string_view line);

// Back to the start: default place, enabled, no failure said yet.
void ResetJournal();

}  // namespace kestovane
