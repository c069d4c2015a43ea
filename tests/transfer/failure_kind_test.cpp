// What the client says ended a request (GetFailure): by what happened, not
// by the error word, which is the same for different causes (500 for a
// refused command and a lost control connection, 550 for a missing file and
// a data connection that could not be made, 426 for a reply and a cut).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/wsocket/dns_resolver.h"
#include "tests/fixtures/server_process.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/client_harness.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using testing::ScriptedPeer;
using testing::TestFtpClient;

// 220, USER, PASS and TYPE; then PASV answered with 227.
void UpToPasv(ScriptedPeer& s) {
  s.Login();
  s.Expect("PASV");
  // ListenForData runs while the reply is being built, so the data port is already open when the
  // client learns its address.
  s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
}

// Waits for the data connection first and reads RETR after it. The returned descriptor belongs to
// the script, which has to end it by CloseData, ResetData or DeliverAndQuit.
int UpToRetr(ScriptedPeer& s) {
  UpToPasv(s);
  const int data = s.AcceptData();
  s.Expect("RETR remote.bin");
  return data;
}

// One row: script plays the server, error is compared with doneError and kind with GetFailure.
// Both are needed, since 426 and 550 each appear below with three different kinds.
struct KindCase {
  const char* what;
  std::function<void(ScriptedPeer&)> script;
  uint16_t error;
  TFtpFailure kind;
};

TEST(FailureKind, TellsWhatEndedTheRequest) {
  const KindCase cases[] = {
      {"success", [](ScriptedPeer& s) { s.DeliverAndQuit(UpToRetr(s), "150 here (4 bytes)", "data"); }, 0,
       ftpFailureNone},
      {"a refused log-in",
       [](ScriptedPeer& s) {
         s.Send("220 hi\r\n");
         s.Expect("USER user");
         s.Send("331 password\r\n");
         s.Expect("PASS secret");
         s.Send("530 Login incorrect.\r\n");
       },
       530, ftpFailureReply},
      {"a busy server's greeting",
       [](ScriptedPeer& s) {
         s.Send("421 Too many users\r\n");
         s.ExpectClosed();
       },
       421, ftpFailureReply},
      {"a 500 reply",
       [](ScriptedPeer& s) {
         s.Login();
         s.Expect("PASV");
         s.Send("500 PASV not understood\r\n");
       },
       500, ftpFailureReply},
      {"the control connection closed while a reply is awaited",
       [](ScriptedPeer& s) {
         s.Login();
         s.Expect("PASV");
         s.CloseControl();
       },
       500, ftpFailureConnection},
      {"a missing file",
       [](ScriptedPeer& s) {
         // The data connection is already up when the 550 arrives, so only the server's reply can
         // account for the failure.
         const int data = UpToRetr(s);
         s.Send("550 No such file.\r\n");
         s.CloseData(data);
       },
       550, ftpFailureReply},
      {"a data connection that cannot be made",
       [](ScriptedPeer& s) {
         s.Login();
         s.Expect("PASV");
         const int port = fixtures::RefusedLoopbackPort();
         // The port travels as two decimal bytes, high one first: 50000 would be sent as 195,80,
         // because 195 * 256 + 80 = 50000.
         s.Send("227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + "," +
                std::to_string(port & 0xFF) + ")\r\n");
         // RETR is expected although the data port refuses, and it gets no answer. The 550 in this
         // row therefore comes from the client and not from the server.
         s.Expect("RETR remote.bin");
         s.ExpectClosed();
       },
       550, ftpFailureConnection},
      {"fewer bytes than announced",
       [](ScriptedPeer& s) {
         const int data = UpToRetr(s);
         // Announces 10 bytes but delivers 4, then reports success with 226. The shortfall is the
         // only sign of failure, so the client has to compare the counts and supply the 426
         // itself.
         s.Send("150 here (10 bytes)\r\n");
         s.SendData(data, "data");
         s.CloseData(data);
         s.Send("226 done\r\n");
       },
       426, ftpFailureConnection},
      {"a 426 reply after a reset",
       [](ScriptedPeer& s) {
         const int data = UpToRetr(s);
         s.Send("150 here\r\n");
         s.SendData(data, "some");
         // The pauses keep the order: the bytes can arrive before the reset, which may discard
         // unread data, and the reset can be noticed before the 426 is sent. The row expects the
         // later reply, not the cut, to decide the kind.
         s.Pause(50);
         s.ResetData(data);
         s.Pause(50);
         s.Send("426 Connection reset\r\n");
       },
       426, ftpFailureReply},
      {"a code that is none",
       [](ScriptedPeer& s) {
         s.Send("220 hi\r\n");
         s.Expect("USER user");
         // FTP reply codes begin with 1 to 5, so 999 cannot be taken as an answer to USER. The
         // request ends with 500, a number the server never sent.
         s.Send("999 what\r\n");
       },
       500, ftpFailureProtocol},
      {"an unreadable 227",
       [](ScriptedPeer& s) {
         s.Login();
         s.Expect("PASV");
         // A well-formed 227 without the six numbers of an address leaves the client nowhere to
         // connect.
         s.Send("227 Entering Passive Mode, somewhere\r\n");
       },
       550, ftpFailureProtocol},
      {"silence", [](ScriptedPeer& s) { s.ExpectClosed(); }, 426, ftpFailureTimeout},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    ScriptedPeer peer(c.script);
    TestFtpClient client;
    testing::PointAtScriptedServer(client, peer.Port(), dir.File("local.bin"), true);
    // In seconds. It ends the silent row soon, yet stays well above the two 50 ms pauses of the
    // reset row, and the 15000 ms wait leaves ample room for it.
    client.InactivityTimeout = 1;
    client.ReceiveAsync();
    ASSERT_TRUE(client.WaitDone(15000)) << client.Transcript();
    // A failed request leaves the session open; the script may wait for its end.
    client.AbortAsync();
    EXPECT_EQ(peer.Finish(), "") << client.Transcript();
    // Checked after AbortAsync, so closing the session must also leave the finished request's code
    // and kind as they were.
    EXPECT_EQ(client.doneError, c.error) << client.Transcript();
    EXPECT_EQ(client.GetFailure(), c.kind) << client.Transcript();
  }
}

