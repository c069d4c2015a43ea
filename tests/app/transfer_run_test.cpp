// The zavli_ftp binary end to end: real downloads and uploads against
// pyftpdlib and vsftpd on loopback, failures at every stage, the result file,
// the log and where the password must not appear.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/loopback_listener.h"
#include "tests/fixtures/pyftpd_server.h"
#include "tests/fixtures/scripted_ftp_server.h"
#include "tests/fixtures/server_process.h"
#include "tests/fixtures/vsftpd_server.h"
#include "tests/support/binary_copy.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zavli {
namespace {

using testing::ChildResult;
using testing::ReadFile;
using testing::RunChild;
using testing::WriteFile;

const std::string kPassword = "Pw-7f3e9c";
const std::string kSample = std::string("first line\r\nsecond\r\n") + std::string(70000, 'z') + "\r\nend";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> LastLines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines = Lines(text);
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

// What the log must hold for a run whose standard output is given: every
// display line of the client, and the bare numbers of the session lines;
// never the version line or the report.
std::vector<std::string> ExpectedLogMessages(const std::string& out) {
  std::vector<std::string> messages;
  const std::regex session("Session (Connected|Closed), error = (\\d+)");
  for (const std::string& line : Lines(out)) {
    std::smatch match;
    if (line.rfind("> ", 0) == 0 || line.rfind("< ", 0) == 0 || line.rfind("! ", 0) == 0) {
      messages.push_back(line);
    } else if (std::regex_match(line, match, session)) {
      messages.push_back(match[2]);
    }
  }
  return messages;
}

std::vector<std::string> LogMessages(const std::string& log) {
  std::vector<std::string> messages;
  const std::regex stamped(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d - (.*)\r)");
  for (const std::string& line : Lines(log)) {
    std::smatch match;
    messages.push_back(std::regex_match(line, match, stamped) ? std::string(match[1]) : "unstamped: " + line);
  }
  return messages;
}

class TransferRun : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  TransferRun() : BinaryCopy(ZAVLI_FTP_BINARY) {}

  // The command line of a run with every switch given: logging on, shown,
  // close when done, passive or not, result file on.
  static std::vector<std::string> Command(const std::string& host, const std::string& user,
                                          const std::string& password, const std::string& hostDir,
                                          const std::string& hostFile, const std::string& localFile,
                                          const std::string& op, const std::string& mode = "1",
                                          const std::string& passive = "1", const std::string& result = "1") {
    return {"test run", host, user, password, hostDir, hostFile, localFile, op, mode, "1", "0", "1", passive, result};
  }
};

struct GoodCase {
  const char* what;
  bool vsftpd;
  const char* op;
  const char* mode;     // parameter 9
  const char* passive;  // parameter 13
  bool ipv6 = false;    // the server on ::1, parameter 2 as [::1]:port
};

