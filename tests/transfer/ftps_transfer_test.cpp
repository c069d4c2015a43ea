// FTPS through the whole engine: byte-exact transfers over explicit and
// implicit TLS against vsftpd (TLS 1.3 and TLS 1.2 only), proftpd and
// pyftpdlib, passive and active, every data connection resuming the control
// connection's session, over IPv6 and through SOCKS 5 too; certificates refused before USER; and, from scripted
// TLS servers, a refused AUTH and a data stream cut without close_notify.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/danted_server.h"
#include "tests/fixtures/proftpd_server.h"
#include "tests/fixtures/pyftpd_server.h"
#include "tests/fixtures/tls_certificates.h"
#include "tests/fixtures/vsftpd_server.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/client_harness.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using fixtures::TlsCertificates;
using fixtures::VsftpdTls;
using testing::PatternBytes;
using testing::ReadFile;
using testing::ScriptedPeer;
using testing::TestFtpClient;
using testing::WriteFile;

enum class Kind { kVsftpd13, kVsftpd12, kVsftpdImplicit, kProftpd13, kProftpd12, kPyftpd };

// One of the real servers, with its own user, its upload folder and the
// protocol it speaks.
class FtpsServer {
 public:
  explicit FtpsServer(Kind kind, const std::string& cert = TlsCertificates::Get().ServerCert) : kind_(kind) {
    const TlsCertificates& pki = TlsCertificates::Get();
    switch (kind) {
      case Kind::kVsftpd13:
      case Kind::kVsftpd12:
      case Kind::kVsftpdImplicit: {
        VsftpdTls tls;
        tls.mode = kind == Kind::kVsftpdImplicit ? VsftpdTls::Mode::kImplicit : VsftpdTls::Mode::kExplicit;
        tls.Tls12Only = kind == Kind::kVsftpd12;
        tls.CertFile = cert;
        tls.KeyFile = pki.ServerKey;
        vsftpd_ = std::make_unique<fixtures::VsftpdServer>(false, tls);
        why_ = vsftpd_->Unavailable();
        break;
      }
      case Kind::kProftpd13:
      case Kind::kProftpd12:
        proftpd_ = std::make_unique<fixtures::ProftpdServer>(
            fixtures::ProftpdServer::Options{cert, pki.ServerKey, kind == Kind::kProftpd12});
        why_ = proftpd_->Unavailable();
        break;
      case Kind::kPyftpd:
        pyftpd_ = std::make_unique<test::PyFtpdServer>("zavli", "s3cret-Pw", false, 0, "127.0.0.1",
                                                        test::PyFtpdTls{true, false, cert, pki.ServerKey});
        why_ = pyftpd_->WhyUnavailable();
        break;
    }
  }

  const std::string& Unavailable() const { return why_; }
  const char* Protocol() const { return kind_ == Kind::kVsftpd12 || kind_ == Kind::kProftpd12 ? "TLSv1.2" : "TLSv1.3"; }
  int Port() const { return vsftpd_ ? vsftpd_->Port() : proftpd_ ? proftpd_->Port() : pyftpd_->Port(); }
  // Where uploads go, as the client names it and on the disk.
  std::string RemoteDir() const { return pyftpd_ ? "/" : "/upload"; }
  std::string StoredDir() const {
    return vsftpd_ ? vsftpd_->UploadDir() : proftpd_ ? proftpd_->UploadDir() : pyftpd_->Root();
  }
  fixtures::VsftpdServer& Vsftpd() { return *vsftpd_; }

  // A client for this server's user in its upload folder.
  std::unique_ptr<TestFtpClient> NewClient(bool passive) const {
    auto client = std::make_unique<TestFtpClient>();
    client->HostName = "127.0.0.1";
    client->Port = std::to_string(Port());
    client->UserName = pyftpd_ ? pyftpd_->User() : "anonymous";
    client->PassWord = pyftpd_ ? pyftpd_->Password() : "guest@";
    client->HostDirName = RemoteDir();
    client->SetPassive(passive);
    client->SetBinary(true);
    client->TlsMode = kind_ == Kind::kVsftpdImplicit ? ftpTlsImplicit : ftpTlsExplicit;
    client->TlsCaFile = TlsCertificates::Get().CaFile;
    client->InactivityTimeout = 30;
    return client;
  }