// Failures that come without a server to speak: nobody listening, a name
// that does not exist, a local file that cannot be made, and the caller's
// own ending.
TEST(FailureKind, TellsFailuresOfTheirOwn) {
  testing::TempDir dir;
  {
    TestFtpClient client;
    testing::PointAtScriptedServer(client, fixtures::RefusedLoopbackPort(), dir.File("local.bin"), true);
    client.ReceiveAsync();
    ASSERT_TRUE(client.WaitDone());
    // This and the 11001 below are Winsock error numbers, connection refused and host not found,
    // rather than FTP reply codes.
    EXPECT_EQ(client.doneError, 10061);
    EXPECT_EQ(client.GetFailure(), ftpFailureConnection);
  }
  {
    testing::WriteFile(dir.File("hosts"), "127.0.0.1 localhost\n");
    DnsResolver::SetConfiguration("f", "", dir.File("hosts"));
    TestFtpClient client;
    testing::PointAtScriptedServer(client, 21, dir.File("local.bin"), true);
    client.HostName = "no-such-host.invalid";
    client.ReceiveAsync();
    // The result is kept and asserted only after the second SetConfiguration. The resolver's
    // setting is static, and a failing ASSERT returns at once, which would leave later tests with
    // this hosts file.
    const bool done = client.WaitDone();
    DnsResolver::SetConfiguration("", "");
    ASSERT_TRUE(done);
    EXPECT_EQ(client.doneError, 11001);
    EXPECT_EQ(client.GetFailure(), ftpFailureLookup);
  }
  {
    ScriptedPeer peer([](ScriptedPeer& s) {
      // Stops at PASV because the local file, whose directory does not exist, must fail the
      // request before any RETR is sent.
      UpToPasv(s);
      s.ExpectClosed();
    });
    TestFtpClient client;
    testing::PointAtScriptedServer(client, peer.Port(), dir.File("missing/local.bin"), true);
    client.ReceiveAsync();
    ASSERT_TRUE(client.WaitDone());
    client.AbortAsync();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(client.doneError, 550);
    EXPECT_EQ(client.GetFailure(), ftpFailureLocal);
  }
  {
    ScriptedPeer peer([](ScriptedPeer& s) {
      s.Send("220 hi\r\n");
      s.Expect("USER user");
      s.ExpectClosed();
    });
    TestFtpClient client;
    testing::PointAtScriptedServer(client, peer.Port(), dir.File("local.bin"), true);
    client.ReceiveAsync();
    // Waits until USER is out. The script never answers it, so the request is certain to be still
    // pending when it is aborted.
    ASSERT_TRUE(testing::RunUntil([&] { return client.Shows("> USER"); }, 5000));
    // The text is worded like a server reply and its 426 becomes doneError, yet the kind must be
    // ftpFailureAborted. No AbortAsync follows, so this call alone has to close the connection the
    // script is watching.
    ASSERT_TRUE(client.AbortRequest("426 Interrupted by SIGTERM"));
    ASSERT_TRUE(client.WaitDone());
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(client.doneError, 426);
    EXPECT_EQ(client.GetFailure(), ftpFailureAborted);
  }
}

