/*
 * Tests the settings store: port-index text to int16_t and back, one INI file per settings root
 * under XDG_CONFIG_HOME/kestovane, single-value reads and writes, and how damaged, oversized,
 * non-regular or concurrently written files are handled. The fixture wipes that folder before each
 * test. It also routes problem reports into told_, for what the operator must see, or into
 * logged_, so tests can count them; TearDown removes that sink. Put and Content go around the
 * store to plant and read raw bytes. Forked writers check that a kill or a race never leaves a
 * torn file.
 */
#include "settings/settings_store.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "support/program.h"
#include "support/case_name.h"

namespace kestovane {
namespace {

namespace fs = std::filesystem;

// One row of the parse table: the text given to PortIndexFromText and the int16_t it must return.
struct IndexCase {
  const char* text;
  int16_t index;
};

// Prints a case as its quoted text, so a failing row names its input.
std::ostream& operator<<(std::ostream& os, const IndexCase& c) { return os << '"' << c.text << '"'; }

class ComText : public ::testing::TestWithParam<IndexCase> {};

TEST_P(ComText, ReadsAsAPortIndex) { EXPECT_EQ(PortIndexFromText(GetParam().text), GetParam().index); }

// Leading blanks and a plus sign are accepted, and reading stops at the first non-digit ("  7x"
// gives 7). Text without digits gives 0. Out-of-range values wrap modulo 65536 instead of
// clamping: 70000 - 65536 = 4464, and 32768 becomes -32768. The twenty nines must read as
// static_cast<int16_t>(0xFFFF), which is -1.
INSTANTIATE_TEST_SUITE_P(Table, ComText,
                         ::testing::Values(IndexCase{"", 0}, IndexCase{"0", 0}, IndexCase{"4", 4},
                                           IndexCase{"-1", -1}, IndexCase{"-2", -2}, IndexCase{"  7x", 7},
                                           IndexCase{"abc", 0}, IndexCase{"70000", 4464},
                                           IndexCase{"-70000", -4464}, IndexCase{"+12", 12},
                                           IndexCase{"- 5", 0}, IndexCase{"\t 256", 256},
                                           IndexCase{"99999999999999999999", static_cast<int16_t>(0xFFFF)},
                                           IndexCase{"32768", -32768}),
                         kestovane::testing::ByPrintedValue());

// Each value, the int16_t extremes included, must survive a write and a read unchanged, and the
// written text may hold no blank or plus sign even though the parser accepts both.
TEST(ComText, WritesBackAsPlainDecimal) {
  for (int16_t index : {int16_t{0}, int16_t{4}, int16_t{-1}, int16_t{256}, int16_t{-32768}, int16_t{32767}}) {
    const std::string text = PortIndexText(index);
    EXPECT_EQ(PortIndexFromText(text), index) << text;
    EXPECT_EQ(text.find_first_of(" +"), std::string::npos) << text;
  }
  EXPECT_EQ(PortIndexText(-1), "-1");
  EXPECT_EQ(PortIndexText(4), "4");
}

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::PrivateRuntimeDir();
    folder_ = fs::path(std::getenv("XDG_CONFIG_HOME")) / "kestovane";
    fs::remove_all(folder_);
    // Clears what has already been reported, so a problem told in an earlier test can be told
    // again here.
    ResetSettingsProblems();
    SetSettingsProblemSink([this](const std::string& text, bool operatorMustKnow) {
      (operatorMustKnow ? told_ : logged_).push_back(text);
    });
  }
  // The sink refers to this fixture's lists, which are destroyed after the test, so it must be
  // removed before then.
  void TearDown() override { SetSettingsProblemSink(nullptr); }

