// The inactivity time-out against a scripted server that falls silent at
// each stage of a download, and the request ended at once from outside.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/loop/clock.h"
#include "platform/wsocket/dns_resolver.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/client_harness.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using testing::ReadFile;
using testing::ScriptedPeer;
using testing::TestFtpClient;

// Sets a TestFtpClient against a ScriptedPeer, which plays the server from a lambda, and checks
// how a waiting request comes to its end. A script sends and expects lines up to the point of
// silence, then waits in ExpectClosed for the client to hang up; Finish must return an empty
// string. The tests start a request, wait with WaitDone and compare the done fields, the error
// text and the state. This constant is the time-out given to the clients and the base of the lower
// bounds on elapsed time.
constexpr int32_t kTimeoutSeconds = 1;

// 220, USER, PASS, TYPE, PASV; the data connection accepted, RETR taken.
int UpToRetr(ScriptedPeer& s) {
  s.Login();
  s.Expect("PASV");
  // ListenForData runs while the reply is being built, so the port is open before the client
  // learns its number.
  s.Send("227 Entering Passive Mode " + s.ListenForData() + ".\r\n");
  // RETR has had no answer yet at this point, so the script relies on a client that opens the data
  // connection without waiting for one. The caller gets the connection and has to close it.
  const int data = s.AcceptData();
  s.Expect("RETR remote.bin");
  return data;
}

// One row of the table: a script, the exact error text it must lead to, and the client's mode. The
// two flags come last and have defaults, so a row names them only when it leaves plain passive
// mode.
struct SilentStage {
  const char* what;
  std::function<void(ScriptedPeer&)> script;
  std::string text;
  bool passive = true;
  bool socks = false;
};

class Inactivity : public ::testing::Test {
 protected:
  // The caller owns the client and may still change its settings before starting a request. All
  // clients built here use the same local.bin, so a test runs them one after the other.
  std::unique_ptr<TestFtpClient> NewClient(const ScriptedPeer& peer, bool passive) {
    auto client = std::make_unique<TestFtpClient>();
    testing::PointAtScriptedServer(*client, peer.Port(), local_.File("local.bin"), passive);
    client->InactivityTimeout = kTimeoutSeconds;
    return client;
  }
  testing::TempDir local_;
};

