// The tool through ZAVLI_FTP_PROXY: danted as SOCKS 5 (with and without a
// user and password), SOCKS 4 and 4A, a SOCKS relay that tells who looked
// the server's name up, and a scripted FTP proxy; gets and puts, plain and
// FTPS, byte for byte; the SOCKS password never shown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/danted_server.h"
#include "tests/fixtures/server_process.h"
#include "tests/fixtures/socks_relay.h"
#include "tests/fixtures/tls_certificates.h"
#include "tests/fixtures/vsftpd_server.h"
#include "tests/support/binary_copy.h"
#include "tests/support/byte_pattern.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using fixtures::TlsCertificates;
using fixtures::VsftpdServer;
using fixtures::VsftpdTls;
using testing::ChildEnvironment;
using testing::BytePattern;
using testing::ChildResult;
using testing::ReadFile;
using testing::ScriptedPeer;
using testing::WriteFile;

class ProxyRun : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  ProxyRun() : BinaryCopy(ZAVLI_FTP_BINARY) {}

  // Headless, close when done, logging, active mode asked for (a proxy
  // makes it passive), result file on.
  static std::vector<std::string> Args(const std::string& host, const std::string& op, const std::string& hostDir,
                                       const std::string& file, const std::string& user = "anonymous",
                                       const std::string& password = "guest@") {
    return {"proxy", host, user, password, hostDir, file, file, op, "1", "1", "0", "1", "0", "1"};
  }

  // A put of a fresh file and a get of it back through the proxy, each
  // byte for byte, with the dialogue of both.
  std::string RoundTrip(const VsftpdServer& vsftpd, const std::string& host, const ChildEnvironment& env,
                        const std::string& name) {
    const std::string bytes = BytePattern(700 * 1024 + 11, static_cast<unsigned>(name.size()));
    WriteFile(Work() + "/" + name, bytes);
    const ChildResult put = RunTool(Args(host, "put", "/upload", name), env, 30000);
    EXPECT_EQ(put.status, 0) << put.out << put.err;
    EXPECT_TRUE(ReadFile(vsftpd.UploadDir() + "/" + name) == bytes) << "stored file differs";
    std::filesystem::remove(Work() + "/" + name);
    const ChildResult get = RunTool(Args(host, "get", "/upload", name), env, 30000);
    EXPECT_EQ(get.status, 0) << get.out << get.err;
    EXPECT_EQ(ReadFile(ResultFile()), "0");
    EXPECT_TRUE(ReadFile(Work() + "/" + name) == bytes) << "downloaded file differs";
    std::filesystem::remove(Work() + "/" + name);
    return put.out + get.out;
  }

  static std::string Socks(const std::string& scheme, int port, const std::string& user = {}) {
    return scheme + "://" + user + "localhost:" + std::to_string(port);
  }
};

// danted on 127.0.0.1, named "localhost" (which is also ::1, where it does
// not listen): the SOCKS server's own name is looked up and its addresses
// tried. danted speaks SOCKS 4A by address only, so 4A asks for 127.0.0.1.
TEST_F(ProxyRun, GetsAndPutsThroughDantedBySocks5And4And4A) {
  fixtures::DantedServer danted;
  if (!danted.Unavailable().empty()) GTEST_SKIP() << danted.Unavailable();
  VsftpdServer vsftpd;
  if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
  const std::string byName = "localhost:" + std::to_string(vsftpd.Port());
  const std::string byAddress = "127.0.0.1:" + std::to_string(vsftpd.Port());
  const struct {
    const char* scheme;
    std::string host;
  } cases[] = {{"socks5", byName}, {"socks4", byName}, {"socks4a", byAddress}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    const std::string dialogue = RoundTrip(vsftpd, c.host, {{"ZAVLI_FTP_PROXY", Socks(c.scheme, danted.Port())}},
                                           std::string(c.scheme) + ".bin");
    EXPECT_EQ(dialogue.find("> PORT"), std::string::npos) << "passive through a proxy";
  }
}

TEST_F(ProxyRun, FtpsThroughDantedIsCheckedAgainstTheServer) {
  const TlsCertificates& pki = TlsCertificates::Get();
  fixtures::DantedServer danted;
  if (!danted.Unavailable().empty()) GTEST_SKIP() << danted.Unavailable();
  VsftpdServer vsftpd(false, VsftpdTls{VsftpdTls::Mode::kExplicit, false, pki.ServerCert, pki.ServerKey});
  if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
  const ChildEnvironment env = {{"ZAVLI_FTP_PROXY", Socks("socks5", danted.Port())},
                                {"ZAVLI_FTP_TLS", "explicit"},
                                {"ZAVLI_FTP_CA_FILE", pki.CaFile}};
  const std::string dialogue = RoundTrip(vsftpd, "localhost:" + std::to_string(vsftpd.Port()), env, "tls.bin");
  EXPECT_NE(dialogue.find("session resumed"), std::string::npos) << dialogue;
}

