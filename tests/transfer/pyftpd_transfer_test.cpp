// Byte-exact transfers through the whole engine against pyftpdlib, in every
// run (it needs neither root nor a system service).
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <memory>

#include "tests/fixtures/loopback_listener.h"
#include "tests/fixtures/pyftpd_server.h"
#include "tests/transfer/client_harness.h"

namespace zavli {
namespace {

class PyftpdRoundTrip : public ::testing::TestWithParam<testing::ModeCase> {
 protected:
  void SetUp() override {
    if (!server_.Available()) GTEST_SKIP() << server_.WhyUnavailable();
  }
  test::PyFtpdServer server_;
  testing::TempDir local_;
};

TEST_P(PyftpdRoundTrip, EverySizeGoesUpAndComesBackByteForByte) {
  testing::CheckRoundTrips({server_.PortText(), server_.User(), server_.Password(), "/", server_.Root()},
                           GetParam().passive, GetParam().binary, local_);
}

// Binary only: pyftpdlib converts line ends itself in ASCII mode, so its
// ASCII copies differ on purpose (vsftpd, which converts nothing, checks the
// client's ASCII transfers byte for byte). Active mode here also covers a
// server that connects to the data port as soon as it has the PORT command.
INSTANTIATE_TEST_SUITE_P(Modes, PyftpdRoundTrip,
                         ::testing::Values(testing::ModeCase{true, true}, testing::ModeCase{false, true}),
                         testing::ModeName);

// An active-mode client of the server for one transfer of remote, from or
// to localFile.
void SetUpActive(testing::TestFtpClient& client, const test::PyFtpdServer& server, const std::string& host,
                 const std::string& remote, const std::string& localFile) {
  client.HostName = host;
  client.Port = server.PortText();
  client.UserName = server.User();
  client.PassWord = server.Password();
  client.HostFileName = remote;
  client.SetLocalFileName(localFile);
  client.SetPassive(false);
}

void RunTransfer(testing::TestFtpClient& client, bool upload) {
  if (upload) {
    client.TransmitAsync();
  } else {
    client.ReceiveAsync();
  }
  ASSERT_TRUE(client.WaitDone()) << client.Transcript();
}

// A stranger (from 127.0.0.2) reaches the PORT address before pyftpdlib,
// which connects as soon as it has the command: it is turned away with one
// note, receives nothing of the upload and injects nothing into the
// download, and the transfer goes on with the server.
TEST(PyftpdStranger, ActiveModeTakesOnlyTheServersConnection) {
  test::PyFtpdServer server;
  if (!server.Available()) GTEST_SKIP() << server.WhyUnavailable();
  testing::TempDir local;
  const std::string bytes = testing::PatternBytes(200000, 8);
  testing::WriteFile(local.File("up.bin"), bytes);
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "put" : "get");
    testing::TestFtpClient client;
    SetUpActive(client, server, "127.0.0.1", "stranger.bin", local.File(upload ? "up.bin" : "down.bin"));
    int stranger = -1;
    client.OnCommand = [&](TObject*, std::string& Cmd) {
      int h1, h2, h3, h4, p1, p2;
      if (std::sscanf(Cmd.c_str(), "PORT %d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2) != 6) return;
      // Connected (into the listener's backlog) before the server has the
      // command, so it comes first.
      stranger = test::ConnectTo("127.0.0.1", static_cast<uint16_t>(p1 * 256 + p2), "127.0.0.2");
      const std::string offer = "bytes of a stranger";
      ::send(stranger, offer.data(), offer.size(), MSG_NOSIGNAL);
    };
    RunTransfer(client, upload);
    EXPECT_EQ(client.doneError, 0) << client.Transcript();
    ASSERT_GE(stranger, 0) << "the stranger could not connect";
    EXPECT_EQ(client.Count("! Data connection from 127.0.0.2 refused: not the server"), 1) << client.Transcript();
    char buffer[64];
    ASSERT_TRUE(test::WaitReadable(stranger, 5000)) << "the stranger's connection stays open";
    EXPECT_LE(::recv(stranger, buffer, sizeof buffer, 0), 0) << "the stranger was given bytes";
    ::close(stranger);
    EXPECT_TRUE(testing::ReadFile(upload ? server.Root() + "/stranger.bin" : local.File("down.bin")) == bytes)
        << "the file differs";
  }
}

// An IPv4 server reached by an IPv4-mapped IPv6 address is an IPv4 session
// on the wire: the data commands are RFC 2428's (the control connection is
// an IPv6 socket), and EPRT names the IPv4 address, the only one the server
// knows (it refuses |2| with 522), in both directions.
TEST(PyftpdIPv4Mapped, ActiveModeAnnouncesTheIPv4Address) {
  if (!testing::IPv6LoopbackWorks()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  test::PyFtpdServer server;
  if (!server.Available()) GTEST_SKIP() << server.WhyUnavailable();
  testing::TempDir local;
  const std::string bytes = testing::PatternBytes(50000, 4);
  testing::WriteFile(local.File("up.bin"), bytes);
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "put" : "get");
    testing::TestFtpClient client;
    SetUpActive(client, server, "::ffff:127.0.0.1", "mapped.bin", local.File(upload ? "up.bin" : "down.bin"));
    RunTransfer(client, upload);
    EXPECT_EQ(client.doneError, 0) << client.Transcript();
    EXPECT_TRUE(client.Shows("> EPRT |1|127.0.0.1|")) << client.Transcript();
    EXPECT_TRUE(testing::ReadFile(upload ? server.Root() + "/mapped.bin" : local.File("down.bin")) == bytes)
        << "the file differs";
  }
}

// The same over IPv6 (EPSV and EPRT). pyftpdlib connects to the EPRT address
// as soon as it has the command, as it does for PORT.
class PyftpdIPv6RoundTrip : public ::testing::TestWithParam<testing::ModeCase> {
 protected:
  void SetUp() override {
    if (!testing::IPv6LoopbackWorks()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    server_ = std::make_unique<test::PyFtpdServer>("zavli", "s3cret-Pw", false, 0, "::1");
    if (!server_->Available()) GTEST_SKIP() << server_->WhyUnavailable();
  }
  std::unique_ptr<test::PyFtpdServer> server_;
  testing::TempDir local_;
};

TEST_P(PyftpdIPv6RoundTrip, EverySizeGoesUpAndComesBackByteForByte) {
  testing::CheckRoundTrips({server_->PortText(), server_->User(), server_->Password(), "/", server_->Root(), "::1"},
                           GetParam().passive, GetParam().binary, local_);
}

INSTANTIATE_TEST_SUITE_P(Modes, PyftpdIPv6RoundTrip,
                         ::testing::Values(testing::ModeCase{true, true}, testing::ModeCase{false, true}),
                         testing::ModeName);

}  // namespace
}  // namespace zavli