 private:
  Kind kind_;
  std::unique_ptr<fixtures::VsftpdServer> vsftpd_;
  std::unique_ptr<fixtures::ProftpdServer> proftpd_;
  std::unique_ptr<test::PyFtpdServer> pyftpd_;
  std::string why_;
};

// The "! " lines of the handshakes, in order.
std::vector<std::string> HandshakeLines(const TestFtpClient& client) {
  std::vector<std::string> lines;
  for (const std::string& line : client.display) {
    if (line.rfind("! TLSv", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// The control connection's handshake, then one per data connection, each of
// which resumed the control connection's session.
void ExpectResumedDataConnections(const TestFtpClient& client, const char* protocol, std::size_t dataConnections) {
  const std::vector<std::string> lines = HandshakeLines(client);
  ASSERT_EQ(lines.size(), 1 + dataConnections) << client.Transcript();
  EXPECT_EQ(lines[0].rfind(std::string("! ") + protocol + ", ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(", new session"), std::string::npos) << lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(std::string("! ") + protocol + ", ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(", session resumed"), std::string::npos) << client.Transcript();
  }
}

struct ServerCase {
  const char* name;
  Kind kind;
};
const ServerCase kServers[] = {
    {"VsftpdTls13", Kind::kVsftpd13}, {"VsftpdTls12", Kind::kVsftpd12}, {"VsftpdImplicit", Kind::kVsftpdImplicit},
    {"ProftpdTls13", Kind::kProftpd13}, {"ProftpdTls12", Kind::kProftpd12}, {"Pyftpdlib", Kind::kPyftpd},
};

class FtpsRoundTrip : public ::testing::TestWithParam<std::tuple<ServerCase, bool>> {
 protected:
  testing::TempDir local_;
};

TEST_P(FtpsRoundTrip, EverySizeGoesUpAndComesBackByteForByte) {
  const auto& [server, passive] = GetParam();
  FtpsServer ftps(server.kind);
  if (!ftps.Unavailable().empty()) GTEST_SKIP() << ftps.Unavailable();
  // Around the record size and the gathering, and several MiB.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16384}, std::size_t{16385},
                                 std::size_t{65537}, std::size_t{3 * 1024 * 1024 + 7}}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string bytes = PatternBytes(size, static_cast<uint32_t>(size + 3));
    const std::string name = "t" + std::to_string(size) + (passive ? "p" : "a");
    WriteFile(local_.File(name), bytes);

    auto up = ftps.NewClient(passive);
    up->HostFileName = name;
    up->SetLocalFileName(local_.File(name));
    up->TransmitAsync();
    ASSERT_TRUE(up->WaitDone(60000)) << up->Transcript();
    EXPECT_EQ(up->doneError, 0) << up->Transcript();
    EXPECT_TRUE(ReadFile(ftps.StoredDir() + "/" + name) == bytes) << "stored file differs";
    ExpectResumedDataConnections(*up, ftps.Protocol(), 1);

    auto down = ftps.NewClient(passive);
    down->HostFileName = name;
    down->SetLocalFileName(local_.File(name + ".back"));
    down->ReceiveAsync();
    ASSERT_TRUE(down->WaitDone(60000)) << down->Transcript();
    EXPECT_EQ(down->doneError, 0) << down->Transcript();
    EXPECT_EQ(down->ByteCount(), static_cast<int64_t>(size));
    EXPECT_TRUE(ReadFile(local_.File(name + ".back")) == bytes) << "downloaded file differs";
    ExpectResumedDataConnections(*down, ftps.Protocol(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpsRoundTrip, ::testing::Combine(::testing::ValuesIn(kServers), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Passive" : "Active");
                         });

class FtpsSession : public FtpsRoundTrip {};

// A listing, a download and an upload in one session: the second and later
// data connections of a TLS 1.3 session resume too.
TEST_P(FtpsSession, EveryDataConnectionOfTheSessionResumes) {
  const auto& [server, passive] = GetParam();
  FtpsServer ftps(server.kind);
  if (!ftps.Unavailable().empty()) GTEST_SKIP() << ftps.Unavailable();
  const std::string bytes = PatternBytes(200000, 5);
  WriteFile(ftps.StoredDir() + "/there.bin", bytes);
  WriteFile(local_.File("here.bin"), bytes);
  auto client = ftps.NewClient(passive);
  auto run = [&](void (TCustomFtpCli::*request)()) {
    client->doneCount = 0;
    (client.get()->*request)();
    ASSERT_TRUE(client->WaitDone(30000)) << client->Transcript();
    ASSERT_EQ(client->doneError, 0) << client->Transcript();
  };
  run(&TCustomFtpCli::ConnectAsync);
  run(&TCustomFtpCli::CwdAsync);
  run(&TCustomFtpCli::TypeSetAsync);
  client->HostFileName.clear();
  client->SetLocalFileName(local_.File("listing.txt"));
  run(&TCustomFtpCli::DirAsync);
  EXPECT_NE(ReadFile(local_.File("listing.txt")).find("there.bin"), std::string::npos);
  client->HostFileName = "there.bin";
  client->SetLocalFileName(local_.File("there.bin"));
  run(&TCustomFtpCli::GetAsync);
  EXPECT_TRUE(ReadFile(local_.File("there.bin")) == bytes);
  client->HostFileName = "again.bin";
  client->SetLocalFileName(local_.File("here.bin"));
  run(&TCustomFtpCli::PutAsync);
  EXPECT_TRUE(ReadFile(ftps.StoredDir() + "/again.bin") == bytes);
  client->HostFileName = "again.bin";
  client->SetLocalFileName(local_.File("again.back"));
  run(&TCustomFtpCli::GetAsync);
  EXPECT_TRUE(ReadFile(local_.File("again.back")) == bytes);
  run(&TCustomFtpCli::QuitAsync);
  ExpectResumedDataConnections(*client, ftps.Protocol(), 4);
  // The log-in came after the handshake, the protection after the log-in.
  const std::string transcript = client->Transcript();
  const auto auth = transcript.find("> AUTH TLS");
  const auto user = transcript.find("> USER ");
  const auto pbsz = transcript.find("> PBSZ 0");
  const auto prot = transcript.find("> PROT P");
  if (server.kind != Kind::kVsftpdImplicit) {
    EXPECT_LT(auth, transcript.find("! TLSv"));
  }
  EXPECT_LT(transcript.find("! TLSv"), user);
  EXPECT_LT(user, pbsz);
  EXPECT_LT(pbsz, prot);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpsSession, ::testing::Combine(::testing::ValuesIn(kServers), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Passive" : "Active");
                         });

// Every certificate that cannot be trusted ends the request before USER, with
// OpenSSL's reason; the server never hears the user name or the password.
TEST(FtpsRefusal, EveryBadCertificateIsRefusedBeforeUser) {
  const TlsCertificates& pki = TlsCertificates::Get();
  struct Case {
    const char* name;
    Kind kind;
    std::string cert;
    std::string host;
    std::string response;
  };
  const Case cases[] = {
      {"untrusted CA", Kind::kVsftpd13, pki.UntrustedCert, "127.0.0.1",
       "500 Certificate refused: unable to get local issuer certificate"},
      {"another host's name", Kind::kVsftpd13, pki.OtherHostCert, "localhost",
       "500 Certificate refused: hostname mismatch"},
      {"expired", Kind::kVsftpd12, pki.ExpiredCert, "127.0.0.1", "500 Certificate refused: certificate has expired"},
      {"expired, implicit", Kind::kVsftpdImplicit, pki.ExpiredCert, "127.0.0.1",
       "500 Certificate refused: certificate has expired"},
  };
  testing::TempDir local;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpsServer ftps(c.kind, c.cert);
    if (!ftps.Unavailable().empty()) GTEST_SKIP() << ftps.Unavailable();
    auto client = ftps.NewClient(true);
    client->HostName = c.host;
    client->HostFileName = "none.bin";
    client->SetLocalFileName(local.File("none.bin"));
    client->ReceiveAsync();
    ASSERT_TRUE(client->WaitDone()) << client->Transcript();
    EXPECT_EQ(client->doneCount, 1);
    EXPECT_EQ(client->doneError, tlsErrCertificateRefused) << client->Transcript();
    EXPECT_EQ(client->GetLastResponse(), c.response);
    EXPECT_EQ(client->GetErrorMessage(), c.response);
    EXPECT_FALSE(client->Shows("> USER")) << client->Transcript();
    const std::string log = ftps.Vsftpd().ProtocolLog();
    EXPECT_EQ(log.find("\"USER"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"PASS"), std::string::npos) << log;
  }
}

// A scripted server's session up to the log-in under TLS; PBSZ answered with
// pbszReply and, when that is a 200, PROT with protReply. With clientCaFile
// a client certificate is demanded (see ScriptedPeer::StartControlTls).
void LoginUnderTls(ScriptedPeer& peer, const std::string& protReply, const std::string& pbszReply = "200 PBSZ=0\r\n",
                   const std::string& clientCaFile = {}) {
  const TlsCertificates& pki = TlsCertificates::Get();
  peer.Send("220 scripted\r\n");
  peer.Expect("AUTH TLS");
  peer.Send("234 go ahead\r\n");
  peer.StartControlTls(pki.ServerCert, pki.ServerKey, clientCaFile);
  peer.Expect("USER");
  peer.Send("331 password\r\n");
  peer.Expect("PASS");
  peer.Send("230 in\r\n");
  peer.Expect("PBSZ 0");
  peer.Send(pbszReply);
  if (pbszReply.rfind("200 ", 0) != 0) return;
  peer.Expect("PROT P");
  peer.Send(protReply);
}

// What real servers will not do, from a scripted server: refuse AUTH or PROT,
// or cut a data stream without close_notify.
TEST(FtpsScripted, RefusalsAndCutsEndTheRequestWithTheirCodes) {
  const TlsCertificates& pki = TlsCertificates::Get();
  const std::string bytes = PatternBytes(150000, 8);
  // A download whose data connection ends with close_notify or is cut, the
  // 226 before or after that end, or while the data still flows.
  enum class End { kCloseNotify, kCut };
  enum class Reply { kAfterTheEnd, kBeforeTheEnd, kMidData };
  // A download under TLS up to its data connection's handshake.
  const auto upToTheData = [](ScriptedPeer& peer) {
    LoginUnderTls(peer, "200 private\r\n");
    peer.Expect("TYPE I");
    peer.Send("200 binary\r\n");
    peer.Expect("PASV");
    peer.Send("227 Entering Passive Mode " + peer.ListenForData() + "\r\n");
    peer.Expect("RETR remote.bin");
    const int data = peer.AcceptData();
    peer.Send("150 here it comes\r\n");
    return std::pair<int, ssl_st*>(data, peer.AcceptDataTls(data));
  };
  auto download = [&](End end, Reply reply) {
    return [&, end, reply](ScriptedPeer& peer) {
      const auto [data, tls] = upToTheData(peer);
      if (!ScriptedPeer::TlsResumed(tls)) peer.Send("999 the data connection did not resume\r\n");
      const std::size_t half = reply == Reply::kMidData ? bytes.size() / 2 : bytes.size();
      peer.SendTlsData(tls, bytes.substr(0, half));
      if (reply != Reply::kAfterTheEnd) {
        peer.Send("226 sent\r\n");
        // The client has the reply before the rest of the stream.
        peer.Pause(200);
      }
      peer.SendTlsData(tls, bytes.substr(half));
      if (end == End::kCut) {
        peer.CutTlsData(tls, data);
      } else {
        peer.EndTlsData(tls, data);
      }
      if (reply == Reply::kAfterTheEnd) peer.Send("226 sent\r\n");
      if (end == End::kCloseNotify) {
        peer.Expect("QUIT");
        peer.Send("221 bye\r\n");
      }
    };
  };
  struct Case {
    const char* name;
    ScriptedPeer::Script script;
    uint16_t error;
    std::string errorMessage;
    std::vector<std::string> lines;  // what the server received, when it matters
  };
  const Case cases[] = {
      {"AUTH refused",
       [](ScriptedPeer& peer) {
         peer.Send("220 scripted\r\n");
         peer.Expect("AUTH TLS");
         peer.Send("502 AUTH not implemented\r\n");
         peer.ExpectClosed();
       },
       502,
       "AUTH TLS refused by the server: 502 AUTH not implemented",
       {"AUTH TLS"}},
      // Said alone, this would read as a wrong password.
      {"AUTH refused as if a log-in were missing",
       [](ScriptedPeer& peer) {
         peer.Send("220 scripted\r\n");
         peer.Expect("AUTH TLS");
         peer.Send("530 Please login with USER and PASS.\r\n");
         peer.ExpectClosed();
       },
       530,
       "AUTH TLS refused by the server: 530 Please login with USER and PASS.",
       {"AUTH TLS"}},
      {"AUTH answered with a success that is not 234",
       [](ScriptedPeer& peer) {
         peer.Send("220 scripted\r\n");
         peer.Expect("AUTH TLS");
         peer.Send("200 whatever you say\r\n");
         peer.ExpectClosed();
       },
       200,
       "AUTH TLS refused by the server: 200 whatever you say",
       {"AUTH TLS"}},
      {"PBSZ refused", [&](ScriptedPeer& peer) { LoginUnderTls(peer, "", "500 PBSZ not understood\r\n"); }, 500,
       "PBSZ 0 refused by the server: 500 PBSZ not understood", {}},
      {"PROT refused", [&](ScriptedPeer& peer) { LoginUnderTls(peer, "536 no protection here\r\n"); }, 536,
       "PROT P refused by the server: 536 no protection here", {}},
      // The server's refusal follows the failure it caused: the failure is
      // the result.
      {"a bad record on the data connection, then 426",
       [&](ScriptedPeer& peer) {
         const auto [data, tls] = upToTheData(peer);
         peer.SendTlsData(tls, bytes.substr(0, 5000));
         // An application-data record that no key made.
         peer.SendData(data, std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x'));
         peer.Pause(300);
         peer.Send("426 Failure reading network stream.\r\n");
         peer.CutTlsData(tls, data);
       },
       tlsErrProtocol, "500 Data connection closed. TLS failure: decryption failed or bad record mac", {}},
      {"data cut without close_notify, then 226", download(End::kCut, Reply::kAfterTheEnd), tlsErrTruncated,
       "500 Data connection closed. TLS stream cut without close_notify", {}},
      {"226, then the data cut without close_notify", download(End::kCut, Reply::kBeforeTheEnd), tlsErrTruncated,
       "500 Data connection closed. TLS stream cut without close_notify", {}},
      {"226 while the data flows, then the cut", download(End::kCut, Reply::kMidData), tlsErrTruncated,
       "500 Data connection closed. TLS stream cut without close_notify", {}},
      {"data ended with close_notify, then 226", download(End::kCloseNotify, Reply::kAfterTheEnd), 0, "", {}},
      {"226, then the data ended with close_notify", download(End::kCloseNotify, Reply::kBeforeTheEnd), 0, "", {}},
  };
  testing::TempDir local;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    TestFtpClient client;
    testing::PointAtScriptedServer(client, peer.Port(), local.File("got.bin"), true);
    client.SetBinary(true);
    client.TlsMode = ftpTlsExplicit;
    client.TlsCaFile = pki.CaFile;
    client.ReceiveAsync();
    ASSERT_TRUE(client.WaitDone()) << client.Transcript();
    EXPECT_EQ(client.doneCount, 1);
    EXPECT_EQ(client.doneError, c.error) << client.Transcript();
    EXPECT_EQ(client.GetErrorMessage(), c.errorMessage) << client.Transcript();
    if (c.error == 0) {
      EXPECT_TRUE(ReadFile(local.File("got.bin")) == bytes);
    }
    client.AbortAsync();
    EXPECT_EQ(peer.Finish(), "");
    if (!c.lines.empty()) {
      EXPECT_EQ(peer.Lines(), c.lines);
    }
  }
}

// A TLS server speaks on a data connection only after the client's hello:
// bytes in the clear, or an end, that come before the handshake are never
// the transfer's, whatever the 150 and the 226 say (an attacker on the path
// could otherwise prepend to a download or end it empty). Passive and active.
TEST(FtpsScripted, ADataConnectionThatSpeaksOrEndsBeforeItsHandshakeFails) {
  const std::string bytes = PatternBytes(40000, 9);
  const std::string injected = "INJECTED in the clear\r\n";
  struct Case {
    const char* name;
    bool clearText;    // the connection speaks first
    bool closeBefore;  // and ends before the 150; else the handshake follows
  };
  const Case cases[] = {
      {"clear text, then the end", true, true},
      {"the end alone", false, true},
      {"clear text, then a good TLS stream", true, false},
  };
  testing::TempDir local;
  for (const bool passive : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (passive ? ", passive" : ", active"));
      ScriptedPeer peer([&](ScriptedPeer& s) {
        LoginUnderTls(s, "200 private\r\n");
        s.Expect("TYPE I");
        s.Send("200 binary\r\n");
        int data = -1;
        if (passive) {
          s.Expect("PASV");
          s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
          s.Expect("RETR remote.bin");
          data = s.AcceptData();
        } else {
          const std::string port = s.Expect("PORT 127,0,0,1,");
          s.Send("200 port\r\n");
          s.Expect("RETR remote.bin");
          data = s.ConnectData(port);
        }
        if (c.clearText) s.SendData(data, injected);
        if (c.closeBefore) s.CloseData(data);
        // The client sees them before the reply.
        s.Pause(300);
        s.Send("150 here it comes\r\n");
        if (!c.closeBefore) {
          if (ssl_st* tls = s.TryAcceptDataTls(data)) {
            s.SendTlsData(tls, bytes);
            s.EndTlsData(tls, data);
          }
        }
        s.Send("226 sent\r\n");
      });
      TestFtpClient client;
      testing::PointAtScriptedServer(client, peer.Port(), local.File("got.bin"), passive);
      client.SetBinary(true);
      client.TlsMode = ftpTlsExplicit;
      client.TlsCaFile = TlsCertificates::Get().CaFile;
      // Step by step, so that the download's own result is the request's.
      for (void (TCustomFtpCli::*request)() : {&TCustomFtpCli::ConnectAsync, &TCustomFtpCli::TypeSetAsync}) {
        client.doneCount = 0;
        (client.*request)();
        ASSERT_TRUE(client.WaitDone()) << client.Transcript();
        ASSERT_EQ(client.doneError, 0) << client.Transcript();
      }
      client.doneCount = 0;
      client.GetAsync();
      ASSERT_TRUE(client.WaitDone()) << client.Transcript();
      EXPECT_EQ(client.doneCount, 1);
      EXPECT_EQ(client.doneError, tlsErrHandshakeFailed) << client.Transcript();
      EXPECT_EQ(client.GetErrorMessage().rfind("500 TLS handshake failed: ", 0), 0u) << client.GetErrorMessage();
      EXPECT_EQ(client.ByteCount(), 0) << client.Transcript();
      EXPECT_EQ(ReadFile(local.File("got.bin")).find("INJECTED"), std::string::npos);
      // The script's replies go to a control connection still open.
      EXPECT_EQ(peer.Finish(), "");
      client.AbortAsync();
    }
  }
}

}  // namespace
}  // namespace zavli