TEST_F(TransferRun, GoodTransfersReportSuccessAndMoveTheBytes) {
  const GoodCase cases[] = {
      {"pyftpdlib get, passive, binary", false, "get", "1", "1"},
      {"pyftpdlib put, passive, binary", false, "put", "1", "1"},
      {"pyftpdlib get, passive, ASCII", false, "get", "0", "1"},
      // pyftpdlib connects its data connection as soon as PORT is answered,
      // before the transfer command; vsftpd only after it.
      {"pyftpdlib get, active", false, "get", "1", "0"},
      {"pyftpdlib put, active", false, "put", "1", "0"},
      {"vsftpd get, passive", true, "get", "1", "1"},
      {"vsftpd put, passive", true, "put", "1", "1"},
      {"vsftpd get, active", true, "get", "1", "0"},
      {"vsftpd put, active", true, "put", "1", "0"},
      {"vsftpd put, active, ASCII", true, "put", "0", "0"},
      // Over IPv6 the data connections are made with EPSV and EPRT.
      {"pyftpdlib on ::1 get, passive", false, "get", "1", "1", true},
      {"pyftpdlib on ::1 put, passive", false, "put", "1", "1", true},
      {"pyftpdlib on ::1 get, active", false, "get", "1", "0", true},
      {"pyftpdlib on ::1 put, active", false, "put", "1", "0", true},
      {"vsftpd on ::1 get, passive", true, "get", "1", "1", true},
      {"vsftpd on ::1 put, passive", true, "put", "1", "1", true},
      {"vsftpd on ::1 get, active", true, "get", "1", "0", true},
      {"vsftpd on ::1 put, active", true, "put", "1", "0", true},
  };
  const bool ipv6Works = test::IPv6LoopbackWorks();
  test::PyFtpdServer pyftpd4("tester", kPassword);
  test::PyFtpdServer pyftpd6("tester", kPassword, false, 0, ipv6Works ? "::1" : "127.0.0.1");
  fixtures::VsftpdServer vsftpd4;
  fixtures::VsftpdServer vsftpd6(ipv6Works);
  for (test::PyFtpdServer* server : {&pyftpd4, &pyftpd6}) {
    if (server->Available()) std::filesystem::create_directories(server->Root() + "/pub");
  }
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::PyFtpdServer& pyftpd = c.ipv6 ? pyftpd6 : pyftpd4;
    fixtures::VsftpdServer& vsftpd = c.ipv6 ? vsftpd6 : vsftpd4;
    const std::string pyftpdUnavailable = pyftpd.Available() ? "" : pyftpd.WhyUnavailable();
    std::string unavailable = c.vsftpd ? vsftpd.Unavailable() : pyftpdUnavailable;
    if (c.ipv6 && !ipv6Works) unavailable = "this machine has no IPv6 loopback (::1)";
    if (!unavailable.empty()) {
      std::cout << "[  SKIPPED ] " << c.what << ": " << unavailable << "\n";
      continue;
    }
    const bool get = std::string(c.op) == "get";
    // vsftpd serves anonymous users from its root and takes uploads in
    // /upload; pyftpdlib serves its user the /pub folder.
    const std::string serverDir = c.vsftpd ? (get ? vsftpd.Root() : vsftpd.UploadDir()) : pyftpd.Root() + "/pub";
    const std::string hostDir = c.vsftpd ? (get ? "/" : "/upload") : "/pub";
    const std::string port = std::to_string(c.vsftpd ? vsftpd.Port() : pyftpd.Port());
    const std::string host = c.ipv6 ? "[::1]:" + port : "127.0.0.1:" + port;
    const std::string user = c.vsftpd ? "anonymous" : "tester";
    const std::string hostFile = std::string("file-") + c.op + c.mode + c.passive + ".bin";
    const std::string localFile = hostFile + ".local";
    if (get && c.vsftpd) {
      vsftpd.PutFile(hostFile, kSample);
    } else if (get) {
      pyftpd.WriteFile("pub/" + hostFile, kSample);
    } else {
      WriteFile(dir.File("work/" + localFile), kSample);
    }
    std::filesystem::remove(ResultFile());
    std::filesystem::remove(dir.File("work/zavli_ftp.log"));

    const ChildResult result =
        RunTool(Command(host, user, kPassword, hostDir, hostFile, localFile, c.op, c.mode, c.passive));

    const std::string request = get ? "6" : "18";
    const std::vector<std::string> tail = LastLines(result.out, 5);
    ASSERT_EQ(tail.size(), 5u) << result.out;
    EXPECT_EQ(tail[0], "Request " + request + " Done.");
    EXPECT_EQ(tail[1], "StatusCode = 226");
    EXPECT_TRUE(std::regex_match(tail[2], std::regex("LastResponse was : \"226 .*\""))) << tail[2];
    EXPECT_EQ(tail[3], "No error");
    EXPECT_EQ(tail[4], request);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(ResultFile()), "0");

    const std::string out = "\n" + result.out;
    EXPECT_NE(out.find(std::string("\n> TYPE ") + (std::string(c.mode) == "0" ? "A" : "I") + "\n"),
              std::string::npos);
    const bool passive = std::string(c.passive) != "0";
    const std::string dataCommand = c.ipv6 ? (passive ? "\n> EPSV\n" : "\n> EPRT |2|::1|")
                                           : (passive ? "\n> PASV\n" : "\n> PORT 127,0,0,1,");
    EXPECT_NE(out.find(dataCommand), std::string::npos) << result.out;
    if (std::string(c.mode) != "0") {
      EXPECT_EQ(ReadFile(get ? dir.File("work/" + localFile) : serverDir + "/" + hostFile), kSample);
    }

    const std::string log = ReadFile(dir.File("work/zavli_ftp.log"));
    EXPECT_EQ(LogMessages(log), ExpectedLogMessages(result.out));
    for (const std::string* text : {&result.out, &result.err, &log}) {
      EXPECT_EQ(text->find(kPassword), std::string::npos);
    }
    // vsftpd lets anonymous users in at USER; pyftpdlib asks for the password.
    if (!c.vsftpd) {
      EXPECT_NE(log.find(" - > PASS ********\r\n"), std::string::npos) << log;
    }
  }
}

