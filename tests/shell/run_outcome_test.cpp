// A run's exit code, success and journal result come from the outcome the
// engine recorded, never from the words the operator was shown.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "shell/journal.h"
#include "shell/run_report.h"
#include "support/case_name.h"
#include "support/program.h"

namespace kestovane {
namespace {

struct OutcomeCase {
  const char* name;
  RunOutcome outcome;
  ConsoleExit exit;
  const char* key;  // the journal's and the result event's "outcome": scripts test it, it never changes
};

std::ostream& operator<<(std::ostream& os, const OutcomeCase& c) { return os << c.name; }

// The codes and outcome words docs/CONSOLE.md promises a script.
const OutcomeCase kOutcomes[] = {
    {"Ok", RunOutcome::Ok, kExitSuccess, "ok"},
    {"Port", RunOutcome::Port, kExitPortUnusable, "port"},
    {"NoDevice", RunOutcome::NoDevice, kExitNoDevice, "no_device"},
    {"NoImage", RunOutcome::NoImage, kExitNoImage, "no_image"},
    {"TooBig", RunOutcome::TooBig, kExitNoImage, "too_big"},
    {"Unprogrammable", RunOutcome::Unprogrammable, kExitNoImage, "unprogrammable"},
    {"Incompatible", RunOutcome::Incompatible, kExitNoImage, "incompatible"},
    {"Refused", RunOutcome::Refused, kExitNoImage, "refused"},
    {"NoAnswer", RunOutcome::NoAnswer, kExitTransferFailed, "no_answer"},
    {"RefusedFiveTimes", RunOutcome::RefusedFiveTimes, kExitTransferFailed, "refused_five_times"},
    {"Stopped", RunOutcome::Stopped, kExitStopped, "stopped"},
    {"Unconfirmed", RunOutcome::Unconfirmed, kExitUnconfirmed, "unconfirmed"},
};

// One run from the window's brackets, ended with `outcome` shown as `text`.
const RunFacts& RunEndingWith(RunOutcome outcome, const std::string& text) {
  testing::StartProgram("PLAIN 1.0");
  SetJournalEnabled(false);  // the record is still made
  BeginRunReport();
  RecordOutcome(outcome, text);
  EndRunReport();
  return CurrentRunFacts();
}

class OutcomeOfARun : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeOfARun, GivesTheExitCodeWhateverTheWordsShown) {
  // Words that would name another outcome, and words that name none.
  for (const std::string text : {" Program Ok ", " User Abort !! ", "Device not Found", "a board's new message"}) {
    SCOPED_TRACE(text);
    const RunFacts& f = RunEndingWith(GetParam().outcome, text);
    EXPECT_EQ(f.exitCode, GetParam().exit);
    EXPECT_EQ(f.success, GetParam().outcome == RunOutcome::Ok);
    const auto journal = nlohmann::json::parse(f.journalRecord);
    EXPECT_EQ(journal["result"], text);
    EXPECT_EQ(journal["exit_code"], GetParam().exit);
    EXPECT_EQ(journal["success"], f.success);
    EXPECT_EQ(journal["outcome"], GetParam().key);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOutcome, OutcomeOfARun, ::testing::ValuesIn(kOutcomes), testing::ByPrintedValue());

TEST(RecordedOutcome, TheLastOneWins) {
  testing::StartProgram("PLAIN 1.0");
  SetJournalEnabled(false);
  BeginRunReport();
  RecordOutcome(RunOutcome::Ok, "Program OK");
  RecordOutcome(RunOutcome::Port, "Invalid Port Com");
  EndRunReport();
  EXPECT_EQ(CurrentRunFacts().exitCode, kExitPortUnusable);
  EXPECT_EQ(CurrentRunFacts().resultText, "Invalid Port Com");
  EXPECT_FALSE(CurrentRunFacts().success);
}

TEST(RecordedOutcome, NoneMeansAFailedRunWithoutAText) {
  testing::StartProgram("PLAIN 1.0");
  SetJournalEnabled(false);
  RecordOutcome(RunOutcome::Ok, "Program OK");  // the run before
  BeginRunReport();
  EndRunReport();
  EXPECT_EQ(CurrentRunFacts().exitCode, kExitTransferFailed);
  EXPECT_EQ(CurrentRunFacts().resultText, "");
  EXPECT_FALSE(CurrentRunFacts().success);
  EXPECT_EQ(nlohmann::json::parse(CurrentRunFacts().journalRecord)["outcome"], "unknown");
}

}  // namespace
}  // namespace kestovane
