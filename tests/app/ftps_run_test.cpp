// The tool over FTPS: ZAVLI_FTP_TLS and ZAVLI_FTP_CA_FILE refused like bad
// parameters, gets and puts over explicit and implicit TLS against vsftpd,
// implicit TLS on port 990 when parameter 2 names no port, and a refused
// certificate ending the run before the user name is sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "tests/fixtures/server_process.h"
#include "tests/fixtures/tls_certificates.h"
#include "tests/fixtures/vsftpd_server.h"
#include "tests/support/binary_copy.h"

namespace zavli {
namespace {

using fixtures::TlsCertificates;
using fixtures::VsftpdTls;
using testing::ChildResult;
using testing::ReadFile;
using testing::WriteFile;

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 29 + i / 4099) & 0xFF);
  return bytes;
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class FtpsRun : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  FtpsRun() : BinaryCopy(ZAVLI_FTP_BINARY) {}
  // Headless, close when done, passive unless asked, result file on.
  static std::vector<std::string> Args(const std::string& host, const std::string& op, const std::string& hostDir,
                                       const std::string& file, bool passive = true) {
    return {"ftps", host, "anonymous", "guest@", hostDir, file, file, op, "1", "0", "0", "1", passive ? "1" : "0", "1"};
  }
};

TEST_F(FtpsRun, BadSettingsAreRefusedBeforeAnythingIsTouched) {
  WriteFile(ResultFile(), "0");
  WriteFile(dir.File("garbage.pem"), "no certificate here\n");
  // A FIFO would hold the run at its open, before any time-out applies.
  const std::string fifo = dir.File("ca.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string refused = "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
  const struct {
    const char* name;
    std::string value;
    std::string line;
  } cases[] = {
      {"ZAVLI_FTP_TLS", "on", "zavli_ftp: ZAVLI_FTP_TLS must be explicit, implicit or off, not \"on\"\n"},
      {"ZAVLI_FTP_TLS", "", "zavli_ftp: ZAVLI_FTP_TLS must be explicit, implicit or off, not \"\"\n"},
      {"ZAVLI_FTP_CA_FILE", "", "zavli_ftp: ZAVLI_FTP_CA_FILE must name a PEM file of CA certificates\n"},
      {"ZAVLI_FTP_CA_FILE", "/nonexistent/ca.pem", "zavli_ftp: ZAVLI_FTP_CA_FILE cannot use the CA file "},
      {"ZAVLI_FTP_CA_FILE", fifo, "zavli_ftp: ZAVLI_FTP_CA_FILE must name a regular file, not \"" + fifo + "\"\n"},
      {"ZAVLI_FTP_CA_FILE", "/dev/zero", "zavli_ftp: ZAVLI_FTP_CA_FILE must name a regular file, not \"/dev/zero\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const ChildResult result = RunTool(Args(refused, "get", "/", "f.bin"), {{c.name, c.value}});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(c.line, 0), 0u) << result.err;
    EXPECT_EQ(CountOf(result.err, "\n"), 1) << result.err;
    EXPECT_EQ(ReadFile(ResultFile()), "0") << "the result file was touched";
    EXPECT_EQ(Entries(Work()), std::set<std::string>{}) << "no log, no local file";
  }
}

TEST_F(FtpsRun, PutsAndGetsByteForByteOverExplicitAndImplicitTls) {
  const TlsCertificates& pki = TlsCertificates::Get();
  for (const auto mode : {VsftpdTls::Mode::kExplicit, VsftpdTls::Mode::kImplicit}) {
    const bool implicit = mode == VsftpdTls::Mode::kImplicit;
    SCOPED_TRACE(implicit ? "implicit" : "explicit");
    fixtures::VsftpdServer vsftpd(false, VsftpdTls{mode, false, pki.ServerCert, pki.ServerKey});
    if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
    const testing::ChildEnvironment env = {{"ZAVLI_FTP_TLS", implicit ? "implicit" : "explicit"},
                                           {"ZAVLI_FTP_CA_FILE", pki.CaFile}};
    const std::string host = "127.0.0.1:" + std::to_string(vsftpd.Port());
    for (const bool passive : {true, false}) {
      SCOPED_TRACE(passive ? "passive" : "active");
      const std::string name = std::string(passive ? "p" : "a") + (implicit ? "i" : "e") + ".bin";
      const std::string bytes = Pattern(2 * 1024 * 1024 + 333);
      WriteFile(Work() + "/" + name, bytes);
      ChildResult put = RunTool(Args(host, "put", "/upload", name, passive), env, 30000);
      EXPECT_EQ(put.status, 0) << put.out << put.err;
      EXPECT_EQ(ReadFile(ResultFile()), "0");
      EXPECT_TRUE(ReadFile(vsftpd.UploadDir() + "/" + name) == bytes);
      EXPECT_NE(put.out.find("! TLSv1.3, TLS_AES_256_GCM_SHA384, new session"), std::string::npos) << put.out;
      EXPECT_NE(put.out.find("! TLSv1.3, TLS_AES_256_GCM_SHA384, session resumed"), std::string::npos) << put.out;
      std::filesystem::remove(Work() + "/" + name);

      ChildResult get = RunTool(Args(host, "get", "/upload", name, passive), env, 30000);
      EXPECT_EQ(get.status, 0) << get.out << get.err;
      EXPECT_EQ(ReadFile(ResultFile()), "0");
      EXPECT_TRUE(ReadFile(Work() + "/" + name) == bytes);
      EXPECT_EQ(CountOf(get.out, "session resumed"), 1) << get.out;
      EXPECT_EQ(get.out.find("AUTH TLS") != std::string::npos, !implicit) << get.out;
    }
  }
}

TEST_F(FtpsRun, ARefusedCertificateEndsTheRunBeforeTheUserName) {
  const TlsCertificates& pki = TlsCertificates::Get();
  fixtures::VsftpdServer vsftpd(false, VsftpdTls{VsftpdTls::Mode::kExplicit, false, pki.ExpiredCert, pki.ServerKey});
  if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
  vsftpd.PutFile("remote.bin", "x");
  const ChildResult result = RunTool(Args("127.0.0.1:" + std::to_string(vsftpd.Port()), "get", "/", "remote.bin"),
                                     {{"ZAVLI_FTP_TLS", "explicit"}, {"ZAVLI_FTP_CA_FILE", pki.CaFile}});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(ReadFile(ResultFile()), "20102");
  EXPECT_NE(result.out.find("LastResponse was : \"500 Certificate refused: certificate has expired\""),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Error = 20102 (500 Certificate refused: certificate has expired)"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("> USER"), std::string::npos) << result.out;
  EXPECT_EQ(vsftpd.ProtocolLog().find("\"USER"), std::string::npos) << vsftpd.ProtocolLog();
  EXPECT_EQ(Entries(Work()), std::set<std::string>{}) << "the hidden file of the download is gone";
}

// Parameter 2 without a port: implicit TLS goes to 990 (a loopback address of
// its own, so that nothing else of the machine is in the way) and starts
// with the ClientHello at once.
TEST_F(FtpsRun, ImplicitTlsWithoutAPortGoesToPort990) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(990);
  inet_pton(AF_INET, "127.0.0.99", &address.sin_addr);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0) {
    ::close(listener);
    GTEST_SKIP() << "cannot listen on 127.0.0.99:990 here";
  }
  int firstByte = -1;
  std::thread server([&] {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return;
    const int fd = ::accept(listener, nullptr, nullptr);
    p = {fd, POLLIN, 0};
    unsigned char byte = 0;
    if (::poll(&p, 1, 10000) == 1 && ::recv(fd, &byte, 1, 0) == 1) firstByte = byte;
    // The rest of the ClientHello is read before the close, which the
    // client then meets as an end of stream rather than a reset.
    char rest[4096];
    while (::poll(&p, 1, 300) == 1 && ::recv(fd, rest, sizeof rest, 0) > 0) {
    }
    ::close(fd);
  });
  const ChildResult result = RunTool(Args("127.0.0.99", "get", "/", "remote.bin"), {{"ZAVLI_FTP_TLS", "implicit"}});
  server.join();
  ::close(listener);
  EXPECT_EQ(firstByte, 0x16) << "a TLS handshake record";
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(ReadFile(ResultFile()), "20101");
  EXPECT_NE(result.out.find("Error = 20101 (500 TLS handshake failed: "), std::string::npos) << result.out;
}

}  // namespace
}  // namespace zavli
