// ZAVLI_FTP_REPORT_FILE: the whole run as one JSON object. Every report is
// read by a strict JSON parser and held against what else the run left: the
// result file, the exit status, the report lines of the dialogue and what
// the scripted server saw. Then the provisional object that a killed run
// leaves, a server that sends control bytes and text that is not UTF-8, the
// secrets that no report may hold, and the paths the variable refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/app/run_report_reader.h"
#include "tests/app/running_tool.h"
#include "tests/app/scripted_session.h"
#include "tests/fixtures/server_process.h"
#include "tests/fixtures/socks_relay.h"
#include "tests/fixtures/tls_certificates.h"
#include "tests/support/binary_copy.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using json = nlohmann::ordered_json;
using testing::ChildEnvironment;
using testing::ChildResult;
using testing::ReadFile;
using testing::ReadReport;
using testing::RunningTool;
using testing::ScriptedPeer;
using testing::WriteFile;

// The names of the layout, in their order; they stay.
const std::vector<std::string> kKeys = {
    "version",          "tool_version", "state",         "operation", "host",    "port",
    "remote_dir",       "remote_file",  "local_file",    "mode",      "passive", "result",
    "exit_status",      "status_code",  "last_response", "error",     "bytes",   "seconds",
    "bytes_per_second", "started_at",   "ended_at",      "address",   "family",  "tls",
    "attempts",         "retry_waits",  "verification",  "skipped",   "settings"};
const std::vector<std::string> kAttemptKeys = {"started_at", "seconds", "bytes", "resumed_at", "result", "error"};
const std::regex kTimestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");