TEST_F(Inactivity, EachSilentStageEndsTheRequestOnceWith426) {
  const SilentStage stages[] = {
      {"no greeting", [](ScriptedPeer& s) { s.ExpectClosed(); }, "426 Timeout waiting for the greeting"},
      {"no reply to USER",
       [](ScriptedPeer& s) {
         s.Send("220 hello\r\n");
         s.Expect("USER user");
         s.ExpectClosed();
       },
       "426 Timeout waiting for the reply to USER"},
      // Named so that no display that cuts lines holding PASS eats the text.
      {"no reply to PASS",
       [](ScriptedPeer& s) {
         s.Send("220 hello\r\n");
         s.Expect("USER user");
         s.Send("331 password\r\n");
         s.Expect("PASS secret");
         s.ExpectClosed();
       },
       "426 Timeout waiting for the reply to the password"},
      {"no reply to CWD",
       [](ScriptedPeer& s) {
         s.Send("220 hello\r\n");
         s.Expect("USER user");
         s.Send("331 password\r\n");
         s.Expect("PASS secret");
         s.Send("230 in\r\n");
         s.Expect("CWD /pub");
         s.ExpectClosed();
       },
       "426 Timeout waiting for the reply to CWD"},
      {"150 and then no data",
       [](ScriptedPeer& s) {
         const int data = UpToRetr(s);
         s.Send("150 here it comes (1000 bytes)\r\n");
         // Returns only when the client has closed the data connection, so the time-out must take
         // down both connections, this one and then the control connection.
         s.ReadDataToEnd(data);  // the client closes its end
         s.CloseData(data);
         s.ExpectClosed();
       },
       "426 Timeout waiting for data"},
      {"data, then neither close nor reply",
       [](ScriptedPeer& s) {
         const int data = UpToRetr(s);
         s.Send("150 here it comes\r\n");
         // Some data has arrived, yet the text is the same as for no data at all: it names what
         // the client was waiting for when time ran out, not how far it had come.
         s.SendData(data, "some bytes");
         s.ReadDataToEnd(data);
         s.CloseData(data);
         s.ExpectClosed();
       },
       "426 Timeout waiting for data"},
      {"226, and the data connection left open",
       [](ScriptedPeer& s) {
         const int data = UpToRetr(s);
         s.Send("150 here it comes\r\n");
         s.SendData(data, "all of it");
         // In stream mode the file ends where the data connection closes, so a 226 alone must not
         // complete the download.
         s.Send("226 done\r\n");
         s.ReadDataToEnd(data);
         s.CloseData(data);
         s.ExpectClosed();
       },
       "426 Timeout waiting for data"},
      {"the data closed, no 226",
       [](ScriptedPeer& s) {
         const int data = UpToRetr(s);
         s.Send("150 here it comes\r\n");
         s.SendData(data, "all of it");
         // The reverse of the case before: the file is complete, but the request still needs the
         // final reply, and the text names the command that lacks it.
         s.CloseData(data);
         s.ExpectClosed();
       },
       "426 Timeout waiting for the reply to RETR"},
      {"an active data connection that never comes",
       [](ScriptedPeer& s) {
         s.Login();
         s.Expect("PORT 127,0,0,1,");
         s.Send("200 PORT ok\r\n");
         s.Expect("RETR remote.bin");
         s.Send("150 connecting to you\r\n");
         s.ExpectClosed();
       },
       "426 Timeout waiting for the data connection", false},
      {"an active data connection from another address only",
       [](ScriptedPeer& s) {
         s.Login();
         // Only the fixed start of the line can be expected, as the port numbers vary; what Expect
         // returns goes to ConnectData, which needs them to reach the client's listener.
         const std::string port = s.Expect("PORT 127,0,0,1,");
         s.Send("200 PORT ok\r\n");
         s.Expect("RETR remote.bin");
         s.Send("150 connecting to you\r\n");
         const int data = s.ConnectData(port, "127.0.0.2");
         s.ExpectClosed();
         s.CloseData(data);
       },
       "426 Timeout waiting for the data connection; one from 127.0.0.2 was refused as not the server's address",
       false},
      {"a SOCKS server that never answers", [](ScriptedPeer& s) { s.ExpectClosed(); },
       "426 Timeout waiting for the connection", true, true},
  };
  for (const SilentStage& stage : stages) {
    SCOPED_TRACE(stage.what);
    ScriptedPeer peer(stage.script);
    auto client = NewClient(peer, stage.passive);
    // Here the peer plays the SOCKS server: it accepts the TCP connection and stays silent, so the
    // client never gets as far as an FTP greeting.
    if (stage.socks) {
      client->SetConnectionType(ftpSocks5);
      client->SetSocksServer("127.0.0.1");
      client->SetSocksPort(std::to_string(peer.Port()));
    }
    // Only the CWD row has that word in its text. The other scripts expect no CWD, so their
    // clients must have no remote directory to change to.
    client->HostDirName = stage.text.find("CWD") != std::string::npos ? "/pub" : "";
    // Taken before the request starts, so that the measured span contains the whole wait: at least
    // 1000 ms for a time-out of 1 second.
    const uint64_t start = GetTickCount64();
    client->ReceiveAsync();
    ASSERT_TRUE(client->WaitDone(15000)) << client->Transcript();
    // A wait that was bounded by the time-out cannot have ended before it.
    EXPECT_GE(GetTickCount64() - start, kTimeoutSeconds * 1000u);
    EXPECT_EQ(peer.Finish(), "") << client->Transcript();
    EXPECT_EQ(client->doneCount, 1);
    EXPECT_EQ(client->doneRequest, ftpReceiveAsync);
    EXPECT_EQ(client->doneError, 426);
    EXPECT_EQ(client->GetErrorMessage(), stage.text);
    EXPECT_EQ(client->GetLastResponse(), stage.text);
    EXPECT_EQ(client->GetStatusCode(), 426);
    EXPECT_EQ(client->Count("! " + stage.text), 1) << client->Transcript();
    for (const std::string& line : client->display) {
      EXPECT_EQ(line.find(" bytes received/sent in "), std::string::npos) << "the transfer ran on: " << line;
    }
    EXPECT_EQ(client->GetState(), ftpReady);
    EXPECT_FALSE(client->GetConnected());
  }
}

