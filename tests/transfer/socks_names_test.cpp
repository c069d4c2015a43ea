// SOCKS with names: a SOCKS server given by its name, and SocksRemoteLookup,
// with which SOCKS 4A and 5 servers look the FTP server's name up on the
// control and every data connection, the data connections then asked for
// with EPSV, and with PASV from a server that does not know EPSV. Against a
// SOCKS relay that writes down what it was asked for, and a scripted server.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/wsocket/dns_resolver.h"
#include "tests/fixtures/socks_relay.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/client_harness.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using testing::PatternBytes;
using testing::ReadFile;
using testing::ScriptedPeer;
using testing::TestFtpClient;

// Through the relay to a scripted server named "localhost" (the relay tries
// ::1, where nobody listens, then 127.0.0.1).
void PointThroughRelay(TestFtpClient& client, const fixtures::SocksRelay& relay, TFtpConnectionType type,
                       int serverPort, const std::string& localFile) {
  testing::PointAtScriptedServer(client, serverPort, localFile, true);
  client.HostName = "localhost";
  client.SetConnectionType(type);
  client.SetSocksServer("127.0.0.1");
  client.SetSocksPort(std::to_string(relay.Port()));
  client.SocksRemoteLookup = true;
}

TEST(SocksNames, TheSocksServerLooksTheNameUpAndEpsvOrPasvAsksForTheData) {
  fixtures::SocksRelay relay;
  if (!relay.Unavailable().empty()) GTEST_SKIP() << relay.Unavailable();
  const std::string bytes = PatternBytes(120000, 3);
  const struct {
    const char* what;
    TFtpConnectionType type;
    const char* level;    // as the relay writes it
    bool epsvKnown;       // else 500, and PASV follows
  } cases[] = {
      {"SOCKS 5, EPSV", ftpSocks5, "5", true},
      {"SOCKS 5, a server without EPSV", ftpSocks5, "5", false},
      {"SOCKS 4A, EPSV", ftpSocks4A, "4a", true},
  };
  testing::TempDir local;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int dataPort = 0;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      s.Expect("EPSV");
      if (c.epsvKnown) {
        dataPort = s.ListenForDataPort();
        s.Send("229 Entering Extended Passive Mode (|||" + std::to_string(dataPort) + "|)\r\n");
      } else {
        s.Send("500 EPSV not understood\r\n");
        s.Expect("PASV");
        // An address elsewhere: there is none to compare it with, and it
        // is not used.
        dataPort = s.ListenForDataPort();
        s.Send("227 Entering Passive Mode (192,0,2,1," + std::to_string(dataPort >> 8) + "," +
               std::to_string(dataPort & 0xFF) + ")\r\n");
      }
      const int data = s.AcceptData();
      s.Expect("RETR remote.bin");
      s.DeliverAndQuit(data, "150 here", bytes);
    });
    TestFtpClient client;
    PointThroughRelay(client, relay, c.type, peer.Port(), local.File("got.bin"));
    client.SetBinary(true);
    const std::size_t before = relay.Requests().size();
    client.ReceiveAsync();
    ASSERT_TRUE(client.WaitDone()) << client.Transcript();
    EXPECT_EQ(client.doneError, 0) << client.Transcript();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_TRUE(ReadFile(local.File("got.bin")) == bytes);
    EXPECT_FALSE(client.Shows("! Data address")) << client.Transcript();
    const std::vector<std::string> requests = relay.Requests();
    ASSERT_EQ(requests.size(), before + 2);
    const std::string asked = std::string(c.level) + " name localhost ";
    EXPECT_EQ(requests[before], asked + std::to_string(peer.Port()) + " user=");
    EXPECT_EQ(requests[before + 1], asked + std::to_string(dataPort) + " user=");
  }
}

TEST(SocksNames, ASocksServerGivenByNameIsLookedUpAndANameNotFoundSaysWhose) {
  fixtures::SocksRelay relay;
  if (!relay.Unavailable().empty()) GTEST_SKIP() << relay.Unavailable();
  testing::TempDir local;
  {
    const std::string hosts = local.File("hosts");
    std::ofstream(hosts) << "127.0.0.1 relay.test\n";
    DnsResolver::SetConfiguration("f", "", hosts);
  }
  {
    ScriptedPeer peer([](ScriptedPeer& s) {
      s.Send("220 scripted\r\n");
      s.Expect("QUIT");
      s.Send("221 bye\r\n");
    });
    TestFtpClient client;
    testing::PointAtScriptedServer(client, peer.Port(), local.File("unused.bin"), true);
    client.SetConnectionType(ftpSocks5);
    client.SetSocksServer("relay.test");
    client.SetSocksPort(std::to_string(relay.Port()));
    client.OpenAsync();
    ASSERT_TRUE(client.WaitDone()) << client.Transcript();
    EXPECT_EQ(client.doneError, 0) << client.GetLastResponse();
    EXPECT_EQ(relay.Requests().back(), "5 address 127.0.0.1 " + std::to_string(peer.Port()) + " user=");
    client.doneCount = 0;
    client.QuitAsync();
    ASSERT_TRUE(client.WaitDone());
    EXPECT_EQ(peer.Finish(), "");
  }
  TestFtpClient client;
  testing::PointAtScriptedServer(client, testing::UnusedPort(), local.File("unused.bin"), true);
  client.SetConnectionType(ftpSocks5);
  client.SetSocksServer("nowhere.test");
  client.SetSocksPort(std::to_string(relay.Port()));
  client.OpenAsync();
  ASSERT_TRUE(client.WaitDone()) << client.Transcript();
  EXPECT_EQ(client.doneError, WSAHOST_NOT_FOUND);
  EXPECT_EQ(client.GetLastResponse(), "500 SOCKS server nowhere.test: Host not found (Winsock error #11001)");
  DnsResolver::SetConfiguration("", "");
}

}  // namespace
}  // namespace zavli