std::vector<std::string> KeysOf(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What the dialogue's report lines say: "StatusCode = ", "LastResponse was :
// "...", and "Error = N (...)" or "No error".
struct ReportLines {
  bool hasStatus = false;
  int statusCode = 0;
  std::string lastResponse;
  int error = 0;
  std::string errorText;
};

ReportLines LinesOf(const std::string& out) {
  ReportLines lines;
  std::smatch m;
  const std::size_t request = out.rfind("\nRequest ");
  const std::string tail = request == std::string::npos ? out : out.substr(request);
  if (std::regex_search(tail, m, std::regex("\nStatusCode = (-?\\d+)\nLastResponse was : \"([^\n]*)\"\n"))) {
    lines.hasStatus = true;
    lines.statusCode = std::stoi(m[1]);
    lines.lastResponse = m[2];
  }
  if (std::regex_search(tail, m, std::regex("\nError = (\\d+) \\(([^\n]*)\\)\n"))) {
    lines.error = std::stoi(m[1]);
    lines.errorText = m[2];
  }
  return lines;
}

// What the scripted server saw.
struct Seen {
  std::size_t sent = 0;
  std::vector<int64_t> rests;
  std::string stored;
  std::string tlsVersion;
  std::string tlsCipher;
  std::vector<bool> resumed;
};

class RunReport : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  RunReport() : BinaryCopy(ZAVLI_FTP_BINARY) {}

  std::string ReportPath() const { return dir.File("report.json"); }
  ChildEnvironment WithReport(ChildEnvironment env = {}) const {
    env.emplace_back("ZAVLI_FTP_REPORT_FILE", ReportPath());
    return env;
  }

  // A transfer of /remote.bin: logging on, headless, close when done,
  // passive unless asked, result file on.
  static std::vector<std::string> Command(int port, const std::string& op = "get",
                                          const std::string& local = "local.bin",
                                          const std::string& password = "secret", const std::string& mode = "1",
                                          const std::string& passive = "1") {
    return {"report", "127.0.0.1:" + std::to_string(port),
            "user",   password,
            "/",      "remote.bin",
            local,    op,
            mode,     "1",
            "0",      "1",
            passive,  "1"};
  }

  // The fields every final report shares with the rest of the run.
  void ExpectAgreesWithTheRun(const json& r, const ChildResult& run) const {
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(KeysOf(r), kKeys);
    EXPECT_EQ(r["version"], 1);
    EXPECT_EQ(r["tool_version"], ZAVLI_PROJECT_VERSION);
    EXPECT_EQ(r["state"], "done");
    const int result = std::stoi(ReadFile(ResultFile()));
    EXPECT_EQ(r["result"], result);
    EXPECT_EQ(r["exit_status"], run.status);
    const ReportLines lines = LinesOf(run.out);
    if (lines.hasStatus) {
      EXPECT_EQ(r["status_code"], lines.statusCode);
      EXPECT_EQ(r["last_response"], lines.lastResponse);
    } else {
      EXPECT_TRUE(r["status_code"].is_null());
      EXPECT_TRUE(r["last_response"].is_null());
    }
    if (result == 0) {
      EXPECT_TRUE(r["error"].is_null());
      EXPECT_NE(run.out.find("\nNo error\n"), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(lines.error, result) << run.out;
      EXPECT_EQ(r["error"], lines.errorText);
    }
    ASSERT_TRUE(r["attempts"].is_array());
    ASSERT_FALSE(r["attempts"].empty());
    int64_t bytes = 0;
    for (const json& attempt : r["attempts"]) {
      EXPECT_EQ(KeysOf(attempt), kAttemptKeys);
      EXPECT_TRUE(std::regex_match(attempt["started_at"].get<std::string>(), kTimestamp)) << attempt;
      EXPECT_GE(attempt["started_at"].get<std::string>(), r["started_at"].get<std::string>());
      EXPECT_LE(attempt["started_at"].get<std::string>(), r["ended_at"].get<std::string>());
      EXPECT_GE(attempt["seconds"].get<double>(), 0);
      EXPECT_LE(attempt["seconds"].get<double>(), r["seconds"].get<double>() + 0.002);
      EXPECT_EQ(attempt["error"].is_null(), attempt["result"] == 0) << attempt;
      bytes += attempt["bytes"].get<int64_t>();
    }
    EXPECT_EQ(r["attempts"].back()["result"], result);
    EXPECT_EQ(r["retry_waits"].size(), r["attempts"].size() - 1);
    EXPECT_EQ(r["bytes"], bytes);
    const double seconds = r["seconds"].get<double>();
    EXPECT_GE(seconds, 0);
    EXPECT_LT(seconds, 30);
    EXPECT_EQ(r["bytes_per_second"], seconds > 0 ? std::llround(static_cast<double>(bytes) / seconds) : 0);
    EXPECT_TRUE(std::regex_match(r["started_at"].get<std::string>(), kTimestamp)) << r["started_at"];
    EXPECT_TRUE(std::regex_match(r["ended_at"].get<std::string>(), kTimestamp)) << r["ended_at"];
    EXPECT_LE(r["started_at"].get<std::string>(), r["ended_at"].get<std::string>());
    // A check's line in the dialogue, and the check in the report.
    const bool verified = run.out.find("\n! Verified by ") != std::string::npos;
    if (verified || run.out.find("\n! 426 Verification by ") != std::string::npos) {
      EXPECT_EQ(KeysOf(r["verification"]), (std::vector<std::string>{"method", "remote", "local", "match"}));
      EXPECT_EQ(r["verification"]["match"], verified);
    } else {
      EXPECT_TRUE(r["verification"].is_null());
    }
    // A run left out as unchanged says why, as its line in the dialogue does.
    const std::size_t skipped = run.out.find("\n! Skipped: ");
    EXPECT_EQ(r["skipped"].is_null(), skipped == std::string::npos) << r["skipped"];
    if (!r["skipped"].is_null()) {
      EXPECT_EQ(run.out.compare(skipped + 12, r["skipped"].get<std::string>().size() + 1,
                                r["skipped"].get<std::string>() + "\n"),
                0)
          << run.out;
    }
    EXPECT_EQ(r["settings"]["ZAVLI_FTP_REPORT_FILE"], ReportPath());
  }
};

struct ReportCase {
  const char* what;
  std::function<void(ScriptedPeer&, Seen&)> script;  // nullptr: no server at all
  ChildEnvironment env;
  std::function<std::vector<std::string>(int port)> command;
  int status;
  // The case's own fields, against what the server saw.
  std::function<void(const json&, const Seen&)> check;
  const char* address = "127.0.0.1";  // the server's
  std::function<void()> before = nullptr;  // what is there before the run
};

void ExpectReached(const json& r) {
  EXPECT_EQ(r["address"], "127.0.0.1");
  EXPECT_EQ(r["family"], "ipv4");
}

// The runs the other tests make, each with a report: a good download, a
// refused log-in, a time-out in the middle of the data, a download over
// TLS, a download cut and resumed by a second attempt, an ASCII upload over
// an active data connection, a download over IPv6, and a target that must
// not be written.
TEST_F(RunReport, EveryRunLeavesAReportThatAgreesWithTheRun) {
  const fixtures::TlsCertificates& pki = fixtures::TlsCertificates::Get();
  const std::string file = testing::BytePattern(100000, 9);
  const std::string text = "one line of text without a line end, 57 bytes long...";
  const ReportCase cases[] = {
      {"a good download",
       [&](ScriptedPeer& s, Seen& seen) {
         const int data = testing::UpToTransfer(s, "/", "RETR remote.bin");
         s.DeliverAndQuit(data, "150 Opening (100000 bytes).", file);
         seen.sent = file.size();
       },
       {},
       [](int port) { return RunReport::Command(port); },
       0,
       [&](const json& r, const Seen& seen) {
         ExpectReached(r);
         EXPECT_EQ(r["operation"], "get");
         EXPECT_EQ(r["host"], "127.0.0.1");
         EXPECT_EQ(r["remote_dir"], "/");
         EXPECT_EQ(r["remote_file"], "remote.bin");
         EXPECT_EQ(r["local_file"], "local.bin");
         EXPECT_EQ(r["mode"], "binary");
         EXPECT_EQ(r["passive"], true);
         EXPECT_EQ(r["status_code"], 226);
         EXPECT_EQ(r["last_response"], "226 Transfer complete.");
         EXPECT_EQ(r["bytes"], seen.sent);
         EXPECT_EQ(r["attempts"].size(), 1u);
         EXPECT_EQ(r["attempts"][0]["resumed_at"], 0);
         EXPECT_TRUE(r["tls"].is_null());
         EXPECT_TRUE(r["retry_waits"].empty());
         EXPECT_EQ(KeysOf(r["settings"]), std::vector<std::string>{"ZAVLI_FTP_REPORT_FILE"});
       }},
      {"a download verified by SIZE",
       [&](ScriptedPeer& s, Seen& seen) {
         const int data = testing::UpToTransfer(s, "/", "RETR remote.bin");
         s.Send("150 Opening (100000 bytes).\r\n");
         s.SendData(data, file);
         s.CloseData(data);
         s.Send("226 Transfer complete.\r\n");
         seen.sent = file.size();
         s.Expect("SIZE remote.bin");
         s.Send("213 100000\r\n");
         s.Expect("QUIT");
         s.Send("221 Goodbye.\r\n");
       },
       {{"ZAVLI_FTP_VERIFY", "size"}},
       [](int port) { return RunReport::Command(port); },
       0,
       [](const json& r, const Seen&) {
         EXPECT_EQ(r["verification"],
                   json::parse(R"({"method":"SIZE","remote":"100000","local":"100000","match":true})"));
         // The transfer's reply, not SIZE's.
         EXPECT_EQ(r["last_response"], "226 Transfer complete.");
         EXPECT_EQ(r["settings"]["ZAVLI_FTP_VERIFY"], "size");
       }},
      {"a refused log-in",
       [](ScriptedPeer& s, Seen&) {
         testing::UpToPassword(s);
         s.Send("530 Login incorrect.\r\n");
         s.ExpectClosed();
       },
       // Tried again after a failure that may pass, never after this one.
       {{"ZAVLI_FTP_RETRY", "3"}},
       [](int port) { return RunReport::Command(port); },
       1,
       [](const json& r, const Seen&) {
         ExpectReached(r);
         EXPECT_EQ(r["result"], 530);
         EXPECT_EQ(r["error"], "530 Login incorrect.");
         EXPECT_EQ(r["bytes"], 0);
         EXPECT_EQ(r["attempts"].size(), 1u);
         EXPECT_EQ(r["settings"]["ZAVLI_FTP_RETRY"], "3");
       }},
      {"a time-out in the middle of the data",
       [&](ScriptedPeer& s, Seen& seen) {
         const int data = testing::UpToTransfer(s, "/", "RETR remote.bin");
         s.Send("150 Opening (100000 bytes).\r\n");
         s.SendData(data, file.substr(0, 30000));
         seen.sent = 30000;
         s.ReadDataToEnd(data);
         s.CloseData(data);
         s.ExpectClosed();
       },
       {{"ZAVLI_FTP_TIMEOUT", "1"}},
       [](int port) { return RunReport::Command(port); },
       1,
       [](const json& r, const Seen& seen) {
         EXPECT_EQ(r["result"], 426);
         EXPECT_EQ(r["error"], "426 Timeout waiting for data");
         EXPECT_EQ(r["bytes"], seen.sent);
         EXPECT_EQ(r["attempts"][0]["bytes"], seen.sent);
         EXPECT_GE(r["seconds"].get<double>(), 1.0);
       }},
      {"a download over TLS",
       [&](ScriptedPeer& s, Seen& seen) {
         s.Send("220 scripted\r\n");
         s.Expect("AUTH TLS");
         s.Send("234 go ahead\r\n");
         s.StartControlTls(pki.ServerCert, pki.ServerKey);
         seen.tlsVersion = SSL_get_version(s.ControlTls());
         seen.tlsCipher = SSL_CIPHER_get_name(SSL_get_current_cipher(s.ControlTls()));
         s.Expect("USER user");
         s.Send("331 password\r\n");
         s.Expect("PASS secret");
         s.Send("230 in\r\n");
         s.Expect("PBSZ 0");
         s.Send("200 PBSZ=0\r\n");
         s.Expect("PROT P");
         s.Send("200 private\r\n");
         s.Expect("CWD /");
         s.Send("250 ok\r\n");
         s.Expect("TYPE I");
         s.Send("200 binary\r\n");
         s.Expect("PASV");
         s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
         const int data = s.AcceptData();
         s.Expect("RETR remote.bin");
         seen.resumed.push_back(s.TlsTransferAndQuit(data, "150 here", false, file).resumed);
       },
       {{"ZAVLI_FTP_TLS", "explicit"}, {"ZAVLI_FTP_CA_FILE", pki.CaFile}},
       [](int port) { return RunReport::Command(port); },
       0,
       [&](const json& r, const Seen& seen) {
         ExpectReached(r);
         ASSERT_TRUE(r["tls"].is_object()) << r;
         EXPECT_EQ(KeysOf(r["tls"]), (std::vector<std::string>{"version", "cipher", "data_connections"}));
         EXPECT_EQ(r["tls"]["version"], seen.tlsVersion);
         EXPECT_EQ(r["tls"]["cipher"], seen.tlsCipher);
         ASSERT_EQ(r["tls"]["data_connections"].size(), 1u);
         EXPECT_EQ(r["tls"]["data_connections"][0]["resumed"], seen.resumed.at(0));
         EXPECT_EQ(r["bytes"], file.size());
         EXPECT_EQ(r["settings"]["ZAVLI_FTP_CA_FILE"], pki.CaFile);
       }},
      {"a download cut and resumed by a second attempt",
       [&](ScriptedPeer& s, Seen& seen) {
         const auto upToPassive = [](ScriptedPeer& s) {
           testing::UpToDataSetUp(s, "/");
           s.Expect("SIZE remote.bin");
           s.Send("213 100000\r\n");
           s.Expect("MDTM remote.bin");
           s.Send("213 20240301120000\r\n");
           s.Expect("PASV");
           s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
         };
         upToPassive(s);
         int data = s.AcceptData();
         s.Expect("RETR remote.bin");
         s.Send("150 Opening (100000 bytes).\r\n");
         s.SendData(data, file.substr(0, 40000));
         s.CloseData(data);
         s.Send("426 Connection closed; transfer aborted.\r\n");
         s.ExpectClosed();
         s.NextSession();
         upToPassive(s);
         const std::string rest = s.Expect("REST ");
         seen.rests.push_back(std::stoll(rest.substr(5)));
         s.Send("350 Restart position accepted.\r\n");
         data = s.AcceptData();
         s.Expect("RETR remote.bin");
         s.DeliverAndQuit(data, "150 Opening (60000 bytes).", file.substr(seen.rests[0]));
         seen.sent = 40000 + file.size() - seen.rests[0];
       },
       {{"ZAVLI_FTP_RETRY", "2"}, {"ZAVLI_FTP_RETRY_DELAY", "0"}},
       [](int port) { return RunReport::Command(port); },
       0,
       [&](const json& r, const Seen& seen) {
         ASSERT_EQ(r["attempts"].size(), 2u);
         ASSERT_EQ(seen.rests.size(), 1u);
         const json& first = r["attempts"][0];
         const json& second = r["attempts"][1];
         EXPECT_EQ(first["result"], 426);
         EXPECT_EQ(first["error"], "426 Connection closed; transfer aborted.");
         EXPECT_EQ(first["bytes"], 40000);
         EXPECT_EQ(first["resumed_at"], 0);
         EXPECT_EQ(second["resumed_at"], seen.rests[0]);
         EXPECT_EQ(second["bytes"], file.size() - seen.rests[0]);
         EXPECT_EQ(r["bytes"], seen.sent);
         EXPECT_EQ(r["retry_waits"], json::array({0.0}));
         EXPECT_LE(first["started_at"].get<std::string>(), second["started_at"].get<std::string>());
         EXPECT_TRUE(ReadFile(Work() + "/local.bin") == file);
       }},
      {"an ASCII upload over an active data connection",
       [&](ScriptedPeer& s, Seen& seen) {
         testing::UpToDataSetUp(s, "/", "A");
         const std::string port = s.Expect("PORT ");
         s.Send("200 PORT command successful.\r\n");
         s.Expect("STOR remote.bin");
         seen.stored = s.ReceiveAndQuit(s.ConnectData(port), "150 Ok to send data.");
       },
       {},
       [](int port) { return RunReport::Command(port, "put", "up.txt", "secret", "0", "0"); },
       0,
       [&](const json& r, const Seen& seen) {
         ExpectReached(r);
         EXPECT_EQ(r["operation"], "put");
         EXPECT_EQ(r["local_file"], "up.txt");
         EXPECT_EQ(r["mode"], "ascii");
         EXPECT_EQ(r["passive"], false);
         EXPECT_EQ(seen.stored, text);
         EXPECT_EQ(r["bytes"], seen.stored.size());
       }},
      {"a download from ::1",
       [&](ScriptedPeer& s, Seen& seen) {
         testing::UpToDataSetUp(s, "/");
         s.Expect("EPSV");
         s.Send("229 Entering Extended Passive Mode (|||" + std::to_string(s.ListenForDataPort()) + "|)\r\n");
         const int data = s.AcceptData();
         s.Expect("RETR remote.bin");
         s.DeliverAndQuit(data, "150 Opening (100000 bytes).", file);
         seen.sent = file.size();
       },
       {},
       [](int port) {
         std::vector<std::string> args = RunReport::Command(port);
         args[1] = "[::1]:" + std::to_string(port);
         return args;
       },
       0,
       [](const json& r, const Seen& seen) {
         EXPECT_EQ(r["host"], "::1");
         EXPECT_EQ(r["address"], "::1");
         EXPECT_EQ(r["family"], "ipv6");
         EXPECT_EQ(r["bytes"], seen.sent);
       },
       "::1"},
      {"a download left out as unchanged",
       [](ScriptedPeer& s, Seen&) {
         testing::UpToDataSetUp(s, "/");
         s.Expect("SIZE remote.bin");
         s.Send("213 100000\r\n");
         s.Expect("MDTM remote.bin");
         s.Send("213 20240301120000\r\n");
         s.Expect("QUIT");
         s.Send("221 Goodbye.\r\n");
       },
       {{"ZAVLI_FTP_ONLY_CHANGED", "1"}},
       [](int port) { return RunReport::Command(port); },
       0,
       [](const json& r, const Seen&) {
         EXPECT_EQ(r["skipped"],
                   "local.bin already has the size (100000 bytes) and the time (2024-03-01 12:00:00 UTC) of "
                   "remote.bin on the server");
         EXPECT_EQ(r["status_code"], 213);
         EXPECT_EQ(r["bytes"], 0);
         EXPECT_EQ(r["attempts"].size(), 1u);
         EXPECT_EQ(r["attempts"][0]["result"], 0);
         EXPECT_EQ(r["settings"]["ZAVLI_FTP_ONLY_CHANGED"], "1");
       },
       "127.0.0.1",
       [&] {
         const std::string local = Work() + "/local.bin";
         WriteFile(local, file);
         const timespec noon[2] = {{1709294400, 0}, {1709294400, 0}};
         ::utimensat(AT_FDCWD, local.c_str(), noon, 0);
       }},
      {"a target that must not be written",
       nullptr,
       {},
       [](int port) { return RunReport::Command(port, "get", "missing/local.bin"); },
       1,
       [](const json& r, const Seen&) {
         EXPECT_EQ(r["result"], 550);
         EXPECT_EQ(r["error"], "550 Unable to open local file missing/local.bin: No such file or directory");
         EXPECT_TRUE(r["address"].is_null());
         EXPECT_TRUE(r["family"].is_null());
         EXPECT_EQ(r["attempts"].size(), 1u);
         EXPECT_EQ(r["bytes"], 0);
       }},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(ReportPath());
    std::filesystem::remove(ResultFile());
    WriteFile(Work() + "/up.txt", text);
    if (c.before) c.before();
    Seen seen;
    std::unique_ptr<ScriptedPeer> peer;
    if (c.script) peer = std::make_unique<ScriptedPeer>([&](ScriptedPeer& s) { c.script(s, seen); }, c.address);
    const int port = peer ? peer->Port() : fixtures::RefusedLoopbackPort();
    const ChildResult run = RunTool(c.command(port), WithReport(c.env), 20000);
    if (peer) {
      EXPECT_EQ(peer->Finish(), "") << run.out;
    }
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const json report = ReadReport(ReportPath());
    ExpectAgreesWithTheRun(report, run);
    if (report.is_object()) c.check(report, seen);
    EXPECT_EQ(report["port"], port);
    std::filesystem::remove(Work() + "/local.bin");
  }
}

// The report is written at the start: a run killed outright leaves the
// provisional object (running, 426) where an earlier run's success stood; a
// signal that ends the run leaves the final one.
TEST_F(RunReport, AKilledRunLeavesTheProvisionalReportAndASignalledOneTheFinal) {
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal == SIGKILL ? "SIGKILL" : "SIGTERM");
    WriteFile(ReportPath(), "{\"state\":\"done\",\"result\":0}\n");
    std::atomic<bool> greeted{false};
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Send("220 scripted\r\n");
      s.Expect("USER user");
      greeted = true;
      s.ExpectClosed();
    });
    RunningTool tool(*this, Command(peer.Port()), WithReport({{"ZAVLI_FTP_MAX_RATE", "1M"}}));
    ASSERT_TRUE(testing::WaitFor(greeted)) << tool.Out();
    tool.Signal(signal);
    ASSERT_TRUE(tool.Ended(5000));
    EXPECT_EQ(peer.Finish(), "");
    const json r = ReadReport(ReportPath());
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(KeysOf(r), kKeys);
    EXPECT_EQ(r["result"], 426);
    EXPECT_EQ(r["settings"]["ZAVLI_FTP_MAX_RATE"], "1M");
    EXPECT_EQ(r["operation"], "get");
    EXPECT_EQ(r["port"], peer.Port());
    if (signal == SIGKILL) {
      EXPECT_EQ(r["state"], "running");
      for (const char* unknown : {"exit_status", "status_code", "last_response", "error", "ended_at", "address"}) {
        EXPECT_TRUE(r[unknown].is_null()) << unknown;
      }
      EXPECT_TRUE(r["attempts"].empty());
    } else {
      EXPECT_EQ(r["state"], "done");
      EXPECT_EQ(tool.ExitStatus(), 1);
      EXPECT_EQ(r["exit_status"], 1);
      EXPECT_EQ(r["error"], "426 Interrupted by SIGTERM");
      EXPECT_EQ(r["attempts"].size(), 1u);
      ExpectReached(r);
    }
    EXPECT_EQ(ReadFile(ResultFile()), "426");
  }
}

