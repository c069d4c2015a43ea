#include "app/run_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/fixtures/tls_certificates.h"
#include "tests/support/temp_dir.h"

namespace zavli {
namespace {

struct Case {
  const char* what;
  std::map<std::string, std::string> variables;
  bool accepted;
  int timeout;                // when accepted
  const char* refusalPrefix;  // when refused
  const char* password = nullptr;  // when accepted: ZAVLI_FTP_PASSWORD as read, nullptr for unset
  const char* resultFile = nullptr;  // when accepted: ZAVLI_FTP_RESULT_FILE as read, nullptr for unset
  bool quiet = false;                // when accepted
  TFtpActivePeer activePeer = ftpActivePeerServer;  // when accepted
};

// The variables of a table as the environment.
bool ReadFrom(const std::map<std::string, std::string>& variables, TRunEnvironment& settings, std::string& refusal) {
  return ReadRunEnvironment(
      [&](const char* name) -> const char* {
        auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
      },
      settings, refusal);
}

class RunEnvironmentTest : public ::testing::TestWithParam<Case> {};

TEST_P(RunEnvironmentTest, ReadsOrRefuses) {
  const Case& c = GetParam();
  TRunEnvironment settings;
  std::string refusal;
  const bool accepted = ReadFrom(c.variables, settings, refusal);
  ASSERT_EQ(accepted, c.accepted) << refusal;
  if (accepted) {
    EXPECT_EQ(settings.TimeoutSeconds, c.timeout);
    EXPECT_EQ(settings.Password.has_value(), c.password != nullptr);
    if (c.password != nullptr && settings.Password) {
      EXPECT_EQ(*settings.Password, c.password);
    }
    EXPECT_EQ(settings.ResultFile.has_value(), c.resultFile != nullptr);
    if (c.resultFile != nullptr && settings.ResultFile) {
      EXPECT_EQ(*settings.ResultFile, c.resultFile);
    }
    EXPECT_EQ(settings.Quiet, c.quiet);
    EXPECT_EQ(settings.ActivePeer, c.activePeer);
    EXPECT_TRUE(refusal.empty());
  } else {
    EXPECT_EQ(refusal.rfind(c.refusalPrefix, 0), 0u) << refusal;
    EXPECT_EQ(refusal.find('\n'), std::string::npos);
    // A secret never reaches a refusal line, whatever else was wrong.
    const auto password = c.variables.find("ZAVLI_FTP_PASSWORD");
    if (password != c.variables.end()) {
      EXPECT_EQ(refusal.find(password->second), std::string::npos) << refusal;
    }
  }
}

const char* const kTimeoutRefused = "zavli_ftp: ZAVLI_FTP_TIMEOUT ";
const char* const kResultFileRefused = "zavli_ftp: ZAVLI_FTP_RESULT_FILE must name a file, not \"";
const char* const kQuietRefused = "zavli_ftp: ZAVLI_FTP_QUIET must be 0 or 1, not \"";
const char* const kActivePeerRefused = "zavli_ftp: ZAVLI_FTP_ACTIVE_PEER must be server or any, not \"";

INSTANTIATE_TEST_SUITE_P(
    Variables, RunEnvironmentTest,
    ::testing::Values(Case{"nothing set", {}, true, 60, nullptr},
                      Case{"timeout zero", {{"ZAVLI_FTP_TIMEOUT", "0"}}, true, 0, nullptr},
                      Case{"timeout seconds", {{"ZAVLI_FTP_TIMEOUT", "15"}}, true, 15, nullptr},
                      Case{"timeout largest", {{"ZAVLI_FTP_TIMEOUT", "2147483647"}}, true, 2147483647, nullptr},
                      Case{"timeout too large", {{"ZAVLI_FTP_TIMEOUT", "2147483648"}}, false, 0, kTimeoutRefused},
                      Case{"timeout empty", {{"ZAVLI_FTP_TIMEOUT", ""}}, false, 0, kTimeoutRefused},
                      Case{"timeout negative", {{"ZAVLI_FTP_TIMEOUT", "-1"}}, false, 0, kTimeoutRefused},
                      Case{"timeout signed", {{"ZAVLI_FTP_TIMEOUT", "+5"}}, false, 0, kTimeoutRefused},
                      Case{"timeout blank", {{"ZAVLI_FTP_TIMEOUT", " 5"}}, false, 0, kTimeoutRefused},
                      Case{"timeout fraction", {{"ZAVLI_FTP_TIMEOUT", "1.5"}}, false, 0, kTimeoutRefused},
                      Case{"timeout hexadecimal", {{"ZAVLI_FTP_TIMEOUT", "0x10"}}, false, 0, kTimeoutRefused},
                      Case{"timeout word", {{"ZAVLI_FTP_TIMEOUT", "soon"}}, false, 0, kTimeoutRefused},
                      Case{"password", {{"ZAVLI_FTP_PASSWORD", "Pw 7e1f;\"x"}}, true, 60, nullptr, "Pw 7e1f;\"x"},
                      Case{"password empty", {{"ZAVLI_FTP_PASSWORD", ""}}, true, 60, nullptr, ""},
                      Case{"password with a bad timeout",
                           {{"ZAVLI_FTP_PASSWORD", "Pw-7e1f"}, {"ZAVLI_FTP_TIMEOUT", "soon"}},
                           false,
                           0,
                           kTimeoutRefused},
                      Case{"result file absolute", {{"ZAVLI_FTP_RESULT_FILE", "/srv/jobs/nightly.result"}}, true, 60,
                           nullptr, nullptr, "/srv/jobs/nightly.result"},
                      // Taken as given: the tool never changes its current
                      // directory, so a relative path stays where it points.
                      Case{"result file relative", {{"ZAVLI_FTP_RESULT_FILE", "out/r.txt"}}, true, 60, nullptr,
                           nullptr, "out/r.txt"},
                      Case{"result file hidden", {{"ZAVLI_FTP_RESULT_FILE", ".result"}}, true, 60, nullptr, nullptr,
                           ".result"},
                      Case{"result file with a blank", {{"ZAVLI_FTP_RESULT_FILE", "my result"}}, true, 60, nullptr,
                           nullptr, "my result"},
                      Case{"result file empty", {{"ZAVLI_FTP_RESULT_FILE", ""}}, false, 0, kResultFileRefused},
                      Case{"result file a folder", {{"ZAVLI_FTP_RESULT_FILE", "/srv/jobs/"}}, false, 0,
                           kResultFileRefused},
                      Case{"result file the root", {{"ZAVLI_FTP_RESULT_FILE", "/"}}, false, 0, kResultFileRefused},
                      Case{"result file dot", {{"ZAVLI_FTP_RESULT_FILE", "."}}, false, 0, kResultFileRefused},
                      Case{"result file dot dot", {{"ZAVLI_FTP_RESULT_FILE", "jobs/.."}}, false, 0,
                           kResultFileRefused},
                      Case{"quiet", {{"ZAVLI_FTP_QUIET", "1"}}, true, 60, nullptr, nullptr, nullptr, true},
                      Case{"quiet off", {{"ZAVLI_FTP_QUIET", "0"}}, true, 60, nullptr, nullptr, nullptr, false},
                      Case{"quiet empty", {{"ZAVLI_FTP_QUIET", ""}}, false, 0, kQuietRefused},
                      Case{"quiet yes", {{"ZAVLI_FTP_QUIET", "yes"}}, false, 0, kQuietRefused},
                      Case{"quiet two", {{"ZAVLI_FTP_QUIET", "2"}}, false, 0, kQuietRefused},
                      Case{"quiet blank", {{"ZAVLI_FTP_QUIET", " 1"}}, false, 0, kQuietRefused},
                      Case{"quiet leading zero", {{"ZAVLI_FTP_QUIET", "01"}}, false, 0, kQuietRefused},
                      // The refusal quotes it on one line all the same.
                      Case{"quiet with a line end", {{"ZAVLI_FTP_QUIET", "1\n"}}, false, 0, kQuietRefused},
                      Case{"active peer any", {{"ZAVLI_FTP_ACTIVE_PEER", "any"}}, true, 60, nullptr, nullptr,
                           nullptr, false, ftpActivePeerAny},
                      Case{"active peer server", {{"ZAVLI_FTP_ACTIVE_PEER", "server"}}, true, 60, nullptr},
                      Case{"active peer in capitals", {{"ZAVLI_FTP_ACTIVE_PEER", "ANY"}}, false, 0,
                           kActivePeerRefused},
                      Case{"active peer empty", {{"ZAVLI_FTP_ACTIVE_PEER", ""}}, false, 0, kActivePeerRefused},
                      Case{"active peer an address", {{"ZAVLI_FTP_ACTIVE_PEER", "10.0.0.2"}}, false, 0,
                           kActivePeerRefused},
                      Case{"all of them", {{"ZAVLI_FTP_QUIET", "1"}, {"ZAVLI_FTP_RESULT_FILE", "r"},
                           {"ZAVLI_FTP_TIMEOUT", "5"}, {"ZAVLI_FTP_PASSWORD", "pw"}}, true, 5, nullptr, "pw", "r",
                           true}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace zavli

namespace zavli {
namespace {

TEST(RunEnvironmentTls, ReadsTheModeAndChecksTheCaFileOrRefuses) {
  testing::TempDir dir;
  testing::WriteFile(dir.File("garbage.pem"), "not a certificate\n");
  struct Case {
    const char* what;
    std::map<std::string, std::string> variables;
    bool accepted;
    TFtpTlsMode tls;
    std::string caFile;         // when accepted
    std::string refusalPrefix;  // when refused
  };
  const std::string ca = fixtures::TlsCertificates::Get().CaFile;
  const Case cases[] = {
      {"unset", {}, true, ftpTlsNone, "", ""},
      {"off", {{"ZAVLI_FTP_TLS", "off"}}, true, ftpTlsNone, "", ""},
      {"explicit", {{"ZAVLI_FTP_TLS", "explicit"}}, true, ftpTlsExplicit, "", ""},
      {"implicit with a CA file", {{"ZAVLI_FTP_TLS", "implicit"}, {"ZAVLI_FTP_CA_FILE", ca}}, true, ftpTlsImplicit, ca,
       ""},
      {"a mode in capitals", {{"ZAVLI_FTP_TLS", "Explicit"}}, false, ftpTlsNone, "",
       "zavli_ftp: ZAVLI_FTP_TLS must be explicit, implicit or off, not \"Explicit\""},
      {"an empty mode", {{"ZAVLI_FTP_TLS", ""}}, false, ftpTlsNone, "", "zavli_ftp: ZAVLI_FTP_TLS must be"},
      {"yes", {{"ZAVLI_FTP_TLS", "yes"}}, false, ftpTlsNone, "", "zavli_ftp: ZAVLI_FTP_TLS must be"},
      {"an empty CA file", {{"ZAVLI_FTP_CA_FILE", ""}}, false, ftpTlsNone, "",
       "zavli_ftp: ZAVLI_FTP_CA_FILE must name a PEM file of CA certificates"},
      {"a missing CA file", {{"ZAVLI_FTP_CA_FILE", dir.File("missing.pem")}}, false, ftpTlsNone, "",
       "zavli_ftp: ZAVLI_FTP_CA_FILE cannot use the CA file " + dir.File("missing.pem") + ": "},
      {"a CA file without certificates", {{"ZAVLI_FTP_CA_FILE", dir.File("garbage.pem")}}, false, ftpTlsNone, "",
       "zavli_ftp: ZAVLI_FTP_CA_FILE cannot use the CA file " + dir.File("garbage.pem") + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRunEnvironment settings;
    std::string refusal;
    const bool accepted = ReadFrom(c.variables, settings, refusal);
    ASSERT_EQ(accepted, c.accepted) << refusal;
    if (accepted) {
      EXPECT_EQ(settings.Tls, c.tls);
      EXPECT_EQ(settings.CaFile, c.caFile);
    } else {
      EXPECT_EQ(refusal.rfind(c.refusalPrefix, 0), 0u) << refusal;
      EXPECT_EQ(refusal.find('\n'), std::string::npos) << refusal;
    }
  }
}

}  // namespace
}  // namespace zavli

namespace zavli {
namespace {

// The rate in bytes a second: digits, then at most one suffix for a power of
// 1024; 0 is no limit; nothing else and nothing above 1024G.
TEST(RunEnvironmentMaxRate, ReadsBytesWithTheirSuffixOrRefuses) {
  const struct {
    const char* value;
    int64_t rate;  // -1: refused
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"1500", 1500},
      {"1k", 1024},
      {"64K", 65536},
      {"1M", 1048576},
      {"2m", 2097152},
      {"3G", int64_t{3} << 30},
      {"1024G", int64_t{1} << 40},
      {"1099511627776", int64_t{1} << 40},
      {"0k", 0},
      {"1099511627777", -1},
      {"1025G", -1},
      {"1048577M", -1},
      {"99999999999999999999999", -1},
      {"", -1},
      {"k", -1},
      {"-1", -1},
      {"+1", -1},
      {"1.5M", -1},
      {"1MB", -1},
      {"1T", -1},
      {"1 k", -1},
      {"1k ", -1},
      {"0x10", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.value + "\"");
    TRunEnvironment settings;
    std::string refusal;
    const bool accepted = ReadFrom({{"ZAVLI_FTP_MAX_RATE", c.value}}, settings, refusal);
    EXPECT_EQ(accepted, c.rate >= 0) << refusal;
    if (accepted) {
      EXPECT_EQ(settings.MaxRate, c.rate);
    } else {
      EXPECT_EQ(refusal.rfind("zavli_ftp: ZAVLI_FTP_MAX_RATE must be a whole number of bytes a second", 0), 0u)
          << refusal;
    }
  }
  TRunEnvironment settings;
  std::string refusal;
  ASSERT_TRUE(ReadFrom({}, settings, refusal));
  EXPECT_EQ(settings.MaxRate, 0) << "no limit when unset";
}

TEST(RunEnvironmentCompany, ReadsTheClientCertificatePinsAndProxy) {
  const fixtures::TlsCertificates& pki = fixtures::TlsCertificates::Get();
  const std::string pin = fixtures::TlsCertificates::PinOf(pki.ServerKey);
  TRunEnvironment settings;
  std::string refusal;
  ASSERT_TRUE(ReadFrom({{"ZAVLI_FTP_TLS", "implicit"},
                        {"ZAVLI_FTP_CLIENT_CERT", pki.ClientCert},
                        {"ZAVLI_FTP_CLIENT_KEY", pki.ClientKey},
                        {"ZAVLI_FTP_PINNED_KEY", pin},
                        {"ZAVLI_FTP_PROXY", "socks5://ops:pw%40x@[::1]:1085"}},
                       settings, refusal))
      << refusal;
  EXPECT_EQ(settings.ClientCertFile, pki.ClientCert);
  EXPECT_EQ(settings.ClientKeyFile, pki.ClientKey);
  EXPECT_EQ(settings.PinnedKeys, pin);
  EXPECT_EQ(settings.Proxy.Type, ftpSocks5);
  EXPECT_EQ(settings.Proxy.Host, "::1");
  EXPECT_EQ(settings.Proxy.Port, "1085");
  EXPECT_EQ(settings.Proxy.User, "ops");
  EXPECT_EQ(settings.Proxy.Password, "pw@x");

  // Unset, none of them; the certificate's own file may hold the key.
  ASSERT_TRUE(ReadFrom({}, settings, refusal));
  EXPECT_EQ(settings.ClientCertFile, "");
  EXPECT_EQ(settings.PinnedKeys, "");
  EXPECT_EQ(settings.Proxy.Type, ftpDirect);
  ASSERT_TRUE(ReadFrom({{"ZAVLI_FTP_TLS", "explicit"}, {"ZAVLI_FTP_CLIENT_CERT", pki.ClientCertAndKey}}, settings,
                       refusal))
      << refusal;
  EXPECT_EQ(settings.ClientKeyFile, "");
}

// ZAVLI_FTP_RETRY, ZAVLI_FTP_RETRY_DELAY and ZAVLI_FTP_MAX_TIME: whole
// numbers in their ranges, defaults 0, 1 and 0; anything else refused with
// the variable's name and the value quoted.
TEST(RunEnvironmentRetries, ReadsTheCountsOrRefuses) {
  const struct {
    const char* name;
    const char* value;
    int read;  // -1: refused
  } cases[] = {
      {"ZAVLI_FTP_RETRY", "0", 0},        {"ZAVLI_FTP_RETRY", "3", 3},         {"ZAVLI_FTP_RETRY", "100", 100},
      {"ZAVLI_FTP_RETRY", "101", -1},     {"ZAVLI_FTP_RETRY", "-1", -1},       {"ZAVLI_FTP_RETRY", "", -1},
      {"ZAVLI_FTP_RETRY", "three", -1},   {"ZAVLI_FTP_RETRY", "2.5", -1},      {"ZAVLI_FTP_RETRY", " 3", -1},
      {"ZAVLI_FTP_RETRY_DELAY", "0", 0},  {"ZAVLI_FTP_RETRY_DELAY", "60", 60}, {"ZAVLI_FTP_RETRY_DELAY", "61", -1},
      {"ZAVLI_FTP_RETRY_DELAY", "1s", -1}, {"ZAVLI_FTP_RETRY_DELAY", "0.5", -1},
      {"ZAVLI_FTP_MAX_TIME", "0", 0},     {"ZAVLI_FTP_MAX_TIME", "3600", 3600},
      {"ZAVLI_FTP_MAX_TIME", "2147483647", 2147483647},                      {"ZAVLI_FTP_MAX_TIME", "2147483648", -1},
      {"ZAVLI_FTP_MAX_TIME", "1h", -1},   {"ZAVLI_FTP_MAX_TIME", "-5", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    TRunEnvironment settings;
    std::string refusal;
    const bool accepted = ReadFrom({{c.name, c.value}}, settings, refusal);
    ASSERT_EQ(accepted, c.read >= 0) << refusal;
    if (!accepted) {
      EXPECT_EQ(refusal.rfind(std::string("zavli_ftp: ") + c.name + " must be ", 0), 0u) << refusal;
      EXPECT_NE(refusal.find(std::string(", not \"") + c.value + "\""), std::string::npos) << refusal;
      continue;
    }
    const std::string name = c.name;
    EXPECT_EQ(settings.Retries, name == "ZAVLI_FTP_RETRY" ? c.read : 0);
    EXPECT_EQ(settings.RetryDelaySeconds, name == "ZAVLI_FTP_RETRY_DELAY" ? c.read : 1);
    EXPECT_EQ(settings.MaxTimeSeconds, name == "ZAVLI_FTP_MAX_TIME" ? c.read : 0);
  }
}

// Every variable that is set reaches the run's report as it was given, but
// a password: ZAVLI_FTP_PASSWORD's whole, and the one in ZAVLI_FTP_PROXY.
TEST(RunEnvironmentReport, KeepsEverySetVariableForTheReportWithoutItsSecrets) {
  const std::map<std::string, std::string> variables = {
      {"ZAVLI_FTP_PASSWORD", "Pw"},
      {"ZAVLI_FTP_PROXY", "socks5://ops:Zq9-pw@127.0.0.1:1080"},
      {"ZAVLI_FTP_REPORT_FILE", "jobs/nightly.json"},
      {"ZAVLI_FTP_RETRY", "3"},
      {"ZAVLI_FTP_UNKNOWN", "not read"},
  };
  TRunEnvironment settings;
  std::string refusal;
  ASSERT_TRUE(ReadFrom(variables, settings, refusal)) << refusal;
  EXPECT_EQ(settings.ReportFile, "jobs/nightly.json");
  EXPECT_EQ(settings.ReportedSettings, (std::map<std::string, std::string>{
                                           {"ZAVLI_FTP_PASSWORD", "********"},
                                           {"ZAVLI_FTP_PROXY", "socks5://ops:********@127.0.0.1:1080"},
                                           {"ZAVLI_FTP_REPORT_FILE", "jobs/nightly.json"},
                                           {"ZAVLI_FTP_RETRY", "3"},
                                       }));
  // The same rule as for the result file.
  for (const char* path : {"", "jobs/", ".", "/"}) {
    EXPECT_FALSE(ReadFrom({{"ZAVLI_FTP_REPORT_FILE", path}}, settings, refusal)) << path;
    EXPECT_EQ(refusal, std::string("zavli_ftp: ZAVLI_FTP_REPORT_FILE must name a file, not \"") + path + "\"");
  }
}

TEST(RunEnvironmentChecks, ReadsTheAtomicUploadAndTheVerificationOrRefuses) {
  const struct {
    const char* name;
    const char* value;
    bool accepted;
    bool atomic = false;
    TVerifyMode verify = TVerifyMode::kOff;
  } cases[] = {
      {"ZAVLI_FTP_ATOMIC_UPLOAD", "1", true, true, TVerifyMode::kOff},
      {"ZAVLI_FTP_ATOMIC_UPLOAD", "0", true, false, TVerifyMode::kOff},
      {"ZAVLI_FTP_ATOMIC_UPLOAD", "2", false},
      {"ZAVLI_FTP_ATOMIC_UPLOAD", "yes", false},
      {"ZAVLI_FTP_ATOMIC_UPLOAD", "", false},
      {"ZAVLI_FTP_ATOMIC_UPLOAD", " 1", false},
      {"ZAVLI_FTP_VERIFY", "off", true, false, TVerifyMode::kOff},
      {"ZAVLI_FTP_VERIFY", "size", true, false, TVerifyMode::kSize},
      {"ZAVLI_FTP_VERIFY", "digest", true, false, TVerifyMode::kDigest},
      {"ZAVLI_FTP_VERIFY", "auto", true, false, TVerifyMode::kAuto},
      {"ZAVLI_FTP_VERIFY", "AUTO", false},
      {"ZAVLI_FTP_VERIFY", "sha256", false},
      {"ZAVLI_FTP_VERIFY", "1", false},
      {"ZAVLI_FTP_VERIFY", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    TRunEnvironment settings;
    std::string refusal;
    ASSERT_EQ(ReadFrom({{c.name, c.value}}, settings, refusal), c.accepted) << refusal;
    if (!c.accepted) {
      const std::string rule = std::string(c.name) == "ZAVLI_FTP_VERIFY" ? "off, size, digest or auto" : "0 or 1";
      EXPECT_EQ(refusal, std::string("zavli_ftp: ") + c.name + " must be " + rule + ", not \"" + c.value + "\"");
      continue;
    }
    EXPECT_EQ(settings.AtomicUpload, c.atomic);
    EXPECT_EQ(settings.Verify, c.verify);
  }
}

}  // namespace
}  // namespace zavli
