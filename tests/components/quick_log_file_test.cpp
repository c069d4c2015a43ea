/*
 * Tests a logger that stamps a message with the time and an optional ID, passes the line to an
 * event handler and, when switched on, appends it to a file. The fixture gives its logger a fixed
 * clock, a file name in a temporary directory and a handler that collects lines in a vector. Tests
 * then compare that vector, the file's bytes and the result of Log with exact expected text.
 */
#include "components/quick_log_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zavli {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// 5 January 2003, 14:07:09 local time.
std::time_t FixedTime() {
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so 103 and 0 mean January 2003.
  local.tm_year = 103;
  local.tm_mon = 0;
  local.tm_mday = 5;
  local.tm_hour = 14;
  local.tm_min = 7;
  local.tm_sec = 9;
  // A negative value lets mktime work out whether daylight saving applies, so the hour stays 14 in
  // the machine's own zone.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

class QuickLogFileTest : public ::testing::Test {
 protected:
  QuickLogFileTest() : log(nullptr) {
    log.Clock = FixedTime;
    log.LogFileName = dir.File("zavli_ftp.log");
    log.OnEvent = [this](TObject* sender, std::string line) {
      EXPECT_EQ(sender, &log);
      events.push_back(line);
    };
  }
  TempDir dir;
  TQuickLogFile log;
  std::vector<std::string> events;
};

TEST_F(QuickLogFileTest, StartsEmptyAndOff) {
  // A separate object is needed because the fixture's constructor has already set a file name and
  // a handler on log.
  TQuickLogFile fresh(nullptr);
  EXPECT_FALSE(fresh.LogToFile);
  EXPECT_EQ(fresh.LogFileName, "");
  EXPECT_EQ(fresh.ID, "");
  EXPECT_FALSE(fresh.OnEvent);
  EXPECT_STREQ(fresh.ClassName(), "TQuickLogFile");
}

TEST_F(QuickLogFileTest, ComposesTheLineWithOrWithoutAnId) {
  struct Case {
    const char* id;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {"", "10061", "05-01-2003 14:07:09 - 10061"},
      {"abc", "10061", "05-01-2003 14:07:09 abc: 10061"},
      {"", "", "05-01-2003 14:07:09 - "},
      {"", "< 220 ready", "05-01-2003 14:07:09 - < 220 ready"},
  };
  for (const Case& c : cases) {
    events.clear();
    log.ID = c.id;
    EXPECT_TRUE(log.Log(c.message));
    // Stops the test here if no line arrived, since events[0] on an empty vector would be
    // undefined.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], c.line);
  }
  // LogToFile was off: the handler heard every line, the disk nothing.
  EXPECT_FALSE(std::filesystem::exists(log.LogFileName));
}

TEST_F(QuickLogFileTest, AppendsCrLfLinesAndKeepsWhatWasThere) {
  WriteFile(log.LogFileName, "older line\r\n");
  log.LogToFile = true;
  EXPECT_TRUE(log.Log("first"));
  // The bare line feed inside the message reaches the file as CR LF, like the line end itself.
  EXPECT_TRUE(log.Log("two\nlines"));
  EXPECT_TRUE(log.Log(""));
  EXPECT_EQ(ReadFile(log.LogFileName),
            "older line\r\n"
            "05-01-2003 14:07:09 - first\r\n"
            "05-01-2003 14:07:09 - two\r\nlines\r\n"
            "05-01-2003 14:07:09 - \r\n");
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(QuickLogFileTest, CreatesAMissingFileForItsOwnerOnly) {
  log.LogToFile = true;
  // With the mask cleared, the 0600 checked below must come from the mode the logger asks for, not
  // from the user's umask.
  const mode_t old = ::umask(0);
  EXPECT_TRUE(log.Log("x"));
  ::umask(old);
  struct stat info {};
  ASSERT_EQ(::stat(log.LogFileName.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(QuickLogFileTest, WritesAtTheEndEvenWhenAnotherWriterMovedOn) {
  log.LogToFile = true;
  // The file must exist first, because mode "r+" opens without creating; it also starts at offset
  // 0 rather than at the end.
  WriteFile(log.LogFileName, "");
  // Another process holds the file open and writes between our lines.
  FILE* other = std::fopen(log.LogFileName.c_str(), "r+");
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(log.Log("a"));
  std::fputs("OTHER\r\n", other);
  std::fflush(other);
  EXPECT_TRUE(log.Log("b"));
  std::fclose(other);
  // Written at offset 0, "OTHER" overwrote the start of our first line; our
  // second line still went to the end instead of over anything.
  const std::string content = ReadFile(log.LogFileName);
  // A line with a one-letter message is 25 bytes: 19 for the time, 3 for the separator, 1 letter
  // and CR LF.
  EXPECT_EQ(content.substr(content.size() - 25), "05-01-2003 14:07:09 - b\r\n");
  EXPECT_EQ(content.size(), 2 * 25u);
}

TEST_F(QuickLogFileTest, ReportsAFileThatCannotBeOpened) {
  log.LogToFile = true;
  std::vector<std::string> reasons;
  log.OnOpenFailure = [&](TObject* sender, const std::string& reason) {
    EXPECT_EQ(sender, &log);
    reasons.push_back(reason);
  };
  const struct {
    std::string name;
    const char* reason;
  } cases[] = {{"", "No such file or directory"},
               {dir.File("missing/dir/log"), "No such file or directory"},
               {dir.Path().string(), "Is a directory"}};
  for (const auto& c : cases) {
    events.clear();
    reasons.clear();
    log.LogFileName = c.name;
    EXPECT_FALSE(log.Log("lost")) << c.name;
    EXPECT_EQ(events.size(), 1u);  // the handler heard it all the same
    EXPECT_EQ(reasons, std::vector<std::string>{c.reason}) << c.name;
  }
}

TEST_F(QuickLogFileTest, ResolvesARelativeNameAgainstTheCurrentDirectory) {
  // The current directory belongs to the whole process, so it is put back before the file is read
  // through the temporary directory's path.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  log.LogToFile = true;
  log.LogFileName = "relative.log";
  EXPECT_TRUE(log.Log("here"));
  std::filesystem::current_path(previous);
  EXPECT_EQ(ReadFile(dir.File("relative.log")), "05-01-2003 14:07:09 - here\r\n");
}

}  // namespace
}  // namespace zavli
