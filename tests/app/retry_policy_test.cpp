// What a run tries again and how long it waits, and when a retried download
// may resume: pure rules, as tables.
#include "app/retry_policy.h"

#include <gtest/gtest.h>

#include "app/remote_file_identity.h"

namespace zavli {
namespace {

TEST(RetryPolicy, TriesAgainWhatMayPassAndNothingElse) {
  const struct {
    TFtpFailure kind;
    uint16_t error;
    bool transient;
  } cases[] = {
      // Replies: only the five that say "not now".
      {ftpFailureReply, 421, true},
      {ftpFailureReply, 425, true},
      {ftpFailureReply, 426, true},
      {ftpFailureReply, 450, true},
      {ftpFailureReply, 451, true},
      {ftpFailureReply, 452, false},
      {ftpFailureReply, 500, false},
      {ftpFailureReply, 501, false},
      {ftpFailureReply, 502, false},
      {ftpFailureReply, 503, false},
      {ftpFailureReply, 504, false},
      {ftpFailureReply, 530, false},
      {ftpFailureReply, 532, false},
      {ftpFailureReply, 534, false},
      {ftpFailureReply, 550, false},
      {ftpFailureReply, 552, false},
      {ftpFailureReply, 553, false},
      // The same words from a connection that failed pass: 500 for a lost
      // control connection, 550 for a data connection that could not be made.
      {ftpFailureConnection, 500, true},
      {ftpFailureConnection, 550, true},
      {ftpFailureConnection, 426, true},
      {ftpFailureConnection, 10054, true},
      {ftpFailureConnection, 10060, true},
      {ftpFailureConnection, 10061, true},
      {ftpFailureConnection, 20103, true},
      {ftpFailureConnection, 20104, false},
      // A SOCKS server that refuses the credentials or the rule set repeats
      // itself; one that could not reach the server may do better next time.
      {ftpFailureConnection, 20004, false},
      {ftpFailureConnection, 20006, false},
      {ftpFailureConnection, 20017, false},
      {ftpFailureConnection, 20009, true},
      {ftpFailureConnection, 20016, true},
      {ftpFailureLookup, 11002, true},
      {ftpFailureLookup, 11001, false},
      {ftpFailureLookup, 11004, false},
      {ftpFailureTimeout, 426, true},
      {ftpFailureTls, 20101, false},
      {ftpFailureTls, 20102, false},
      {ftpFailureTls, 20103, true},
      {ftpFailureTls, 20105, false},
      {ftpFailureProtocol, 500, false},
      {ftpFailureLocal, 550, false},
      {ftpFailureLocal, 426, false},
      {ftpFailureNotStarted, 500, false},
      {ftpFailureAborted, 426, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.error));
    EXPECT_EQ(IsTransientFailure(c.kind, c.error), c.transient);
  }
}

TEST(RetryPolicy, WaitsDoubleUpToAMinuteWithAQuarterMoreAtMost) {
  const struct {
    int failed;
    int first;
    double low;  // with nothing at random; a quarter more at most
  } cases[] = {
      {1, 1, 1}, {2, 1, 2}, {3, 1, 4},   {6, 1, 32},  {7, 1, 60},    {50, 1, 60},
      {1, 0, 0}, {5, 0, 0}, {1, 60, 60}, {2, 45, 60}, {100, 60, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.failed) + " failed, first " + std::to_string(c.first));
    EXPECT_DOUBLE_EQ(RetryWaitSeconds(c.failed, c.first, 0), c.low);
    EXPECT_DOUBLE_EQ(RetryWaitSeconds(c.failed, c.first, 1), c.low * 1.25);
    const double middle = RetryWaitSeconds(c.failed, c.first, 0.5);
    EXPECT_GE(middle, c.low);
    EXPECT_LE(middle, c.low * 1.25);
  }
}

TEST(RemoteFileIdentity, AResumeNeedsTheSameFile) {
  const struct {
    const char* what;
    TRemoteFileIdentity first, now;
    bool same;
  } cases[] = {
      {"same size and time", {100, "20240301120000"}, {100, "20240301120000"}, true},
      {"other time", {100, "20240301120000"}, {100, "20240301120001"}, false},
      {"other size", {100, "20240301120000"}, {101, "20240301120000"}, false},
      {"size only, same", {100, ""}, {100, ""}, true},
      {"size only, MDTM now offered", {100, ""}, {100, "20240301120000"}, true},
      {"SIZE refused now", {100, ""}, {-1, ""}, false},
      {"MDTM refused now", {100, "20240301120000"}, {100, ""}, false},
      {"neither known", {-1, ""}, {-1, ""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SameRemoteFile(c.first, c.now), c.same);
  }
  // Servers announce the whole file or what is left of it.
  EXPECT_TRUE(AnnouncedAgrees(1000, 1000, 400));
  EXPECT_TRUE(AnnouncedAgrees(1000, 600, 400));
  EXPECT_FALSE(AnnouncedAgrees(1000, 1200, 400));
  EXPECT_TRUE(AnnouncedAgrees(-1, 1200, 400));
  EXPECT_TRUE(AnnouncedAgrees(1000, -1, 400));
  EXPECT_EQ(MdtmTime("213 20240301120000"), "20240301120000");
  EXPECT_EQ(MdtmTime("213 20240301120000.123 "), "20240301120000.123");
  EXPECT_EQ(MdtmTime("550 no such file"), "");
  EXPECT_EQ(MdtmTime("213"), "");
  // A size is the whole of a 213's text, in digits: anything else tells none.
  EXPECT_EQ(SizeInReply("213 4096"), 4096);
  EXPECT_EQ(SizeInReply("213 0 "), 0);
  for (const char* none : {"213 unknown", "213 ", "213", "213 -5", "213 12abc", "213 12 bytes", "550 no such file",
                           "213 99999999999999999999999"}) {
    EXPECT_EQ(SizeInReply(none), -1) << none;
  }
}

}  // namespace
}  // namespace zavli
