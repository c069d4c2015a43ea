// The pure rules of mirror jobs, as tables: the times servers give and take,
// the levels of a remote folder to make, and when a transfer is left out as
// unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ftp_time.h"
#include "app/remote_folder_levels.h"
#include "app/unchanged_check.h"

namespace zavli {
namespace {

TEST(FtpTime, ReadsWhatRfc3659WritesAndNothingElse) {
  const struct {
    const char* text;
    bool read;
    int64_t seconds;
    int32_t nanoseconds;
    int digits;
  } cases[] = {
      {"20240301120000", true, 1709294400, 0, 0},
      {"19700101000000", true, 0, 0, 0},
      {"20240229235959", true, 1709251199, 0, 0},  // a leap day
      {"20240301120000.5", true, 1709294400, 500000000, 1},
      {"20240301120000.123", true, 1709294400, 123000000, 3},
      {"20240301120000.123456789", true, 1709294400, 123456789, 9},
      // Digits beyond the nanosecond are cut, not rounded.
      {"20240301120000.1234567899", true, 1709294400, 123456789, 9},
      // A leap second is the next minute's first.
      {"20161231235960", true, 1483228800, 0, 0},
      {"", false, 0, 0, 0},
      {"2024030112000", false, 0, 0, 0},      // 13 digits
      {"202403011200000", false, 0, 0, 0},    // 15: the old "19100" year of some servers
      {"20240301120000.", false, 0, 0, 0},    // a point without digits
      {"20240301120000Z", false, 0, 0, 0},
      {"20240301 120000", false, 0, 0, 0},
      {"2024-03-01T12:00", false, 0, 0, 0},
      {"20240431120000", false, 0, 0, 0},     // 31 April
      {"20230229120000", false, 0, 0, 0},     // no leap year
      {"20241301120000", false, 0, 0, 0},     // month 13
      {"20240300120000", false, 0, 0, 0},     // day 0
      {"20240301240000", false, 0, 0, 0},     // hour 24
      {"20240301126000", false, 0, 0, 0},     // minute 60
      {"20240301120061", false, 0, 0, 0},     // second 61
      {"+0240301120000", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TFtpTime time;
    ASSERT_EQ(ParseFtpTime(c.text, time), c.read);
    if (!c.read) continue;
    EXPECT_EQ(time.Seconds, c.seconds);
    EXPECT_EQ(time.Nanoseconds, c.nanoseconds);
    EXPECT_EQ(time.Digits, c.digits);
  }
}

TEST(FtpTime, WritesWholeSecondsForMfmtAndShowsTheServersPrecision) {
  EXPECT_EQ(FtpTimeText(1709294400), "20240301120000");
  EXPECT_EQ(FtpTimeText(0), "19700101000000");
  EXPECT_EQ(FtpTimeText(1709251199), "20240229235959");
  TFtpTime time;
  ASSERT_TRUE(ParseFtpTime("20240301120000", time));
  EXPECT_EQ(ShownFtpTime(time), "2024-03-01 12:00:00 UTC");
  ASSERT_TRUE(ParseFtpTime("20240301120000.250", time));
  EXPECT_EQ(ShownFtpTime(time), "2024-03-01 12:00:00.250 UTC");
  const timespec local = ToTimespec(time);
  EXPECT_EQ(local.tv_sec, 1709294400);
  EXPECT_EQ(local.tv_nsec, 250000000);
}

// A local time is compared at the precision the server gave: to the second
// a time in whole seconds, to the millisecond one with three digits.
TEST(FtpTime, ComparesALocalTimeAtTheServersPrecision) {
  const struct {
    const char* server;
    int64_t seconds;
    long nanoseconds;
    int order;  // of the local time against the server's
  } cases[] = {
      {"20240301120000", 1709294400, 0, 0},
      {"20240301120000", 1709294400, 999999999, 0},
      {"20240301120000", 1709294399, 999999999, -1},
      {"20240301120000", 1709294401, 0, 1},
      {"20240301120000.5", 1709294400, 500000000, 0},
      {"20240301120000.5", 1709294400, 599999999, 0},
      {"20240301120000.5", 1709294400, 499999999, -1},
      {"20240301120000.5", 1709294400, 600000000, 1},
      {"20240301120000.123456789", 1709294400, 123456789, 0},
      {"20240301120000.123456789", 1709294400, 123456790, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " against " + std::to_string(c.seconds) + "." +
                 std::to_string(c.nanoseconds));
    TFtpTime server;
    ASSERT_TRUE(ParseFtpTime(c.server, server));
    timespec local{};
    local.tv_sec = c.seconds;
    local.tv_nsec = c.nanoseconds;
    const int order = CompareWithLocal(server, local);
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order);
  }
}

TEST(RemoteFolderLevels, EntersAnAbsolutePathFromTheRootAndARelativeOneFromWhereItIs) {
  const struct {
    const char* path;
    std::vector<std::string> levels;
  } cases[] = {
      {"/in/2024/03", {"/", "in", "2024", "03"}},
      {"in/2024", {"in", "2024"}},
      {"/", {"/"}},
      {"//in//2024/", {"/", "in", "2024"}},
      {"./in/./2024", {"in", "2024"}},
      {"../shared/in", {"..", "shared", "in"}},
      {"my folder/with blanks", {"my folder", "with blanks"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RemoteFolderLevels(c.path), c.levels);
  }
  EXPECT_FALSE(MayMakeFolder("/"));
  EXPECT_FALSE(MayMakeFolder(".."));
  EXPECT_TRUE(MayMakeFolder("in"));
}

struct stat FileOf(int64_t Size, int64_t Seconds, long Nanoseconds = 0) {
  struct stat info {};
  info.st_mode = S_IFREG | 0644;
  info.st_size = Size;
  info.st_mtim.tv_sec = Seconds;
  info.st_mtim.tv_nsec = Nanoseconds;
  return info;
}

const TChangeNames kNames{"local.bin", "remote.bin"};
constexpr int64_t kNoon = 1709294400;  // 2024-03-01 12:00:00 UTC
const char* const kAnyway = ": transferring whether changed or not";

// What the server said of its file, the local file (none: -1), the mode,
// and the verdict: a skip, or the note of a transfer ("" for none).
struct VerdictCase {
  const char* what;
  int64_t remoteSize;
  const char* remoteTime;
  int64_t localSize;
  int64_t localSeconds;
  long localNanoseconds;
  bool binary;
  bool skip;
  std::string note;
};

void CheckVerdicts(const std::vector<VerdictCase>& Cases, bool Download) {
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.what);
    const TRemoteFileIdentity remote{c.remoteSize, c.remoteTime, -1};
    const struct stat local = FileOf(c.localSize, c.localSeconds, c.localNanoseconds);
    const struct stat* given = c.localSize >= 0 ? &local : nullptr;
    const TChangeVerdict verdict =
        Download ? DownloadVerdict(remote, given, c.binary, kNames) : UploadVerdict(remote, given, c.binary, kNames);
    EXPECT_EQ(verdict.Skip, c.skip);
    EXPECT_EQ(verdict.Note, c.note);
    EXPECT_EQ(verdict.Why.empty(), !c.skip);
    if (c.skip) {
      EXPECT_EQ(verdict.Note, "! Skipped: " + verdict.Why);
    }
  }
}

TEST(UnchangedCheck, ADownloadIsLeftOutOnlyWhenTheLocalFileHasTheServersSizeAndTime) {
  const std::string same =
      "! Skipped: local.bin already has the size (100 bytes) and the time (2024-03-01 12:00:00 UTC) of remote.bin on "
      "the server";
  CheckVerdicts(
      {
          {"the same size and time", 100, "20240301120000", 100, kNoon, 0, true, true, same},
          {"the same second", 100, "20240301120000", 100, kNoon, 700000000, true, true, same},
          {"another size", 100, "20240301120000", 99, kNoon, 0, true, false, ""},
          {"an older local file", 100, "20240301120000", 100, kNoon - 1, 0, true, false, ""},
          {"a newer local file", 100, "20240301120000", 100, kNoon + 1, 0, true, false, ""},
          {"to the millisecond, another one", 100, "20240301120000.250", 100, kNoon, 251000000, true, false, ""},
          {"to the millisecond, the same", 100, "20240301120000.250", 100, kNoon, 250999999, true, true,
           "! Skipped: local.bin already has the size (100 bytes) and the time (2024-03-01 12:00:00.250 UTC) of "
           "remote.bin on the server"},
          {"no local file", 100, "20240301120000", -1, 0, 0, true, false, ""},
          {"no SIZE", -1, "20240301120000", 100, kNoon, 0, true, false,
           std::string("! The server gave no SIZE of remote.bin") + kAnyway},
          {"no MDTM", 100, "", 100, kNoon, 0, true, false,
           std::string("! The server gave no MDTM of remote.bin") + kAnyway},
          {"an MDTM that is no time", 100, "2024-03-01", 100, kNoon, 0, true, false,
           std::string("! The server gave no MDTM of remote.bin") + kAnyway},
          {"neither", -1, "", -1, 0, 0, true, false,
           std::string("! The server gave no SIZE and no MDTM of remote.bin") + kAnyway},
          {"ASCII", 100, "20240301120000", 100, kNoon, 0, false, false,
           std::string("! Mode 0 (ASCII) changes sizes") + kAnyway},
      },
      true);
}

TEST(UnchangedCheck, AnUploadIsLeftOutWhenTheServersCopyHasTheSizeAndIsNotOlder) {
  const std::string notOlder =
      "! Skipped: remote.bin on the server already has the size of local.bin (100 bytes) and a time not older "
      "(2024-03-01 12:00:00 UTC)";
  CheckVerdicts(
      {
          {"the same time", 100, "20240301120000", 100, kNoon, 0, true, true, notOlder},
          {"the same second", 100, "20240301120000", 100, kNoon, 900000000, true, true, notOlder},
          {"the server's newer", 100, "20240301120000", 100, kNoon - 3600, 0, true, true, notOlder},
          {"the local file newer", 100, "20240301120000", 100, kNoon + 1, 0, true, false, ""},
          {"another size", 100, "20240301120000", 101, kNoon - 3600, 0, true, false, ""},
          {"not on the server", -1, "", 100, kNoon, 0, true, false,
           std::string("! The server gave no SIZE and no MDTM of remote.bin") + kAnyway},
          {"no MDTM", 100, "", 100, kNoon, 0, true, false,
           std::string("! The server gave no MDTM of remote.bin") + kAnyway},
          {"not a regular file", 100, "20240301120000", -1, 0, 0, true, false,
           std::string("! local.bin is not a regular file") + kAnyway},
          {"ASCII", 100, "20240301120000", 100, kNoon, 0, false, false,
           std::string("! Mode 0 (ASCII) changes sizes") + kAnyway},
      },
      false);
}

}  // namespace
}  // namespace zavli