TEST_F(ProxyRun, Socks5WithAUserAndPasswordNeverShowsThePassword) {
  // An account of this process's own, which the fixture adds and removes.
  const std::string user = "zavlipx" + std::to_string(::getpid());
  const std::string password = "Zq9-Px-secret";
  fixtures::DantedServer danted("127.0.0.1", user, password);
  if (!danted.Unavailable().empty()) GTEST_SKIP() << danted.Unavailable();
  VsftpdServer vsftpd;
  if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
  const std::string host = "127.0.0.1:" + std::to_string(vsftpd.Port());
  // Percent-escaped: "-" as %2D.
  const std::string escaped = "Zq9%2DPx%2Dsecret";
  RoundTrip(vsftpd, host, {{"ZAVLI_FTP_PROXY", Socks("socks5", danted.Port(), user + ":" + escaped + "@")}},
            "auth.bin");

  const ChildResult refused = RunTool(Args(host, "get", "/", "none.bin"),
                                      {{"ZAVLI_FTP_PROXY", Socks("socks5", danted.Port(), user + ":wrong-one@")}});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_EQ(ReadFile(ResultFile()), "20004");
  EXPECT_NE(refused.err.find("failed: 20004 The SOCKS server refused the user name or password (SOCKS error "
                             "#20004)\n"),
            std::string::npos)
      << refused.err;
  const std::string log = ReadFile(Work() + "/zavli_ftp.log");
  for (const std::string& text : {refused.out, refused.err, log}) {
    EXPECT_EQ(text.find("wrong-one"), std::string::npos) << text;
    EXPECT_EQ(text.find("Zq9"), std::string::npos) << text;
  }
}

// Whatever repeats the SOCKS password, a server's reply say, shows it
// masked, as it shows the log-in's password.
TEST_F(ProxyRun, TheSocksPasswordIsMaskedWhereverItWouldShow) {
  const std::string password = "Zq9SocksPW";
  fixtures::SocksRelay relay("127.0.0.1", "ops", password);
  if (!relay.Unavailable().empty()) GTEST_SKIP() << relay.Unavailable();
  ScriptedPeer server([&](ScriptedPeer& s) {
    s.Send("220 scripted\r\n");
    s.Expect("USER user");
    s.Send("530 Login incorrect for zq9sockspw\r\n");
  });
  const ChildResult result =
      RunTool(Args("127.0.0.1:" + std::to_string(server.Port()), "get", "/", "f.bin", "user", "secret"),
              {{"ZAVLI_FTP_PROXY", Socks("socks5", relay.Port(), "ops:" + password + "@")}});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(ReadFile(ResultFile()), "530");
  const std::string log = ReadFile(Work() + "/zavli_ftp.log");
  EXPECT_NE(log.find("< 530 Login incorrect for ********"), std::string::npos) << log;
  for (const std::string& text : {result.out, result.err, log}) {
    EXPECT_EQ(text.find("zq9sockspw"), std::string::npos) << text;
    EXPECT_NE(text.find("Login incorrect for ********"), std::string::npos) << text;
  }
}

