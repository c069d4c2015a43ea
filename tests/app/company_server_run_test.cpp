// The tool against FTPS servers run under company rules, vsftpd each: one
// that demands a client certificate, a self-signed one trusted by its own
// certificate, one reached by its pinned key; and every bad setting of theirs
// refused before anything is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/fixtures/server_process.h"
#include "tests/fixtures/tls_certificates.h"
#include "tests/fixtures/vsftpd_server.h"
#include "tests/support/binary_copy.h"
#include "tests/support/byte_pattern.h"

namespace zavli {
namespace {

using fixtures::TlsCertificates;
using fixtures::VsftpdServer;
using fixtures::VsftpdTls;
using testing::ChildEnvironment;
using testing::BytePattern;
using testing::ChildResult;
using testing::EntriesOf;
using testing::ReadFile;
using testing::WriteFile;

ChildEnvironment With(ChildEnvironment env, const ChildEnvironment& more) {
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

class CompanyServerRun : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  CompanyServerRun() : BinaryCopy(ZAVLI_FTP_BINARY) {}
  // Headless, close when done, passive, result file on.
  static std::vector<std::string> Args(const std::string& host, const std::string& op, const std::string& hostDir,
                                       const std::string& file) {
    return {"company", host, "anonymous", "guest@", hostDir, file, file, op, "1", "0", "0", "1", "1", "1"};
  }
  static std::string HostOf(const VsftpdServer& server, const std::string& name = "127.0.0.1") {
    return name + ":" + std::to_string(server.Port());
  }
  // A get of remote.bin, which the server holds, and its outcome.
  ChildResult Get(const VsftpdServer& server, const ChildEnvironment& env, const std::string& name = "127.0.0.1") {
    std::filesystem::remove(Work() + "/remote.bin");
    return RunTool(Args(HostOf(server, name), "get", "/", "remote.bin"), env, 30000);
  }
  void ExpectFailure(const ChildResult& result, const std::string& code, const std::string& text) {
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(ReadFile(ResultFile()), code);
    EXPECT_NE(result.out.find("Error = " + code + " (500 " + text + ")"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(" failed: " + code + " " + text + "\n"), std::string::npos) << result.err;
    EXPECT_EQ(EntriesOf(Work()), std::set<std::string>{}) << "the hidden file of the download is gone";
  }

  const TlsCertificates& pki = TlsCertificates::Get();
  const ChildEnvironment explicitTls = {{"ZAVLI_FTP_TLS", "explicit"}, {"ZAVLI_FTP_CA_FILE", pki.CaFile}};
  const std::string bytes = BytePattern(300 * 1024 + 7, 1);
};

TEST_F(CompanyServerRun, AServerThatDemandsAClientCertificateTakesOursAndRefusesTheRest) {
  VsftpdServer vsftpd(false, VsftpdTls{VsftpdTls::Mode::kExplicit, false, pki.ServerCert, pki.ServerKey, pki.CaFile});
  if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
  const ChildEnvironment ours =
      With(explicitTls, {{"ZAVLI_FTP_CLIENT_CERT", pki.ClientCert}, {"ZAVLI_FTP_CLIENT_KEY", pki.ClientKey}});

  WriteFile(Work() + "/up.bin", bytes);
  const ChildResult put = RunTool(Args(HostOf(vsftpd), "put", "/upload", "up.bin"), ours, 30000);
  EXPECT_EQ(put.status, 0) << put.out << put.err;
  EXPECT_TRUE(ReadFile(vsftpd.UploadDir() + "/up.bin") == bytes);
  EXPECT_NE(put.out.find("session resumed"), std::string::npos) << put.out;
  std::filesystem::remove(Work() + "/up.bin");

  vsftpd.PutFile("remote.bin", bytes);
  // The key in the certificate's own file.
  const ChildResult get = Get(vsftpd, With(explicitTls, {{"ZAVLI_FTP_CLIENT_CERT", pki.ClientCertAndKey}}));
  EXPECT_EQ(get.status, 0) << get.out << get.err;
  EXPECT_EQ(ReadFile(ResultFile()), "0");
  EXPECT_TRUE(ReadFile(Work() + "/remote.bin") == bytes);

  // TLS 1.3 tells the refusal after the handshake, in an alert: the run
  // ends with the TLS word of its own, not with 500.
  ExpectFailure(Get(vsftpd, explicitTls), "20104",
                "Control connection closed. TLS failure: tlsv13 alert certificate required");
  ExpectFailure(Get(vsftpd, With(explicitTls, {{"ZAVLI_FTP_CLIENT_CERT", pki.UntrustedClientCert},
                                               {"ZAVLI_FTP_CLIENT_KEY", pki.ClientKey}})),
                "20104", "Control connection closed. TLS failure: tlsv1 alert unknown ca");

  // TLS 1.2 tells it within the handshake.
  VsftpdServer tls12(false, VsftpdTls{VsftpdTls::Mode::kExplicit, true, pki.ServerCert, pki.ServerKey, pki.CaFile});
  if (!tls12.Unavailable().empty()) GTEST_SKIP() << tls12.Unavailable();
  tls12.PutFile("remote.bin", bytes);
  ExpectFailure(Get(tls12, explicitTls), "20101", "TLS handshake failed: sslv3 alert handshake failure");
  EXPECT_EQ(Get(tls12, ours).status, 0);
}

TEST_F(CompanyServerRun, AServersOwnCertificateIsTrustedWithItsNamesChecked) {
  const struct {
    const char* what;
    std::string cert;  // the server's, and the CA file
    const char* host;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"self-signed", pki.SelfSignedCert, "127.0.0.1", ""},
      {"issued by a CA the file does not hold", pki.ServerCert, "localhost", ""},
      {"another host's name", pki.OtherHostCert, "localhost", "Certificate refused: hostname mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VsftpdServer vsftpd(false, VsftpdTls{VsftpdTls::Mode::kExplicit, false, c.cert, pki.ServerKey});
    if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
    vsftpd.PutFile("remote.bin", bytes);
    const ChildResult result = Get(vsftpd, {{"ZAVLI_FTP_TLS", "explicit"}, {"ZAVLI_FTP_CA_FILE", c.cert}}, c.host);
    if (c.refusal.empty()) {
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_TRUE(ReadFile(Work() + "/remote.bin") == bytes);
      continue;
    }
    ExpectFailure(result, "20102", c.refusal);
    EXPECT_EQ(result.out.find("> USER"), std::string::npos) << result.out;
  }
}

TEST_F(CompanyServerRun, APinnedKeyAdmitsItsServerAloneOnEveryConnection) {
  VsftpdServer vsftpd(false, VsftpdTls{VsftpdTls::Mode::kExplicit, false, pki.ServerCert, pki.ServerKey});
  if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
  vsftpd.PutFile("remote.bin", bytes);
  const std::string right = TlsCertificates::PinOf(pki.ServerKey);
  const std::string wrong = TlsCertificates::PinOf(pki.ClientKey);

  for (const std::string& pins : {right, wrong + ";" + right}) {
    SCOPED_TRACE(pins);
    const ChildResult get = Get(vsftpd, With(explicitTls, {{"ZAVLI_FTP_PINNED_KEY", pins}}));
    EXPECT_EQ(get.status, 0) << get.out << get.err;
    EXPECT_TRUE(ReadFile(Work() + "/remote.bin") == bytes);
    // The data connection, a resumed session, was checked as well.
    EXPECT_NE(get.out.find("session resumed"), std::string::npos) << get.out;
  }
  const std::size_t logBefore = vsftpd.ProtocolLog().size();
  const ChildResult refused = Get(vsftpd, With(explicitTls, {{"ZAVLI_FTP_PINNED_KEY", wrong}}));
  ExpectFailure(refused, "20102", "Certificate refused: public key not pinned");
  EXPECT_EQ(refused.out.find("> USER"), std::string::npos) << refused.out;
  const std::string log = vsftpd.ProtocolLog().substr(logBefore);
  EXPECT_EQ(log.find("\"USER"), std::string::npos) << log;
}

TEST_F(CompanyServerRun, EveryBadSettingIsRefusedBeforeAnythingIsTouched) {
  WriteFile(ResultFile(), "0");
  // A key that its group may read.
  const std::string shared = dir.File("shared.key");
  std::filesystem::copy_file(pki.ClientKey, shared);
  ::chmod(shared.c_str(), 0640);
  const std::string refused = "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
  const ChildEnvironment tls = {{"ZAVLI_FTP_TLS", "explicit"}};
  const std::string pinForm = "is not sha256// followed by the base64 of a SHA-256 digest";
  const struct {
    ChildEnvironment env;
    std::string line;  // the start of the one line on standard error
  } cases[] = {
      {With(tls, {{"ZAVLI_FTP_CLIENT_CERT", ""}}), "zavli_ftp: ZAVLI_FTP_CLIENT_CERT must name a PEM file"},
      {With(tls, {{"ZAVLI_FTP_CLIENT_CERT", "/nonexistent/c.pem"}, {"ZAVLI_FTP_CLIENT_KEY", pki.ClientKey}}),
       "zavli_ftp: ZAVLI_FTP_CLIENT_CERT cannot read the client certificate /nonexistent/c.pem: No such file"},
      {With(tls, {{"ZAVLI_FTP_CLIENT_KEY", pki.ClientKey}}),
       "zavli_ftp: ZAVLI_FTP_CLIENT_KEY needs ZAVLI_FTP_CLIENT_CERT"},
      {With(tls, {{"ZAVLI_FTP_CLIENT_CERT", pki.ClientCert}, {"ZAVLI_FTP_CLIENT_KEY", shared}}),
       "zavli_ftp: ZAVLI_FTP_CLIENT_KEY " + shared +
           " is readable or writable by group or others (mode 0640); make it private with chmod 600"},
      {With(tls, {{"ZAVLI_FTP_CLIENT_CERT", pki.ClientCert}, {"ZAVLI_FTP_CLIENT_KEY", pki.EncryptedClientKey}}),
       "zavli_ftp: ZAVLI_FTP_CLIENT_KEY the client key " + pki.EncryptedClientKey + " is encrypted"},
      {With(tls, {{"ZAVLI_FTP_CLIENT_CERT", pki.ClientCert}, {"ZAVLI_FTP_CLIENT_KEY", pki.ServerKey}}),
       "zavli_ftp: ZAVLI_FTP_CLIENT_KEY the client key " + pki.ServerKey + " does not belong"},
      {{{"ZAVLI_FTP_CLIENT_CERT", pki.ClientCertAndKey}},
       "zavli_ftp: ZAVLI_FTP_CLIENT_CERT needs ZAVLI_FTP_TLS=explicit or implicit"},
      {With(tls, {{"ZAVLI_FTP_PINNED_KEY", "sha256//Zq9SecretPW"}}),
       "zavli_ftp: ZAVLI_FTP_PINNED_KEY value 1 " + pinForm},
      {With(tls, {{"ZAVLI_FTP_PINNED_KEY", TlsCertificates::PinOf(pki.ServerKey) + ";"}}),
       "zavli_ftp: ZAVLI_FTP_PINNED_KEY value 2 " + pinForm},
      {{{"ZAVLI_FTP_PINNED_KEY", TlsCertificates::PinOf(pki.ServerKey)}},
       "zavli_ftp: ZAVLI_FTP_PINNED_KEY needs ZAVLI_FTP_TLS=explicit or implicit"},
      {{{"ZAVLI_FTP_PROXY", "http://u:Zq9SecretPW@proxy:3128"}}, "zavli_ftp: ZAVLI_FTP_PROXY has an unknown scheme"},
      {{{"ZAVLI_FTP_PROXY", "socks5://u:Zq9SecretPW@"}}, "zavli_ftp: ZAVLI_FTP_PROXY names no host"},
      {{{"ZAVLI_FTP_PROXY", "socks5://u:Zq9SecretPW@proxy:65536"}},
       "zavli_ftp: ZAVLI_FTP_PROXY has a port that is not a decimal from 1 to 65535"},
      {{{"ZAVLI_FTP_PROXY", "socks5://u:Zq9SecretPW%g@proxy"}}, "zavli_ftp: ZAVLI_FTP_PROXY has a bad %-escape"},
      {{{"ZAVLI_FTP_PROXY", "socks4://u:Zq9SecretPW@proxy"}}, "zavli_ftp: ZAVLI_FTP_PROXY takes no password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ChildResult result = RunTool(Args(refused, "get", "/", "f.bin"), c.env);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(c.line, 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
    EXPECT_EQ(result.err.find("Zq9SecretPW"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile(ResultFile()), "0") << "the result file was touched";
    EXPECT_EQ(EntriesOf(Work()), std::set<std::string>{}) << "no log, no local file";
  }
}

}  // namespace
}  // namespace zavli