namespace zavli {
namespace {

// Through an FTP proxy the TLS peer is the proxy: the control connection and
// every data connection are checked against ProxyServer, never against the
// server named in USER nor the address of the 227, and the data connections
// resume the control connection's session. Both directions.
TEST(FtpsScripted, ThroughAnFtpProxyTheProxyIsTheTlsPeer) {
  const TlsCertificates& pki = TlsCertificates::Get();
  const std::string bytes = PatternBytes(70000, 17);
  testing::TempDir local;
  WriteFile(local.File("up.bin"), bytes);
  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    bool resumed = false;
    std::string stored;
    ScriptedPeer proxy([&](ScriptedPeer& s) {
      s.Send("220 proxy\r\n");
      s.Expect("AUTH TLS");
      s.Send("234 go ahead\r\n");
      s.StartControlTls(pki.ServerCert, pki.ServerKey);
      s.Expect("USER user@ftp.example.org");
      s.Send("331 password\r\n");
      s.Expect("PASS secret");
      s.Send("230 in\r\n");
      s.Expect("PBSZ 0");
      s.Send("200 PBSZ=0\r\n");
      s.Expect("PROT P");
      s.Send("200 private\r\n");
      s.Expect("TYPE I");
      s.Send("200 binary\r\n");
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData("192,0,2,1") + "\r\n");
      s.Expect(upload ? "STOR remote.bin" : "RETR remote.bin");
      const int data = s.AcceptData();
      const ScriptedPeer::TlsTransferSeen seen = s.TlsTransferAndQuit(data, "150 here", upload, bytes);
      resumed = seen.resumed;
      stored = seen.stored;
    });
    TestFtpClient client;
    testing::PointAtScriptedServer(client, proxy.Port(), local.File(upload ? "up.bin" : "down.bin"), true);
    client.SetConnectionType(ftpProxy);
    client.HostName = "ftp.example.org";
    client.Port = "ftp";
    client.ProxyServer = "127.0.0.1";
    client.SetProxyPort(std::to_string(proxy.Port()));
    client.SetBinary(true);
    client.TlsMode = ftpTlsExplicit;
    client.TlsCaFile = pki.CaFile;
    if (upload) {
      client.TransmitAsync();
    } else {
      client.ReceiveAsync();
    }
    ASSERT_TRUE(client.WaitDone()) << client.Transcript();
    EXPECT_EQ(client.doneError, 0) << client.Transcript();
    EXPECT_EQ(proxy.Finish(), "");
    EXPECT_TRUE(resumed);
    EXPECT_TRUE((upload ? stored : ReadFile(local.File("down.bin"))) == bytes);
  }
}