// Through SOCKS 5 and 4A the SOCKS server is asked for the server's name,
// on the control and every data connection (which EPSV asks for, since the
// server's address is the SOCKS server's to know); SOCKS 4 asks for the
// address the tool looked up.
TEST_F(ProxyRun, TheServersNameGoesToSocks5And4AAndItsAddressToSocks4) {
  fixtures::SocksRelay relay;
  if (!relay.Unavailable().empty()) GTEST_SKIP() << relay.Unavailable();
  VsftpdServer vsftpd;
  if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
  const std::string port = std::to_string(vsftpd.Port());
  const struct {
    const char* scheme;
    const char* user;
    std::string control;  // the relay's note of the control connection
    const char* passive;  // the command that asked for the data connection
  } cases[] = {
      {"socks5", "", "5 name localhost " + port + " user=", "> EPSV"},
      {"socks4a", "ops@", "4a name localhost " + port + " user=ops", "> EPSV"},
      {"socks4", "ops@", "4 address 127.0.0.1 " + port + " user=ops", "> PASV"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    const std::string dialogue = RoundTrip(vsftpd, "localhost:" + port,
                                           {{"ZAVLI_FTP_PROXY", Socks(c.scheme, relay.Port(), c.user)}},
                                           std::string(c.scheme) + "-relay.bin");
    EXPECT_NE(dialogue.find(c.passive), std::string::npos) << dialogue;
    const std::vector<std::string> requests = relay.Requests();
    // Two runs of a control and a data connection each.
    ASSERT_EQ(requests.size(), seen + 4);
    EXPECT_EQ(requests[seen], c.control);
    EXPECT_EQ(requests[seen + 2], c.control);
    for (const std::size_t data : {seen + 1, seen + 3}) {
      const std::string kind = c.control.substr(0, c.control.rfind(port));
      EXPECT_EQ(requests[data].rfind(kind, 0), 0u) << requests[data];
    }
    seen = requests.size();
  }
}

// The proxy variables of other programs are not read: they often name an
// HTTP proxy, which cannot carry FTP.
TEST_F(ProxyRun, AllProxyAndFtpProxyAreNotRead) {
  const std::string bytes = BytePattern(30000, 9);
  ScriptedPeer server([&](ScriptedPeer& s) {
    s.Send("220 scripted\r\n");
    s.Expect("USER user");
    s.Send("331 password\r\n");
    s.Expect("PASS secret");
    s.Send("230 in\r\n");
    s.Expect("CWD /pub");
    s.Send("250 ok\r\n");
    s.Expect("TYPE I");
    s.Send("200 binary\r\n");
    // Active, as parameter 13 asks: no proxy made it passive.
    const std::string port = s.Expect("PORT");
    s.Send("200 ok\r\n");
    s.Expect("RETR f.bin");
    s.DeliverAndQuit(s.ConnectData(port), "150 here", bytes);
  });
  const std::string dead = "socks5://127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
  const ChildResult result =
      RunTool(Args("127.0.0.1:" + std::to_string(server.Port()), "get", "/pub", "f.bin", "user", "secret"),
              {{"ALL_PROXY", dead}, {"all_proxy", dead}, {"ftp_proxy", "http://127.0.0.1:9"}});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(server.Finish(), "");
  EXPECT_TRUE(ReadFile(Work() + "/f.bin") == bytes);
}

// A scripted FTP proxy: the log-in names the server (its port too), the data
// connection goes to the proxy, passive whatever parameter 13 says; FTPS
// with the proxy as the TLS peer.
TEST_F(ProxyRun, GetsAndPutsThroughAnFtpProxyPlainAndFtps) {
  const TlsCertificates& pki = TlsCertificates::Get();
  const std::string bytes = BytePattern(200 * 1024 + 3, 5);
  for (const bool tls : {false, true}) {
    for (const bool upload : {false, true}) {
      SCOPED_TRACE(std::string(tls ? "FTPS " : "plain ") + (upload ? "put" : "get"));
      std::string stored;
      ScriptedPeer proxy([&](ScriptedPeer& s) {
        s.Send("220 proxy\r\n");
        if (tls) {
          s.Expect("AUTH TLS");
          s.Send("234 go ahead\r\n");
          s.StartControlTls(pki.ServerCert, pki.ServerKey);
        }
        s.Expect("USER alice@ftp.partner.example:2121");
        s.Send("331 password\r\n");
        s.Expect("PASS secret");
        s.Send("230 in\r\n");
        if (tls) {
          s.Expect("PBSZ 0");
          s.Send("200 PBSZ=0\r\n");
          s.Expect("PROT P");
          s.Send("200 private\r\n");
        }
        s.Expect("CWD /pub");
        s.Send("250 ok\r\n");
        s.Expect("TYPE I");
        s.Send("200 binary\r\n");
        s.Expect("PASV");
        s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
        const int data = s.AcceptData();
        s.Expect(upload ? "STOR f.bin" : "RETR f.bin");
        if (tls) {
          stored = s.TlsTransferAndQuit(data, "150 here", upload, bytes).stored;
        } else if (upload) {
          stored = s.ReceiveAndQuit(data, "150 here");
        } else {
          s.DeliverAndQuit(data, "150 here", bytes);
        }
      });
      ChildEnvironment env = {{"ZAVLI_FTP_PROXY", "ftp://127.0.0.1:" + std::to_string(proxy.Port())}};
      if (tls) env.insert(env.end(), {{"ZAVLI_FTP_TLS", "explicit"}, {"ZAVLI_FTP_CA_FILE", pki.CaFile}});
      if (upload) WriteFile(Work() + "/f.bin", bytes);
      const ChildResult result =
          RunTool(Args("ftp.partner.example:2121", upload ? "put" : "get", "/pub", "f.bin", "alice", "secret"), env);
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(proxy.Finish(), "");
      EXPECT_TRUE((upload ? stored : ReadFile(Work() + "/f.bin")) == bytes);
      std::filesystem::remove(Work() + "/f.bin");
    }
  }
}

}  // namespace
}  // namespace zavli