// Control bytes and bytes that are not UTF-8, from the server and in the
// command line, still give valid JSON: the server's text as the dialogue
// shows it (escaped, every stray byte as \xHH), the command line's exactly
// where it is UTF-8.
TEST_F(RunReport, ControlBytesAndTextThatIsNotUtf8StillGiveValidJson) {
  const std::string reply = "530 No\x1b[2J\r \xff\xfe caf\xc3\xa9 \xe2\x82 \x01\x7f \\ \xc2\x9b end";
  // The dialogue keeps Latin-1 letters (and the start of a cut-off
  // character) as they came; JSON cannot, so the report escapes them too.
  const std::string shown = "530 No\\x1b[2J\\x0d \\xff\\xfe caf\xc3\xa9 \\xe2\\x82 \\x01\\x7f \\\\ \\xc2\\x9b end";
  const std::string dialogue = "530 No\\x1b[2J\\x0d \xff\xfe caf\xc3\xa9 \xe2\\x82 \\x01\\x7f \\\\ \\xc2\\x9b end";
  ScriptedPeer peer([&](ScriptedPeer& s) {
    testing::UpToPassword(s);
    s.Send(reply + "\r\n");
    s.ExpectClosed();
  });
  std::vector<std::string> args = Command(peer.Port());
  // A folder with a TAB, a LF, quotes and Latin-1 letters; a file in UTF-8
  // with control characters.
  args[4] = "/pub\tdata\n\"quoted\"/\xe9t\xe9";
  args[5] = "r\xc3\xa9sum\xc3\xa9\x01\n.pdf";
  const ChildResult run = RunTool(args, WithReport());
  EXPECT_EQ(peer.Finish(), "") << run.out;
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const json r = ReadReport(ReportPath());
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["result"], 530);
  EXPECT_EQ(r["exit_status"], 1);
  EXPECT_EQ(r["last_response"], shown);
  EXPECT_EQ(r["error"], shown);
  EXPECT_EQ(r["attempts"][0]["error"], shown);
  EXPECT_EQ(LinesOf(run.out).lastResponse, dialogue);
  EXPECT_EQ(r["remote_dir"], "/pub\tdata\\x0a\"quoted\"/\\xe9t\\xe9");
  EXPECT_EQ(r["remote_file"], args[5]);
  EXPECT_NE(ReadFile(ReportPath()).find("\\u0001\\n.pdf"), std::string::npos) << "escaped as JSON requires";
}

