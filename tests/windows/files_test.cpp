// The program's files on Windows: read whole or refused, replaced whole,
// appended whole, in the user's local application data.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/system_facts.h"
#include "platform/user_folders.h"
#include "shell/journal.h"
#include "support/program.h"

namespace kestovane {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test an empty folder under the tests' private runtime folder. SetUp only
// removes what an earlier test left and does not create the folder, so tests that write there with
// std::ofstream create it first. ReplaceFileWhole and MakePrivateFolders are expected to make it
// themselves.
class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(testing::PrivateRuntimeDir()) / "files";
    fs::remove_all(folder_);
  }
  // Joins a name onto the fixture folder. A name may hold backslashes or slashes, which become
  // nested folders, as "a\\b\\Kestovane.ini" does.
  std::string In(const std::string& name) const { return (folder_ / name).string(); }
  // Reads in binary mode so CR LF pairs and zero bytes come back unchanged; a file that cannot be
  // opened gives an empty string.
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path folder_;
};

TEST_F(WindowsFiles, AReplaceMakesTheFoldersAndReadsBackWhole) {
  const std::string path = In("a\\b\\Kestovane.ini");
  // Neither the file nor its folders exist yet, so the read reports Missing rather than another
  // fault.
  EXPECT_EQ(ReadSmallFile(path, 100).fault, FileReadFault::Missing);
  ASSERT_EQ(ReplaceFileWhole(path, "com=1\r\n", 0644), "");
  // The length constructor keeps all 8 bytes, the zero byte and the "x" after it, which a plain
  // literal would cut at the zero.
  ASSERT_EQ(ReplaceFileWhole(path, std::string("com=2\n\0x", 8), 0644), "");
  const SmallFileRead read = ReadSmallFile(path, 100);
  ASSERT_TRUE(read.file) << read.reason;
  EXPECT_EQ(read.file->text, std::string("com=2\n\0x", 8));
  // Only the file itself is left in its folder.
  int entries = 0;
  // Counting what is in the parent folder shows that neither replace left a temporary behind.
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) entries += entry.exists();
  EXPECT_EQ(entries, 1);
}

TEST_F(WindowsFiles, ALargerFileOrSomethingElseInItsPlaceIsRefused) {
  const std::string big = In("big");
  // 101 bytes is one more than the limit of 100 in the next read. The read with limit 101
  // succeeds, so a file exactly at the limit is accepted.
  ASSERT_EQ(ReplaceFileWhole(big, std::string(101, 'x'), 0644), "");
  EXPECT_EQ(ReadSmallFile(big, 100).fault, FileReadFault::Other);
  EXPECT_TRUE(ReadSmallFile(big, 101).file);
  fs::create_directories(In("folder"));
  EXPECT_EQ(ReadSmallFile(In("folder"), 100).fault, FileReadFault::NotRegular);
  // "NUL" names the system's null device, which is no regular file.
  EXPECT_EQ(ReadSmallFile("NUL", 100).fault, FileReadFault::NotRegular);
  EXPECT_NE(AppendRecord(In("folder"), "x\n"), "");
}

// The temporaries of a killed writer go; those of a writer that runs stay.
TEST_F(WindowsFiles, AReplaceRemovesOnlyTheTemporariesOfWritersThatAreGone) {
  fs::create_directories(folder_);
  // Two temporaries in the pattern ".name.tmp-pid-..."; one carries 999999 in the process-id
  // place, the other this test's own running process id.
  const std::string dead = In(".Kestovane.ini.tmp-999999-1-1");
  const std::string live = In(".Kestovane.ini.tmp-" + std::to_string(ProcessId()) + "-1-1");
  std::ofstream(dead) << "com=";
  std::ofstream(live) << "com=";
  ASSERT_EQ(ReplaceFileWhole(In("Kestovane.ini"), "com=3\n", 0644), "");
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
}

TEST_F(WindowsFiles, RecordsAppendedAtOnceStayWhole) {
  fs::create_directories(folder_);
  const std::string path = In("runs.jsonl");
  // Four threads each append 100 lines of 200 copies of their own letter. Every line read back
  // must be exactly 200 bytes of one letter and there must be 400 lines, so no two appends may
  // interleave and none may be lost.
  constexpr int kWriters = 4, kRecords = 100;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string record = std::string(200, static_cast<char>('a' + w)) + "\n";
      for (int i = 0; i < kRecords; ++i) EXPECT_EQ(AppendRecord(path, record), "");
    });
  }
  for (std::thread& t : writers) t.join();
  std::istringstream lines(Content(path));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line.size(), 200u) << count;
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
  }
  EXPECT_EQ(count, kWriters * kRecords);
}

TEST_F(WindowsFiles, TheProgramsFolderIsInTheLocalApplicationData) {
  const std::string local = testing::PrivateRuntimeDir() + "/state";  // LOCALAPPDATA of the tests
  EXPECT_EQ(UserFolderPath(UserFolder::State), local + "\\kestovane");
  EXPECT_EQ(UserFolderPath(UserFolder::Settings), local + "\\kestovane");
  // Windows has no runtime folder for the program, so its path is empty.
  EXPECT_EQ(UserFolderPath(UserFolder::Runtime), "");
  ResetJournal();
  EXPECT_EQ(JournalPath(), local + "\\kestovane\\runs.jsonl");
}

TEST_F(WindowsFiles, MakingFoldersNamesThePartThatCannotBeMade) {
  // Mixed separators; a second call on the folders that now exist must also succeed.
  const std::string deep = In("x\\y/z");
  EXPECT_EQ(MakePrivateFolders(deep), "");
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(MakePrivateFolders(deep), "");
  std::ofstream(In("file")) << "";
  // "file" is a regular file, so nothing can be made beneath it. The reason must start with that
  // blocking path and ": ", and rfind from position 0 tests for that start.
  const std::string why = MakePrivateFolders(In("file\\sub"));
  EXPECT_EQ(why.rfind(In("file") + ": ", 0), 0u) << why;
}

}  // namespace
}  // namespace kestovane