// The name server of the lookup never answers.
TEST_F(Inactivity, ALookupThatNeverEndsTimesOut) {
  // The socket is bound but never read, so queries arrive and get no answer. A port with no socket
  // behind it could be reported as unreachable and end the lookup early.
  const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The bind asked for port 0, so the system chose one; it has to be read back before the resolver
  // can be sent there.
  socklen_t length = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  DnsResolver::SetConfiguration("b", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  TestFtpClient client;
  client.HostName = "ftp.example.org";
  client.UserName = "user";
  client.PassWord = "secret";
  client.InactivityTimeout = kTimeoutSeconds;
  client.ConnectAsync();
  const bool done = client.WaitDone(15000);
  // The configuration belongs to the class, not to this client. This call and the close stand
  // before the ASSERT because a fatal failure would return and skip them.
  DnsResolver::SetConfiguration("", "");
  ::close(silent);
  ASSERT_TRUE(done);
  EXPECT_EQ(client.doneCount, 1);
  EXPECT_EQ(client.doneRequest, ftpConnectAsync);
  EXPECT_EQ(client.doneError, 426);
  EXPECT_EQ(client.GetErrorMessage(), "426 Timeout waiting for the name lookup");
  EXPECT_EQ(client.GetState(), ftpReady);
}

// One small write every 200 ms keeps a download alive through three
// time-outs and more.
TEST_F(Inactivity, ATricklingDownloadOutlivesTheTimeOut) {
  // Filled by the script and read only after Finish. It is declared before the peer so that it
  // outlives the lambda that refers to it.
  std::string sent;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    const int data = UpToRetr(s);
    s.Send("150 slowly\r\n");
    // 20 pieces with a pause of 200 ms after each take about 4 seconds, four time-outs in all,
    // while no single gap comes near 1 second. The check below asks for 3 seconds, which leaves
    // some slack.
    for (int i = 0; i < 20; ++i) {
      const std::string piece = "piece " + std::to_string(i) + "\n";
      s.SendData(data, piece);
      sent += piece;
      s.Pause(200);
    }
    s.CloseData(data);
    s.Send("226 done\r\n");
    s.Expect("QUIT");
    s.Send("221 bye\r\n");
  });
  auto client = NewClient(peer, true);
  const uint64_t start = GetTickCount64();
  client->ReceiveAsync();
  ASSERT_TRUE(client->WaitDone()) << client->Transcript();
  EXPECT_EQ(peer.Finish(), "") << client->Transcript();
  EXPECT_GE(GetTickCount64() - start, 3000u * kTimeoutSeconds);
  EXPECT_EQ(client->doneError, 0) << client->Transcript();
  EXPECT_EQ(ReadFile(local_.File("local.bin")), sent);
}