// No report holds a secret, in any letter case, whatever repeats it: the
// password of the command line, of ZAVLI_FTP_PASSWORD (a short one too),
// the SOCKS server's; the settings show them as "********".
TEST_F(RunReport, NoReportHoldsASecret) {
  fixtures::SocksRelay relay("127.0.0.1", "ops", "Zq9SocksPW");
  if (!relay.Unavailable().empty()) GTEST_SKIP() << relay.Unavailable();
  const struct {
    const char* what;
    std::string password;  // parameter 4
    ChildEnvironment env;
    std::string secret;   // what the server receives, or must repeat
    const char* setting;  // the variable that names it, if any
    std::string shown;    // and what the report shows of it
  } cases[] = {
      {"parameter 4", "Zq9ArgvSecret", {}, "Zq9ArgvSecret", nullptr, ""},
      {"ZAVLI_FTP_PASSWORD",
       "-",
       {{"ZAVLI_FTP_PASSWORD", "Zq9EnvSecret"}},
       "Zq9EnvSecret",
       "ZAVLI_FTP_PASSWORD",
       "********"},
      {"a short ZAVLI_FTP_PASSWORD", "-", {{"ZAVLI_FTP_PASSWORD", "Q!z"}}, "Q!z", "ZAVLI_FTP_PASSWORD", "********"},
      {"the SOCKS password",
       "secret",
       {{"ZAVLI_FTP_PROXY", "socks5://ops:Zq9SocksPW@127.0.0.1:" + std::to_string(relay.Port())}},
       "Zq9SocksPW",
       "ZAVLI_FTP_PROXY",
       "socks5://ops:********@127.0.0.1:" + std::to_string(relay.Port())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The mask passes over a secret of fewer than 4 characters, which would
    // hide ordinary words: the server does not repeat that one.
    const bool repeated = c.secret.size() >= 4;
    const std::string sent = c.setting != nullptr && std::string(c.setting) == "ZAVLI_FTP_PROXY" ? "secret" : c.secret;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      testing::UpToPassword(s, sent);
      // A server that repeats what it was given, in another letter case.
      s.Send(repeated ? "530 Login incorrect for " + Lower(c.secret) + " (" + c.secret + ")\r\n"
                      : std::string("530 Login incorrect.\r\n"));
      s.ExpectClosed();
    });
    const ChildResult run = RunTool(Command(peer.Port(), "get", "local.bin", c.password), WithReport(c.env));
    EXPECT_EQ(peer.Finish(), "") << run.out;
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string raw = ReadFile(ReportPath());
    EXPECT_EQ(Lower(raw).find(Lower(c.secret)), std::string::npos) << raw;
    const json r = ReadReport(ReportPath());
    ASSERT_TRUE(r.is_object());
    ExpectAgreesWithTheRun(r, run);
    ExpectReached(r);
    if (c.setting != nullptr) {
      EXPECT_EQ(r["settings"][c.setting], c.shown);
    }
    if (repeated) {
      EXPECT_EQ(r["last_response"], "530 Login incorrect for ******** (********)");
    }
  }
}