// A client certificate goes with every handshake that asks for it: the
// control connection's and a data connection's that resumes no session.
// Both directions.
TEST(FtpsScripted, TheClientCertificateGoesWithEveryConnectionThatAsksForIt) {
  const TlsCertificates& pki = TlsCertificates::Get();
  const std::string bytes = PatternBytes(90000, 21);
  testing::TempDir local;
  WriteFile(local.File("up.bin"), bytes);
  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    std::string controlName;
    ScriptedPeer::TlsTransferSeen seen;
    seen.resumed = true;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      LoginUnderTls(s, "200 private\r\n", "200 PBSZ=0\r\n", pki.CaFile);
      controlName = ScriptedPeer::ClientName(s.ControlTls());
      s.Expect("TYPE I");
      s.Send("200 binary\r\n");
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
      s.Expect(upload ? "STOR remote.bin" : "RETR remote.bin");
      const int data = s.AcceptData();
      seen = s.TlsTransferAndQuit(data, "150 here", upload, bytes, true);
    });
    TestFtpClient client;
    testing::PointAtScriptedServer(client, peer.Port(), local.File(upload ? "up.bin" : "down.bin"), true);
    client.SetBinary(true);
    client.TlsMode = ftpTlsExplicit;
    client.TlsCaFile = pki.CaFile;
    client.TlsClientCertFile = pki.ClientCert;
    client.TlsClientKeyFile = pki.ClientKey;
    if (upload) {
      client.TransmitAsync();
    } else {
      client.ReceiveAsync();
    }
    ASSERT_TRUE(client.WaitDone()) << client.Transcript();
    EXPECT_EQ(client.doneError, 0) << client.Transcript();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(controlName, "zavli client");
    EXPECT_EQ(seen.clientName, "zavli client");
    EXPECT_FALSE(seen.resumed);
    EXPECT_TRUE((upload ? seen.stored : ReadFile(local.File("down.bin"))) == bytes);
  }
}