// A restarted download whose REST the server refuses ends at the Rest step,
// which the client names; one that succeeds names none of its failures.
TEST(FailureKind, NamesTheStepThatFailed) {
  testing::TempDir dir;
  // Four bytes on disk are what make the client ask for REST 4.
  testing::WriteFile(dir.File("local.bin"), "half");
  ScriptedPeer peer([](ScriptedPeer& s) {
    UpToPasv(s);
    s.Expect("REST 4");
    s.Send("502 REST not implemented.\r\n");
    // From here the script serves the later GetAsync. That request sends its own PASV, so a new
    // data port is offered and the first one stays unused.
    s.Expect("PASV");
    s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
    const int data = s.AcceptData();
    s.Expect("RETR remote.bin");
    s.Send("150 here (8 bytes)\r\n");
    s.SendData(data, "whole!!!");
    s.CloseData(data);
    s.Send("226 done\r\n");
  });
  TestFtpClient client;
  testing::PointAtScriptedServer(client, peer.Port(), dir.File("local.bin"), true);
  client.ConnectAsync();
  ASSERT_TRUE(client.WaitDone());
  // Cleared before each further request, so that the next wait is met by the new completion and
  // not by the previous one.
  client.doneCount = 0;
  // Supplies the TYPE that Login in the script still waits for after the log-in.
  client.TypeSetAsync();
  ASSERT_TRUE(client.WaitDone());
  client.doneCount = 0;
  client.RestGetAsync();
  ASSERT_TRUE(client.WaitDone());
  EXPECT_EQ(client.doneError, 502);
  EXPECT_EQ(client.GetFailure(), ftpFailureReply);
  // The step must remain readable after the request has ended, since it tells the caller that REST
  // was refused and a plain GetAsync can follow.
  EXPECT_EQ(client.GetCurrentFct(), ftpFctRest);
  client.doneCount = 0;
  client.GetAsync();
  ASSERT_TRUE(client.WaitDone());
  EXPECT_EQ(client.doneError, 0) << client.Transcript();
  EXPECT_EQ(client.GetFailure(), ftpFailureNone);
  EXPECT_EQ(client.GetCurrentFct(), ftpFctGet);
  EXPECT_EQ(client.GetByteCount(), 8);
  // The old content must be replaced: appending to "half" would leave 12 bytes instead of the 8
  // received.
  EXPECT_EQ(testing::ReadFile(dir.File("local.bin")), "whole!!!");
  client.AbortAsync();
  EXPECT_EQ(peer.Finish(), "");
}

}  // namespace
}  // namespace zavli