struct FailureCase {
  const char* what;
  std::vector<std::string> args;  // parameters 2 to 8; the test adds the rest
  std::string request;
  std::string error;
  const char* errorLine;  // a regex of the "Error = " line
};

TEST_F(TransferRun, FailuresReportTheirCodeAtEveryStage) {
  test::PyFtpdServer pyftpd("tester", kPassword);
  if (!pyftpd.Available()) GTEST_SKIP() << pyftpd.WhyUnavailable();
  pyftpd.WriteFile("pub/present.txt", kSample);
  WriteFile(dir.File("work/upload.txt"), kSample);
  const std::string refused = "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
  const std::string host = "127.0.0.1:" + pyftpd.PortText();
  const FailureCase cases[] = {
      {"put whose log-in fails",
       {host, "tester", "wrong", "/pub", "x.txt", "upload.txt", "put"},
       "36",
       "530",
       R"(Error = 530 \(530 .*\))"},
      {"put that fails at STOR",
       {host, "tester", kPassword, "/pub", "no/such/dir.txt", "upload.txt", "put"},
       "18",
       "550",
       R"(Error = 550 \(550 .*\))"},
      {"get of a missing file",
       {host, "tester", kPassword, "/pub", "missing.txt", "missing.txt", "get"},
       "6",
       "550",
       R"(Error = 550 \(550 .*\))"},
      {"get from a closed port",
       {refused, "tester", kPassword, "/pub", "present.txt", "x.txt", "get"},
       "6",
       "10061",
       R"(Error = 10061 \(500 Connection refused \(Winsock error #10061\)\))"},
      {"put to a closed port",
       {refused, "tester", kPassword, "/pub", "x.txt", "upload.txt", "put"},
       "36",
       "10061",
       R"(Error = 10061 \(500 Connection refused \(Winsock error #10061\)\))"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(ResultFile());
    std::vector<std::string> args = {"caption"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"1", "0", "0", "1"});  // binary, no log, shown, close when done
    const ChildResult result = RunTool(args);
    const std::vector<std::string> tail = LastLines(result.out, 5);
    ASSERT_EQ(tail.size(), 5u) << result.out;
    EXPECT_EQ(tail[0], "Request " + c.request + " Done.");
    EXPECT_TRUE(std::regex_match(tail[3], std::regex(c.errorLine))) << tail[3];
    EXPECT_EQ(tail[4], c.request);
    EXPECT_EQ(ReadFile(ResultFile()), c.error);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.find("\nNo error\n"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(pyftpd.Root() + "/pub/x.txt"));
}

// A name server that answers every query "no such name" (authoritative),
// until it has been quiet for 3 seconds. It touches its first argument once
// it listens.
const char* const kNxDomainServer = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
open(sys.argv[1], "w").close()
s.settimeout(3)
try:
    while True:
        query, peer = s.recvfrom(512)
        if len(query) < 12:
            continue
        # Same id and question; QR, AA and RD set, RCODE 3; no answers.
        s.sendto(query[:2] + bytes([0x85, 0x83]) + query[4:6] + bytes(6) + query[12:], peer)
except socket.timeout:
    pass
)";