// A server that refuses the missing client certificate under TLS 1.3 says
// so after the handshake and closes at once, before it has read the
// client's last flight: the reset that follows may meet the client's next
// send (USER) before the alert is read. The alert is the cause all the same.
TEST(FtpsScripted, AnAlertBeforeAResetIsTheCause) {
  const TlsCertificates& pki = TlsCertificates::Get();
  testing::TempDir local;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Send("220 scripted\r\n");
      s.Expect("AUTH TLS");
      s.Send("234 go ahead\r\n");
      s.StartControlTls(pki.ServerCert, pki.ServerKey, pki.CaFile);
    });
    TestFtpClient client;
    testing::PointAtScriptedServer(client, peer.Port(), local.File("got.bin"), true);
    client.TlsMode = ftpTlsExplicit;
    client.TlsCaFile = pki.CaFile;
    client.ReceiveAsync();
    ASSERT_TRUE(client.WaitDone()) << client.Transcript();
    EXPECT_EQ(client.doneError, tlsErrProtocol) << client.Transcript();
    EXPECT_EQ(client.GetErrorMessage(), "500 Control connection closed. TLS failure: tlsv13 alert certificate required");
    // The server's handshake failed, as it was meant to.
    EXPECT_EQ(peer.Finish(), "the control connection's TLS handshake failed\n");
  }
}

