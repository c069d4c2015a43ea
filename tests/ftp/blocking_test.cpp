// The blocking twins: completion, time-out, refusal, and the quit message.
#include <gtest/gtest.h>

#include "platform/loop/application_pump.h"
#include "platform/loop/clock.h"
#include "platform/loop/message_window.h"
#include "tests/fixtures/scripted_ftp_server.h"
#include "tests/ftp/ftp_test_support.h"

namespace zavli::test {
namespace {

TEST(BlockingTest, CompletedRequestsReturnTheirResult) {
  for (bool multiThreaded : {false, true}) {
    ScriptedFtpServer server;
    server.Send("220 hi\r\n")
        .Expect("USER alice", "331 pw?\r\n")
        .Expect("PASS", "230 in\r\n")
        .Expect("CWD /x", "550 no\r\n")
        .Expect("QUIT", "221 bye\r\n");
    server.Start();
    TFtpClient client(nullptr);
    ClientRecorder seen(client);
    client.MultiThreaded = multiThreaded;
    PointAt(client, server.PortText());
    EXPECT_EQ(client.Timeout, 15);
    EXPECT_TRUE(client.Connect());
    // A 550 makes the call return false but leaves the session open, so Quit still has a
    // connection to end.
    client.HostDirName = "/x";
    EXPECT_FALSE(client.Cwd());
    EXPECT_EQ(client.GetStatusCode(), 550);
    EXPECT_TRUE(client.Quit());
    EXPECT_FALSE(client.GetConnected());
    EXPECT_EQ(server.Failure(), "");
  }
}

TEST(BlockingTest, OpenToASilentServerTimesOut) {
  ScriptedFtpServer server;
  // The server stays silent for ten seconds, far beyond the one-second Timeout, so Open can only
  // end by timing out.
  server.Delay(10000);
  server.Start();
  TFtpClient client(nullptr);
  PointAt(client, server.PortText());
  client.Timeout = 1;
  const uint64_t start = GetTickCount64();
  EXPECT_FALSE(client.Open());
  // The bound is a little under 1000 ms because GetTickCount64 advances in coarse steps. There is
  // no upper bound, so a slow machine does not fail the test.
  EXPECT_GE(GetTickCount64() - start, 900u);
  EXPECT_EQ(client.GetErrorMessage(), "426 Timeout");
  EXPECT_EQ(client.GetStatusCode(), 426);
  EXPECT_EQ(client.GetState(), ftpReady);
  EXPECT_FALSE(client.GetConnected());
  // The client is usable again at once.
  EXPECT_FALSE(client.Cwd());
}

TEST(BlockingTest, RefusedRequestReturnsFalseAtOnce) {
  TFtpClient client(nullptr);
  client.Timeout = 0;  // a wait would never end
  EXPECT_FALSE(client.Cwd());
  EXPECT_FALSE(client.Syst());
  // A refusal is not a failed request: it returns false without leaving an error text.
  EXPECT_EQ(client.GetErrorMessage(), "");
  // The property keeps its new value although the request is refused.
  EXPECT_FALSE(client.TypeAscii());
  EXPECT_FALSE(client.GetBinary());
  // Abort is always accepted and leaves the client ready.
  EXPECT_TRUE(client.Abort());
}

TEST(BlockingTest, QuitMessageEndsTheWaitLikeATimeOut) {
  ScriptedFtpServer server;
  server.Delay(10000);
  server.Start();
  TFtpClient client(nullptr);
  PointAt(client, server.PortText());
  // With no time limit, the quit message alone can end this wait.
  client.Timeout = 0;
  // The flag belongs to the whole application, so it is cleared before the test and again at its
  // end to keep it from affecting other tests.
  SetApplicationTerminated(false);
  // Posted before Open, so the message is already queued when the blocking wait starts to pump.
  PostQuitMessage(0);
  EXPECT_FALSE(client.Open());
  EXPECT_TRUE(ApplicationTerminated());
  EXPECT_EQ(client.GetErrorMessage(), "426 Timeout");
  SetApplicationTerminated(false);
}

}  // namespace
}  // namespace zavli::test