// An upload whose server stops reading: nothing moves, and the time-out
// says what the client waited for.
TEST_F(Inactivity, AnUploadTheServerStopsTakingTimesOut) {
  // 32 MiB is meant to be far more than the socket buffers on both sides can hold, so that the
  // client still has data left when sending stalls.
  testing::WriteFile(local_.File("up.bin"), testing::PatternBytes(32u << 20));
  ScriptedPeer peer([](ScriptedPeer& s) {
    s.Login();
    s.Expect("PASV");
    s.Send("227 Entering Passive Mode " + s.ListenForData() + ".\r\n");
    const int data = s.AcceptData();
    s.Expect("STOR remote.bin");
    s.Send("150 send it\r\n");
    // Nothing reads the data connection. Its buffers fill up, and from then on the client can send
    // no more.
    s.ExpectClosed();
    s.CloseData(data);
  });
  auto client = NewClient(peer, true);
  client->SetLocalFileName(local_.File("up.bin"));
  client->TransmitAsync();
  ASSERT_TRUE(client->WaitDone(15000)) << client->Transcript();
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(client->doneCount, 1);
  EXPECT_EQ(client->doneRequest, ftpPutAsync);
  EXPECT_EQ(client->doneError, 426);
  EXPECT_EQ(client->GetErrorMessage(), "426 Timeout waiting for the server to take data");
  // Both bounds matter: above 0 shows that the upload had begun, below 32 MiB that it stalled
  // before the end.
  EXPECT_GT(client->ByteCount(), 0);
  EXPECT_LT(client->ByteCount(), int64_t{32} << 20);
}

// After a time-out the client is ready, and the next request runs as any.
TEST_F(Inactivity, TheNextRequestRunsAfterATimeOut) {
  auto client = std::make_unique<TestFtpClient>();
  {
    // The inner block ends this peer before the next one starts, while the client outside it
    // carries its state over.
    ScriptedPeer silent([](ScriptedPeer& s) { s.ExpectClosed(); });
    testing::PointAtScriptedServer(*client, silent.Port(), local_.File("local.bin"), true);
    client->InactivityTimeout = kTimeoutSeconds;
    client->ReceiveAsync();
    ASSERT_TRUE(client->WaitDone(15000));
    ASSERT_EQ(client->doneError, 426);
  }
  // The argument is evaluated first, so the exchange up to RETR is over before DeliverAndQuit
  // begins.
  ScriptedPeer good([](ScriptedPeer& s) { s.DeliverAndQuit(UpToRetr(s), "150 here (5 bytes)", "fresh"); });
  // Only the port changes; name, login, mode and local file stay as they were for the request that
  // timed out.
  client->Port = std::to_string(good.Port());
  // Still counts the request that timed out, and has to start from 0 for the check of exactly one
  // completion.
  client->doneCount = 0;
  client->ReceiveAsync();
  ASSERT_TRUE(client->WaitDone()) << client->Transcript();
  EXPECT_EQ(good.Finish(), "");
  EXPECT_EQ(client->doneCount, 1);
  EXPECT_EQ(client->doneError, 0) << client->Transcript();
  EXPECT_EQ(ReadFile(local_.File("local.bin")), "fresh");
}

// A request ended from outside (the tool does it on a signal) ends as a
// time-out does, with the caller's text; with nothing waiting nothing happens.
TEST_F(Inactivity, AbortRequestEndsTheWaitingRequestWithItsReason) {
  ScriptedPeer peer([](ScriptedPeer& s) {
    s.Send("220 hello\r\n");
    s.Expect("USER user");
    s.ExpectClosed();
  });
  auto client = NewClient(peer, true);
  // Replaces the second set by NewClient, so that the end comes from AbortRequest. A time-out
  // gives 426 as well, and only the text tells the two apart.
  client->InactivityTimeout = 0;
  EXPECT_FALSE(client->AbortRequest("426 Interrupted by test"));
  client->ReceiveAsync();
  ASSERT_TRUE(testing::RunUntil([&] { return client->Shows("> USER"); }));
  // Keeps the loop running a little after USER is shown, so that the request is idle and waiting
  // for the reply when it is aborted.
  testing::RunFor(100);
  EXPECT_TRUE(client->AbortRequest("426 Interrupted by test"));
  ASSERT_TRUE(client->WaitDone());
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(client->doneCount, 1);
  EXPECT_EQ(client->doneError, 426);
  EXPECT_EQ(client->GetErrorMessage(), "426 Interrupted by test");
  EXPECT_EQ(client->GetState(), ftpReady);
  EXPECT_FALSE(client->AbortRequest("426 again"));
  // Gives a late second completion time to arrive, which the count below would then show.
  testing::RunFor(50);
  EXPECT_EQ(client->doneCount, 1);
}

}  // namespace
}  // namespace zavli