// A server that gives the go-ahead and then never shakes hands: the run's
// time-out names the handshake.
TEST(FtpsScripted, ASilentHandshakeTimesOutWithItsOwnText) {
  testing::ScriptedPeer peer([](testing::ScriptedPeer& s) {
    s.Send("220 scripted\r\n");
    s.Expect("AUTH TLS");
    s.Send("234 go ahead\r\n");
    s.Pause(2500);
  });
  testing::TestFtpClient client;
  testing::TempDir local;
  testing::PointAtScriptedServer(client, peer.Port(), local.File("got.bin"), true);
  client.TlsMode = ftpTlsExplicit;
  client.TlsCaFile = fixtures::TlsCertificates::Get().CaFile;
  client.InactivityTimeout = 1;
  client.ReceiveAsync();
  ASSERT_TRUE(client.WaitDone()) << client.Transcript();
  EXPECT_EQ(client.doneError, 426);
  EXPECT_EQ(client.GetLastResponse(), "426 Timeout waiting for the TLS handshake");
  EXPECT_FALSE(client.Shows("> USER"));
  peer.Finish();
}

}  // namespace
}  // namespace zavli

namespace zavli {
namespace {

// Over IPv6 (EPSV and EPRT unchanged, the certificate checked against ::1)
// and through SOCKS 5 (TLS inside the tunnel, checked against the FTP
// server, not the SOCKS server).
TEST(FtpsIPv6, TransfersOverIPv6DirectAndThroughSocks5) {
  if (!testing::IPv6LoopbackWorks()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  const TlsCertificates& pki = TlsCertificates::Get();
  fixtures::VsftpdServer vsftpd(true, VsftpdTls{VsftpdTls::Mode::kExplicit, false, pki.ServerCert, pki.ServerKey});
  if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
  fixtures::DantedServer socks("::1");
  testing::TempDir local;
  const std::string bytes = PatternBytes(300000, 13);
  WriteFile(local.File("v6.bin"), bytes);
  for (const bool viaSocks : {false, true}) {
    if (viaSocks && !socks.Unavailable().empty()) GTEST_SKIP() << socks.Unavailable();
    for (const bool passive : {true, false}) {
      if (viaSocks && !passive) continue;  // SOCKS forces passive mode
      SCOPED_TRACE(std::string(viaSocks ? "SOCKS 5 " : "direct ") + (passive ? "passive" : "active"));
      auto newClient = [&](const std::string& localFile) {
        auto client = std::make_unique<TestFtpClient>();
        client->HostName = "::1";
        client->Port = std::to_string(vsftpd.Port());
        client->UserName = "anonymous";
        client->PassWord = "guest@";
        client->HostDirName = "/upload";
        client->HostFileName = "v6.bin";
        client->SetLocalFileName(localFile);
        client->SetBinary(true);
        if (viaSocks) {
          client->SetConnectionType(ftpSocks5);
          client->SetSocksServer("::1");
          client->SetSocksPort(std::to_string(socks.Port()));
        }
        client->SetPassive(passive);
        client->TlsMode = ftpTlsExplicit;
        client->TlsCaFile = pki.CaFile;
        return client;
      };
      auto up = newClient(local.File("v6.bin"));
      up->TransmitAsync();
      ASSERT_TRUE(up->WaitDone(30000)) << up->Transcript();
      EXPECT_EQ(up->doneError, 0) << up->Transcript();
      EXPECT_TRUE(up->Shows(passive ? "> EPSV" : "> EPRT |2|::1|")) << up->Transcript();
      EXPECT_TRUE(ReadFile(vsftpd.UploadDir() + "/v6.bin") == bytes);
      ExpectResumedDataConnections(*up, "TLSv1.3", 1);
      auto down = newClient(local.File("v6.back"));
      down->ReceiveAsync();
      ASSERT_TRUE(down->WaitDone(30000)) << down->Transcript();
      EXPECT_EQ(down->doneError, 0) << down->Transcript();
      EXPECT_TRUE(ReadFile(local.File("v6.back")) == bytes);
      ExpectResumedDataConnections(*down, "TLSv1.3", 1);
    }
  }
}

}  // namespace
}  // namespace zavli