// The lookup of a name under .invalid must fail here, never at a name server
// on the network: the child runs in network and mount namespaces of its own,
// with only a loopback interface, where /etc/resolv.conf names a name server
// on that loopback that says the name does not exist.
TEST_F(TransferRun, UnknownHostIsReportedAsNotFound) {
  WriteFile(dir.File("resolv.conf"), "nameserver 127.0.0.1\n");
  WriteFile(dir.File("nxdomain.py"), kNxDomainServer);
  std::vector<std::string> isolate = {"/usr/bin/unshare"};
  if (::geteuid() != 0) isolate.push_back("--map-root-user");
  isolate.insert(isolate.end(), {"--mount", "--net", "sh", "-c"});
  std::vector<std::string> probe(isolate.begin() + 1, isolate.end());
  probe.push_back("ip link set lo up && mount --bind /dev/null /etc/hostname");
  if (RunChild(isolate[0], probe, Work()).status != 0) {
    GTEST_SKIP() << "needs network and mount namespaces (unshare, ip from iproute2; root or user namespaces)";
  }
  std::vector<std::string> args(isolate.begin() + 1, isolate.end());
  args.insert(args.end(), {"ip link set lo up && mount --bind \"$1\" /etc/resolv.conf || exit 125\n"
                           "/usr/bin/python3 \"$2\" \"$3\" >/dev/null 2>&1 &\n"
                           "for i in $(seq 100); do [ -e \"$3\" ] && break; sleep 0.05; done\n"
                           "shift 3 && exec \"$@\"",
                           "sh", dir.File("resolv.conf"), dir.File("nxdomain.py"), dir.File("dns-ready"), program,
                           "caption", "no-such-host.invalid", "u", "p", "/", "f", "f", "get", "1", "0", "0", "1"});
  const ChildResult result = RunChild(isolate[0], args, Work());
  ASSERT_TRUE(std::filesystem::exists(dir.File("dns-ready"))) << result.err;
  const std::vector<std::string> tail = LastLines(result.out, 5);
  ASSERT_EQ(tail.size(), 5u) << result.out << result.err;
  EXPECT_EQ(tail[0], "Request 6 Done.");
  EXPECT_TRUE(std::regex_match(tail[3], std::regex(R"(Error = 11001 \(.*\))"))) << tail[3];
  EXPECT_EQ(ReadFile(ResultFile()), "11001");
  EXPECT_EQ(result.status, 1);
}

// A name with an address of each family, from a hosts file of the test's own
// (mounted over /etc/hosts for the child alone, so that no lookup leaves the
// machine): the run reaches the server on whichever family it listens, the
// same port of the other family refusing, and its data connection follows
// the family that answered.
TEST_F(TransferRun, DualStackNameFallsOverToTheFamilyThatAnswers) {
  if (!test::IPv6LoopbackWorks()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  WriteFile(dir.File("hosts"), "127.0.0.1 dual.test\n::1 dual.test\n");
  std::vector<std::string> isolate = {"/usr/bin/unshare"};
  if (::geteuid() != 0) isolate.push_back("--map-root-user");
  isolate.insert(isolate.end(), {"--mount", "sh", "-c"});
  std::vector<std::string> probe(isolate.begin() + 1, isolate.end());
  probe.push_back("mount --bind /dev/null /etc/hostname");
  if (RunChild(isolate[0], probe, Work()).status != 0) {
    GTEST_SKIP() << "needs a mount namespace (unshare from util-linux; root or user namespaces)";
  }
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv4 refuses, IPv6 answers" : "IPv6 refuses, IPv4 answers");
    // Another test's connection may hold the port on the other family; a
    // server on another port then makes that harmless.
    std::unique_ptr<test::PyFtpdServer> server;
    std::unique_ptr<test::RefusingPort> other;
    for (int attempt = 0; attempt < 5 && (other == nullptr || !other->Held()); ++attempt) {
      other.reset();
      server = std::make_unique<test::PyFtpdServer>("tester", kPassword, false, 0, ipv6 ? "::1" : "127.0.0.1");
      if (!server->Available()) GTEST_SKIP() << server->WhyUnavailable();
      other = std::make_unique<test::RefusingPort>(ipv6 ? "127.0.0.1" : "::1", server->Port());
    }
    ASSERT_TRUE(other->Held()) << "the port stays taken on the other family";
    server->WriteFile("dual.bin", kSample);
    std::filesystem::remove(dir.File("work/dual.bin"));
    std::vector<std::string> args(isolate.begin() + 1, isolate.end());
    args.insert(args.end(), {"mount --bind \"$1\" /etc/hosts || exit 125\nshift && exec \"$@\"", "sh",
                             dir.File("hosts"), program});
    const std::vector<std::string> command =
        Command("dual.test:" + server->PortText(), "tester", kPassword, "/", "dual.bin", "dual.bin", "get");
    args.insert(args.end(), command.begin(), command.end());
    const ChildResult result = RunChild(isolate[0], args, Work());
    const std::vector<std::string> tail = LastLines(result.out, 5);
    ASSERT_EQ(tail.size(), 5u) << result.out << result.err;
    EXPECT_EQ(tail[3], "No error") << result.out;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(("\n" + result.out).find(ipv6 ? "\n> EPSV\n" : "\n> PASV\n"), std::string::npos) << result.out;
    EXPECT_EQ(ReadFile(dir.File("work/dual.bin")), kSample);
  }
}