// A path that can name no file, or names what no new file may replace, is
// refused like a bad parameter: one line, exit status 2, nothing touched. A
// report that cannot be written at the end is told, and the run's own
// status stays.
TEST_F(RunReport, APathThatCannotBeAReportIsRefusedOrTold) {
  std::filesystem::create_directories(dir.File("jobs"));
  const std::string fifo = dir.File("report.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int closed = fixtures::RefusedLoopbackPort();
  const struct {
    std::string value;
    std::string line;
  } cases[] = {
      {"", "must name a file, not \"\""},
      {"jobs/", "must name a file, not \"jobs/\""},
      {".", "must name a file, not \".\""},
      {fifo, "\"" + fifo + "\" cannot be replaced: not a regular file (a FIFO)"},
      {"/dev/null", "\"/dev/null\" cannot be replaced: not a regular file (a character device)"},
      {dir.File("jobs"), "\"" + dir.File("jobs") + "\" cannot be replaced: not a regular file (a folder)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.value + "\"");
    const ChildResult run = RunTool(Command(closed), {{"ZAVLI_FTP_REPORT_FILE", c.value}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zavli_ftp: ZAVLI_FTP_REPORT_FILE " + c.line + "\n");
    EXPECT_FALSE(std::filesystem::exists(ResultFile()));
    EXPECT_TRUE(std::filesystem::is_empty(Work()));
  }

  const std::string missing = dir.File("missing/report.json");
  const ChildResult run = RunTool(Command(closed), {{"ZAVLI_FTP_REPORT_FILE", missing}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zavli_ftp: could not write " + missing +
                         ": No such file or directory\n"
                         "zavli_ftp: get 127.0.0.1:" +
                         std::to_string(closed) +
                         "/remote.bin failed: 10061 Connection refused (Winsock error #10061)\n");
  EXPECT_EQ(ReadFile(ResultFile()), "10061");
}

// The README and the manual tell every name, with an example that has them
// all in their order and parses.
TEST(RunReportDocumentation, TellsEveryNameWithAnExampleThatParses) {
  const struct {
    const char* where;
    std::string text;
    std::regex example;
  } places[] = {
      {"README.md", ReadFile(ZAVLI_SOURCE_DIR "/README.md"), std::regex("```json\n([^`]*)```")},
      {"docs/zavli_ftp.1.in", ReadFile(ZAVLI_SOURCE_DIR "/docs/zavli_ftp.1.in"),
       std::regex("\n\\.EX\n(\\{\"version\"[^]*?)\n\\.EE\n")},
  };
  for (const auto& place : places) {
    SCOPED_TRACE(place.where);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(place.text, m, place.example));
    // The manual escapes its hyphens.
    const std::string example = std::regex_replace(m[1].str(), std::regex(R"(\\-)"), "-");
    const json r = json::parse(example);
    EXPECT_EQ(KeysOf(r), kKeys);
    for (const json& attempt : r["attempts"]) EXPECT_EQ(KeysOf(attempt), kAttemptKeys);
    EXPECT_EQ(KeysOf(r["tls"]), (std::vector<std::string>{"version", "cipher", "data_connections"}));
    EXPECT_EQ(r["bytes"], r["attempts"][0]["bytes"].get<int64_t>() + r["attempts"][1]["bytes"].get<int64_t>());
    for (const std::string& name : kKeys) {
      const bool told = place.text.find("| `" + name + "`") != std::string::npos ||
                        place.text.find("`, `" + name + "`") != std::string::npos ||
                        std::regex_search(place.text,
                                          std::regex("\n\\.TP( 19n)?\n\\.B \"?(\\w+, )?" + name + "(, \\w+)?\"?\n"));
      EXPECT_TRUE(told) << name;
    }
  }
}

}  // namespace
}  // namespace zavli