  // Writes raw bytes where the store looks for the root's file, creating missing folders; binary
  // mode keeps \r\n and NUL bytes exactly as given.
  static void Put(SettingsRoot root, const std::string& content) {
    fs::create_directories(fs::path(SettingsFilePath(root)).parent_path());
    std::ofstream(SettingsFilePath(root), std::ios::binary) << content;
  }
  static std::string Content(SettingsRoot root) {
    std::ifstream in(SettingsFilePath(root), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path folder_;
  std::vector<std::string> told_, logged_;
};

// Each root maps to its own key, and the file path is that key with backslashes turned into
// folders, the trailing one dropped and .ini appended; root 9 is expected to get root 0's key and
// file.
TEST_F(SettingsStore, EachRootHasItsOwnFileNamedAfterItsKey) {
  struct Case {
    SettingsRoot root;
    const char* key;
    const char* file;
  };
  constexpr Case kCases[] = {
      {.root = 0, .key = "Software\\QEN\\Kestovane\\", .file = "Software/QEN/Kestovane.ini"},
      {.root = 1, .key = "Software\\Orvalinder\\Upgrade\\", .file = "Software/Orvalinder/Upgrade.ini"},
      {.root = 2, .key = "Software\\Pelzane\\Loader\\", .file = "Software/Pelzane/Loader.ini"},
      {.root = 9, .key = "Software\\QEN\\Kestovane\\", .file = "Software/QEN/Kestovane.ini"},
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(SettingsKeyPath(c.root), c.key);
    EXPECT_EQ(SettingsFilePath(c.root), (folder_ / c.file).string());
  }
}

// An absent file, an absent key and an empty value all read as "", and none of them counts as a
// problem.
TEST_F(SettingsStore, MissingFileOrValueReadsEmpty) {
  EXPECT_EQ(ReadSetting("com", 0), "");
  Put(0, "other=1\n");
  EXPECT_EQ(ReadSetting("com", 0), "");
  Put(0, "com=\n");
  EXPECT_EQ(ReadSetting("com", 0), "");
  EXPECT_TRUE(told_.empty());
  EXPECT_TRUE(logged_.empty());
}

TEST_F(SettingsStore, WriteCreatesTheFileAndReadsBack) {
  WriteSetting("com", "4", 0);
  EXPECT_EQ(ReadSetting("com", 0), "4");
  EXPECT_NE(Content(0).find("\ncom=4\n"), std::string::npos) << Content(0);
  WriteSetting("com", "-1", 0);
  EXPECT_EQ(ReadSetting("com", 0), "-1");
  // Roots keep separate files, so root 1 sees nothing written under root 0.
  EXPECT_EQ(ReadSetting("com", 1), "");
}

// Lookup here ignores the key's case and blanks around it, and accepts CRLF endings and comment
// lines.
TEST_F(SettingsStore, HandEditedFilesReadAsPeopleWriteThem) {
  Put(2, "; chosen by hand\r\n[Software\\Pelzane\\Loader\\]\r\n\r\n  COM =7\r\n");
  EXPECT_EQ(ReadSetting("com", 2), "7");
  WriteSetting("com", "3", 2);
  // Only the value's own line changes.
  EXPECT_EQ(Content(2), "; chosen by hand\r\n[Software\\Pelzane\\Loader\\]\r\n\r\ncom=3\n");
  EXPECT_TRUE(told_.empty());
}

TEST_F(SettingsStore, AFileThatCannotBeReadWholeIsNeitherCutNorReplaced) {
  // Larger than any settings file: reading it would give a cut copy.
  const std::string huge = "com=5\n" + std::string(2u << 20, ';') + "\n";
  Put(1, huge);
  // Even the value in the first line is refused, since the file cannot be read whole; a write then
  // neither cuts nor replaces it, makes no .unreadable copy, and the problem is only logged.
  EXPECT_EQ(ReadSetting("com", 1), "");
  WriteSetting("com", "4", 1);
  EXPECT_EQ(Content(1), huge);
  EXPECT_FALSE(fs::exists(SettingsFilePath(1) + ".unreadable"));
  EXPECT_FALSE(logged_.empty());
}

TEST_F(SettingsStore, UnreadableValueReadsEmptyAndIsToldOnce) {
  const std::string kBad[] = {
      std::string("com=4\0\n", 7),  // NUL
      "com=\xff\xfe\n",             // not UTF-8
      "com=4\nthis line is no setting\n",
      "com=\xc0\xb4\n",  // overlong form of '4'
  };
  for (const std::string& content : kBad) {
    SCOPED_TRACE(::testing::PrintToString(content));
    ResetSettingsProblems();
    told_.clear();
    Put(0, content);
    EXPECT_EQ(ReadSetting("com", 0), "");
    // The second read must not report again: each unreadable file is told once, with its path in
    // the text.
    EXPECT_EQ(ReadSetting("com", 0), "");
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_NE(told_[0].find(SettingsFilePath(0)), std::string::npos);
  }
}

TEST_F(SettingsStore, WritingOverAnUnreadableFileRepairsItAndKeepsTheOriginalAside) {
  const std::string original = "com=\xff\nkeep=me\n";
  Put(1, original);
  // The damaged file is replaced by one that holds the new value and keeps its readable lines,
  // while the original bytes go to the .unreadable file beside it.
  WriteSetting("com", "5", 1);
  EXPECT_EQ(ReadSetting("com", 1), "5");
  EXPECT_EQ(ReadSetting("keep", 1), "me");
  std::ifstream aside(SettingsFilePath(1) + ".unreadable", std::ios::binary);
  std::stringstream s;
  s << aside.rdbuf();
  EXPECT_EQ(s.str(), original);
}

TEST_F(SettingsStore, AWriteKeepsTheFilesPermissionsAndTheKeptCopyIsPrivate) {
  struct Case {
    const char* content;
    mode_t before;
  };
  for (const Case& c : {Case{"com=1\n", 0600}, Case{"com=1\n", 0640}, Case{"com=\xff\n", 0644}}) {
    SCOPED_TRACE(::testing::PrintToString(c.content) + " mode " + std::to_string(c.before));
    Put(1, c.content);
    // Removed so each case starts without a kept copy; only the third case, whose value is not
    // UTF-8, makes one again.
    fs::remove(SettingsFilePath(1) + ".unreadable");
    ASSERT_EQ(chmod(SettingsFilePath(1).c_str(), c.before), 0);
    WriteSetting("com", "5", 1);
    EXPECT_EQ(ReadSetting("com", 1), "5");
    struct stat st{};
    ASSERT_EQ(stat(SettingsFilePath(1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.before);
    // What the operator protected or not, the copy of an unreadable file may
    // hold anything: only its owner reads it.
    if (stat((SettingsFilePath(1) + ".unreadable").c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
  EXPECT_TRUE(fs::exists(SettingsFilePath(1) + ".unreadable"));
  // A first write makes a file like any configuration file.
  WriteSetting("com", "2", 0);
  struct stat st{};
  ASSERT_EQ(stat(SettingsFilePath(0).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Something that is no regular file in the file's place (a FIFO would hang
// the start, a directory or a device cannot hold settings) is refused with
// the one message of an unreadable file, and neither replaced nor waited on.
TEST_F(SettingsStore, SomethingThatIsNoRegularFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"folder", [](const std::string& p) { fs::create_directory(p); }},
      {"link to a device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(fs::path(SettingsFilePath(0)).parent_path());
    c.make(SettingsFilePath(0));
    ResetSettingsProblems();
    told_.clear();
    EXPECT_EQ(ReadSetting("com", 0), "");
    EXPECT_EQ(ReadSetting("com", 0), "");
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_NE(told_[0].find("The stored serial port setting cannot be read (" + SettingsFilePath(0) +
                            ": not a regular file)"),
              std::string::npos)
        << told_[0];
    // The object must stay in place: symlink_status looks at the link itself, so the link to
    // /dev/zero cannot pass for a regular file, and no .unreadable copy is made.
    WriteSetting("com", "3", 0);
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(SettingsFilePath(0))));
    EXPECT_FALSE(fs::exists(SettingsFilePath(0) + ".unreadable"));
  }
}

TEST_F(SettingsStore, ByDefaultAnUnreadableValueIsShownInAMessageBox) {
  // Without a sink, problems fall to the default, and the test expects exactly one message box
  // captioned Error.
  SetSettingsProblemSink(nullptr);
  testing::ResetProgram();
  Put(0, std::string("com=\0", 5));
  EXPECT_EQ(ReadSetting("com", 0), "");
  ASSERT_EQ(Application->ShownBoxes().size(), 1u);
  EXPECT_EQ(Application->ShownBoxes()[0].caption, "Error");
}

TEST_F(SettingsStore, ValuesThatAreNotOneLineOfTextAreNotStored) {
  WriteSetting("com", "1", 0);
  // A newline, which would slip in an x=3 line, and a NUL both make the write refused and logged,
  // so the earlier 1 stays and logged_ gains one entry per refused write.
  WriteSetting("com", "2\nx=3", 0);
  WriteSetting("com", std::string("2\0", 2), 0);
  EXPECT_EQ(ReadSetting("com", 0), "1");
  EXPECT_EQ(ReadSetting("x", 0), "");
  EXPECT_EQ(logged_.size(), 2u);
}

// A writer killed at any moment of a write leaves the file whole: the old
// value or the new one, never a torn or empty file.
TEST_F(SettingsStore, SurvivesAKillAtAnyPointOfAWrite) {
  WriteSetting("com", "0", 0);
  std::mt19937 random(20240527);
  std::uniform_int_distribution<int> delayUs(0, 4000);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child writes ever larger numbers until it is killed; it never leaves this loop, so it
      // never reaches the test's later code.
      for (int i = 1;; ++i) WriteSetting("com", std::to_string(i), 0);
    }
    usleep(static_cast<useconds_t>(delayUs(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    const std::string value = ReadSetting("com", 0);
    // Wherever the kill landed, the file must still hold a whole decimal value and raise no
    // problem for the operator.
    ASSERT_FALSE(value.empty()) << "round " << round << ": " << Content(0);
    ASSERT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << value;
    // The streamed told_[0] is evaluated only when the assertion fails, that is when told_ is not
    // empty.
    ASSERT_TRUE(told_.empty()) << told_[0];
  }
  // Temporaries of the killed writes go with the next write.
  WriteSetting("com", "7", 0);
  // After the next write the folder must hold exactly one entry, the settings file, so any
  // temporary left by a killed writer has been removed.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(SettingsFilePath(0)).parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
  EXPECT_EQ(ReadSetting("com", 0), "7");
}

// Copies of the program on other ports store their choice at the same
// moment: neither may take the other's write away.
TEST_F(SettingsStore, WritersAtOnceLeaveEachOtherAlone) {
  WriteSetting("com", "0", 0);
  // Children send any problem text through this pipe, since the parent never sees their own told_
  // and logged_.
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < 3; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(said[0]);
      SetSettingsProblemSink([&](const std::string& text, bool) {
        [[maybe_unused]] const ssize_t n = write(said[1], text.data(), text.size());
      });
      // Writer w writes w*1000+0 to w*1000+149, so each writer's last value ends in 149: 149, 1149
      // or 2149.
      for (int i = 0; i < 150; ++i) WriteSetting("com", std::to_string(w * 1000 + i), 0);
      _exit(0);
    }
    writers.push_back(child);
  }
  // The parent must close its own write end, or the read below never sees end of file.
  close(said[1]);
  std::string complaints;
  char buf[512];
  for (ssize_t n; (n = read(said[0], buf, sizeof buf)) > 0;) complaints.append(buf, static_cast<size_t>(n));
  close(said[0]);
  for (const pid_t w : writers) waitpid(w, nullptr, 0);
  EXPECT_EQ(complaints, "");
  const std::string value = ReadSetting("com", 0);
  // Whichever writer finished last, its final write survives whole, so the stored value ends in
  // 149.
  EXPECT_EQ(value.substr(value.size() - 3), "149") << value;
}

}  // namespace
}  // namespace kestovane