TEST_F(TransferRun, ResultFileSwitchAndUnwritableResultFile) {
  const std::string refused = "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
  const std::vector<std::string> args = {"c", refused, "u", "p", "/", "f", "f", "get", "1", "0", "0", "1", "1"};

  // Parameter 14 = 0: an old result file stays as it was, and none is made.
  WriteFile(ResultFile(), "old");
  std::vector<std::string> off = args;
  off.push_back("0");
  ChildResult result = RunTool(off);
  EXPECT_EQ(LastLines(result.out, 1), std::vector<std::string>{"6"});
  EXPECT_EQ(ReadFile(ResultFile()), "old");
  EXPECT_EQ(result.status, 1);
  std::filesystem::remove(ResultFile());
  result = RunTool(off);
  EXPECT_FALSE(std::filesystem::exists(ResultFile()));

  // A result file that cannot be written: one line on standard error says
  // so, and the report still ends as it should.
  WriteFile(dir.File("plain"), "");
  const std::string beyondAFile = dir.File("plain/errors.txt");
  result = RunTool(args, {{"ZAVLI_FTP_RESULT_FILE", beyondAFile}});
  EXPECT_EQ(result.err, "zavli_ftp: could not write " + beyondAFile + ": Not a directory\n"
                        "zavli_ftp: get " + refused + "/f failed: 10061 Connection refused (Winsock error #10061)\n");
  const std::vector<std::string> tail = LastLines(result.out, 2);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_TRUE(tail[0].rfind("Error = 10061 (", 0) == 0) << tail[0];
  EXPECT_EQ(tail[1], "6");
  EXPECT_EQ(result.status, 1);

  // A folder where the result file should be is no file to replace: the run
  // is refused before anything is touched.
  std::filesystem::create_directory(ResultFile());
  result = RunTool(args);
  EXPECT_EQ(result.err, "zavli_ftp: the result file " + ResultFile() + " cannot be replaced: not a regular file (a "
                        "folder)\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 2);
}

// The result file is an ordinary file of the caller's: its permissions are
// what the caller's umask leaves of read and write for everyone, as for any
// file a program creates, so that a group sharing a folder can rewrite it.
TEST_F(TransferRun, ResultFilePermissionsFollowTheUmask) {
  const std::string refused = "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
  const std::vector<std::string> args = {"c", refused, "u", "p", "/", "f", "f", "get", "1"};
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0644}, {002, 0664}, {077, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    std::filesystem::remove(ResultFile());
    const mode_t old = ::umask(c.umask);
    const ChildResult result = RunTool(args);
    ::umask(old);
    EXPECT_EQ(result.status, 1);
    struct stat info {};
    ASSERT_EQ(::stat(ResultFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.mode);
  }
}

// The id of the process whose executable is program, or -1.
pid_t FindProcess(const std::string& program) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (std::filesystem::read_symlink("/proc/" + name + "/exe", error).string() == program) {
      found = static_cast<pid_t>(std::stoi(name));
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// A scripted server holds the session at the password: it reads the tool's
// command line from /proc while the tool waits for the reply to PASS. Its
// reply to USER holds PASS too, so it must be cut like the command.
TEST_F(TransferRun, PasswordIsGoneFromTheProcessListWhileTheRunGoesOn) {
  std::string cmdline;
  test::ScriptedFtpServer server;
  server.Send("220 holding server\r\n")
      .Expect("USER someone", "331 PASS for someone, please\r\n")
      .Expect("PASS " + kPassword)
      .Run([&](int) { cmdline = ReadFile("/proc/" + std::to_string(FindProcess(program)) + "/cmdline"); })
      .Send("530 not today\r\n")
      .Close();
  server.Start();
  const ChildResult result =
      RunTool(Command("127.0.0.1:" + server.PortText(), "someone", kPassword, "/", "f", "f", "get"));
  ASSERT_TRUE(server.WaitScriptDone());
  EXPECT_EQ(server.Failure(), "");

  EXPECT_NE(result.out.find("\n< 331  ********\n> PASS ********\n< 530 not today\n"), std::string::npos)
      << result.out;
  const std::string log = ReadFile(dir.File("work/zavli_ftp.log"));
  EXPECT_NE(log.find(" - < 331  ********\r\n"), std::string::npos) << log;
  EXPECT_NE(cmdline.find("someone"), std::string::npos) << "the tool was not found while it ran";
  EXPECT_EQ(cmdline.find(kPassword), std::string::npos);
  EXPECT_EQ(result.out.find(kPassword), std::string::npos);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(ReadFile(ResultFile()), "530");
}

}  // namespace
}  // namespace zavli
