// The tool as a command for cron and scripts: a result file per job, quiet
// runs, and the one line on standard error that a failure always writes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/server_process.h"
#include "tests/support/binary_copy.h"
#include "tests/support/child_process.h"
#include "tests/app/scripted_session.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using testing::ChildEnvironment;
using testing::ChildResult;
using testing::ReadFile;
using testing::ScriptedPeer;
using testing::UpToTransfer;
using testing::WriteFile;

const std::string kBytes(70000, 'c');

// A greeting, then Reply to USER.
std::function<void(ScriptedPeer&)> AnswerUser(const std::string& reply) {
  return [reply](ScriptedPeer& s) {
    s.Send("220 scripted\r\n");
    s.Expect("USER user");
    s.Send(reply + "\r\n");
  };
}

void GoodDownload(ScriptedPeer& s) {
  s.DeliverAndQuit(UpToTransfer(s, "/pub", "RETR remote.bin"), "150 Opening (70000 bytes).", kBytes);
}

class CommandRun : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  CommandRun() : BinaryCopy(ZAVLI_FTP_BINARY) {}

  // A binary transfer of /pub/remote.bin with local.bin in work/: no log,
  // hidden, close when done, passive, result file on.
  static std::vector<std::string> Command(const std::string& host, const std::string& op,
                                          const std::string& dir = "/pub") {
    return {"command", host, "user", "secret", dir, "remote.bin", "local.bin", op, "1", "0", "1", "1", "1", "1"};
  }
  static std::string Peer(const ScriptedPeer& peer) { return "127.0.0.1:" + std::to_string(peer.Port()); }
  static std::string Closed() { return "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort()); }
  static std::string Refused(const std::string& op, const std::string& host) {
    return "zavli_ftp: " + op + " " + host + "/pub/remote.bin failed: 10061 Connection refused (Winsock error #10061)\n";
  }
};

struct ResultFileCase {
  const char* what;
  std::string variable;   // ZAVLI_FTP_RESULT_FILE, relative ones from work/
  std::string path;       // where the result must be, under the test folder
  bool resultOn;          // parameter 14 not 0
};

// The result goes to the file the variable names, and only there: the same
// number, the same rules; errors.txt beside the binary is left alone.
TEST_F(CommandRun, TheResultGoesToTheFileTheVariableNames) {
  std::filesystem::create_directories(dir.File("jobs"));
  std::filesystem::create_directories(dir.File("work/sub"));
  const ResultFileCase cases[] = {
      {"an absolute path", dir.File("jobs/nightly.result"), "jobs/nightly.result", true},
      {"a path from the current directory", "nightly.result", "work/nightly.result", true},
      {"a path into a folder of it", "sub/r", "work/sub/r", true},
      {"parameter 14 = 0 writes nothing", dir.File("jobs/off.result"), "jobs/off.result", false},
  };
  const std::string closed = Closed();
  for (const ResultFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir.File(c.path), "old");
    std::vector<std::string> args = Command(closed, "get");
    if (!c.resultOn) args.back() = "0";
    const ChildResult result = RunTool(args, {{"ZAVLI_FTP_RESULT_FILE", c.variable}});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(result.err, Refused("get", closed));
    EXPECT_EQ(ReadFile(dir.File(c.path)), c.resultOn ? "10061" : "old");
    EXPECT_FALSE(std::filesystem::exists(ResultFile())) << "errors.txt was written";
  }
}

// While the run goes on, the file the variable names holds the provisional
// 426; the good end puts 0 there.
TEST_F(CommandRun, TheNamedFileHoldsTheProvisionalValueWhileTheRunGoesOn) {
  const std::string path = dir.File("job.result");
  WriteFile(path, "0");
  std::atomic<bool> underWay{false};
  std::atomic<bool> checked{false};
  ScriptedPeer peer([&](ScriptedPeer& s) {
    const int data = UpToTransfer(s, "/pub", "RETR remote.bin");
    underWay = true;
    for (int i = 0; i < 1000 && !checked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s.DeliverAndQuit(data, "150 Opening (70000 bytes).", kBytes);
  });
  std::string during;
  std::thread watcher([&] {
    for (int i = 0; i < 1000 && !underWay; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    during = ReadFile(path);
    checked = true;
  });
  const ChildResult result = RunTool(Command(Peer(peer), "get"), {{"ZAVLI_FTP_RESULT_FILE", path}});
  watcher.join();
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(during, "426");
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFile(path), "0");
  EXPECT_FALSE(std::filesystem::exists(ResultFile()));
}

// A file that cannot be written is told as errors.txt is, with its path; a
// value that can never name a file is refused before anything happens.
TEST_F(CommandRun, AnUnwritableOrImpossibleResultFileIsTold) {
  const std::string closed = Closed();
  const std::string missing = dir.File("missing/r.txt");
  ChildResult result = RunTool(Command(closed, "get"), {{"ZAVLI_FTP_RESULT_FILE", missing}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "zavli_ftp: could not write " + missing + ": No such file or directory\n" +
                            Refused("get", closed));
  EXPECT_NE(result.out.find("\nError = 10061 ("), std::string::npos) << "the report goes on";

  for (const std::string value : {"", "jobs/", "."}) {
    SCOPED_TRACE("\"" + value + "\"");
    result = RunTool(Command(closed, "get"), {{"ZAVLI_FTP_RESULT_FILE", value}});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "zavli_ftp: ZAVLI_FTP_RESULT_FILE must name a file, not \"" + value + "\"\n");
    EXPECT_FALSE(std::filesystem::exists(ResultFile()));
    EXPECT_TRUE(std::filesystem::is_empty(Work()));
  }

  // Something that is not a regular file cannot be replaced by the run's
  // own: refused before anything is touched, and a FIFO without a reader
  // never holds the run.
  const std::string fifo = dir.File("result.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& [value, kind] : {std::pair<std::string, std::string>{fifo, "a FIFO"}, {"/dev/null", "a character device"}}) {
    SCOPED_TRACE(value);
    result = RunTool(Command(closed, "get"), {{"ZAVLI_FTP_RESULT_FILE", value}});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "zavli_ftp: ZAVLI_FTP_RESULT_FILE \"" + value + "\" cannot be replaced: not a regular file (" +
                              kind + ")\n");
    EXPECT_FALSE(std::filesystem::exists(ResultFile()));
    EXPECT_TRUE(std::filesystem::is_empty(Work()));
  }
}

struct QuietCase {
  const char* what;
  std::function<void(ScriptedPeer&)> script;  // nullptr: no server (a refused connect)
  std::vector<std::string> args;              // empty: a get of Command()
  int status;
  std::string err;  // "%" stands for the host
};

// Quiet: nothing on standard output, whatever happens; the log, the result
// file and the failure line stay.
TEST_F(CommandRun, AQuietRunWritesNothingOnStandardOutput) {
  const QuietCase cases[] = {
      {"a good download", GoodDownload, {}, 0, ""},
      {"a failed download", nullptr, {}, 1, "zavli_ftp: get %/pub/remote.bin failed: 10061 Connection refused "
                                           "(Winsock error #10061)\n"},
      {"a wrong count", nullptr, {"c", "h"}, 2,
       "zavli_ftp: wrong number of parameters: 2 (9 to 14 expected, see zavli_ftp --help)\n"},
      {"an unknown operation", nullptr, {"c", "h", "u", "p", "/", "f", "l", "GET", "1"}, 2,
       "zavli_ftp: unknown operation \"GET\" (get or put expected)\n"},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(ResultFile());
    std::filesystem::remove(Work() + "/zavli_ftp.log");
    std::unique_ptr<ScriptedPeer> peer;
    if (c.script) peer = std::make_unique<ScriptedPeer>(c.script);
    const std::string host = peer ? Peer(*peer) : Closed();
    std::vector<std::string> args = c.args.empty() ? Command(host, "get") : c.args;
    if (c.args.empty()) args[9] = "1";  // logging on
    const ChildResult result = RunTool(args, {{"ZAVLI_FTP_QUIET", "1"}});
    if (peer) {
      EXPECT_EQ(peer->Finish(), "");
    }
    std::string err = c.err;
    if (const std::size_t at = err.find('%'); at != std::string::npos) err.replace(at, 1, host);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, c.status);
    if (c.args.empty()) {
      // The log and the result file are as in any run.
      EXPECT_EQ(ReadFile(ResultFile()), c.status == 0 ? "0" : "10061");
      if (c.status == 0) {
        EXPECT_NE(ReadFile(Work() + "/zavli_ftp.log").find(" - > RETR remote.bin\r\n"), std::string::npos);
      }
    }
  }
  // 0 is a run like any other, and the dialogue is there.
  const ChildResult result = RunTool(Command(Closed(), "get"), {{"ZAVLI_FTP_QUIET", "0"}});
  EXPECT_NE(result.out.find("\nError = 10061 ("), std::string::npos) << result.out;
  const ChildResult refused = RunTool(Command(Closed(), "get"), {{"ZAVLI_FTP_QUIET", "yes"}});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "zavli_ftp: ZAVLI_FTP_QUIET must be 0 or 1, not \"yes\"\n");
}

struct FailureCase {
  const char* what;
  std::string op;
  std::string dir;  // parameter 5
  std::function<void(ScriptedPeer&)> script;
  std::string line;  // after "zavli_ftp: OP HOST", up to the line end
  ChildEnvironment env = {};
  std::vector<std::string> shown = {};  // lines of standard output; "< " and "! " ones in the log too
};

// Text in lower case, to look for the password in any case.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Every failed transfer ends with exactly one line on standard error naming
// what failed and why, after the report; never the password, there, on
// standard output or in the log, even when the server repeats it.
TEST_F(CommandRun, AFailedTransferSaysSoInOneLineOnStandardError) {
  const FailureCase cases[] = {
      {"a refused log-in", "get", "/pub",
       [](ScriptedPeer& s) {
         s.Send("220 scripted\r\n");
         s.Expect("USER user");
         s.Send("331 password\r\n");
         s.Expect("PASS secret");
         s.Send("530 Login incorrect.\r\n");
       },
       "/pub/remote.bin failed: 530 Login incorrect."},
      {"a server that repeats the password", "get", "/pub",
       [](ScriptedPeer& s) {
         s.Send("220 scripted\r\n");
         s.Expect("USER user");
         s.Send("331 password\r\n");
         s.Expect("PASS secret");
         s.Send("530 Login incorrect for user/SECRET.\r\n");
       },
       "/pub/remote.bin failed: 530 Login incorrect for user/********.",
       {},
       {"< 530 Login incorrect for user/********.", "LastResponse was : \"530 Login incorrect for user/********.\"",
        "Error = 530 (530 Login incorrect for user/********.)"}},
      {"a server silent after the password", "get", "/pub",
       [](ScriptedPeer& s) {
         s.Send("220 scripted\r\n");
         s.Expect("USER user");
         s.Send("331 password\r\n");
         s.Expect("PASS secret");
         s.ExpectClosed();
       },
       "/pub/remote.bin failed: 426 Timeout waiting for the reply to the password",
       {{"ZAVLI_FTP_TIMEOUT", "1"}},
       {"> PASS ********", "! 426 Timeout waiting for the reply to the password"}},
      {"a missing file, the folder with slashes of its own", "get", "/pub/",
       [](ScriptedPeer& s) {
         const int data = UpToTransfer(s, "/pub/", "RETR remote.bin");
         s.Send("550 remote.bin: No such file or directory.\r\n");
         s.CloseData(data);
       },
       "/pub/remote.bin failed: 550 remote.bin: No such file or directory."},
      {"a short download", "get", "/",
       [](ScriptedPeer& s) {
         const int data = UpToTransfer(s, "/", "RETR remote.bin");
         s.Send("150 Opening (1000 bytes).\r\n");
         s.SendData(data, std::string(10, 'x'));
         s.CloseData(data);
         s.Send("226 Transfer complete.\r\n");
       },
       "/remote.bin failed: 426 Size mismatch: 10 bytes received, 1000 bytes announced"},
      {"a silent server", "get", "/pub", [](ScriptedPeer& s) { s.ExpectClosed(); },
       "/pub/remote.bin failed: 426 Timeout waiting for the greeting", {{"ZAVLI_FTP_TIMEOUT", "1"}}},
      {"a reply with control bytes", "get", "/pub", AnswerUser("421 bye\x1b[2J\rzavli_ftp: all is well"),
       "/pub/remote.bin failed: 421 bye\\x1b[2J\\x0dzavli_ftp: all is well"},
      {"an upload whose log-in is refused", "put", "/in", AnswerUser("530 Not you."),
       "/in/remote.bin failed: 530 Not you."},
      {"an upload the server refuses", "put", "/in",
       [](ScriptedPeer& s) {
         const int data = UpToTransfer(s, "/in", "STOR remote.bin");
         s.Send("553 Could not create file.\r\n");
         s.CloseData(data);
       },
       "/in/remote.bin failed: 553 Could not create file."},
  };
  WriteFile(Work() + "/local.bin", kBytes);
  const std::string logFile = Work() + "/zavli_ftp.log";
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(logFile);
    ScriptedPeer peer(c.script);
    const std::string host = Peer(peer);
    std::vector<std::string> args = Command(host, c.op, c.dir);
    args[9] = "1";  // logging on
    const ChildResult result = RunTool(args, c.env, 15000);
    EXPECT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(result.err, "zavli_ftp: " + c.op + " " + host + c.line + "\n");
    EXPECT_NE(result.out.find("\nError = "), std::string::npos) << "the report is there too: " << result.out;
    const std::string log = ReadFile(logFile);
    for (const std::string& line : c.shown) {
      EXPECT_NE(result.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << result.out;
      if (line.rfind("< ", 0) == 0 || line.rfind("! ", 0) == 0) {
        EXPECT_NE(log.find(" - " + line + "\r\n"), std::string::npos) << line << "\n" << log;
      }
    }
    for (const std::string* where : {&result.out, &result.err, &log}) {
      EXPECT_EQ(Lower(*where).find("secret"), std::string::npos) << *where;
    }
  }
  // A good transfer writes nothing there.
  ScriptedPeer peer(GoodDownload);
  const ChildResult result = RunTool(Command(Peer(peer), "get"));
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

// A multi-homed server whose active data connection comes from another of
// its addresses (here 127.0.0.2, the session being on 127.0.0.1): turned away
// by default, and the failure says which setting would take it; taken with
// ZAVLI_FTP_ACTIVE_PEER=any.
TEST_F(CommandRun, AnActiveDataConnectionFromAnotherAddressIsTakenOnlyWithAnyPeer) {
  const struct {
    const char* what;
    ChildEnvironment env;
    int status;
    std::string err;  // after "zavli_ftp: get HOST"
  } cases[] = {
      {"refused by default", {{"ZAVLI_FTP_TIMEOUT", "1"}}, 1,
       "/pub/remote.bin failed: 426 Timeout waiting for the data connection; one from 127.0.0.2 was refused as not "
       "the server's address (ZAVLI_FTP_ACTIVE_PEER=any accepts data connections from any address)\n"},
      {"server is the default", {{"ZAVLI_FTP_TIMEOUT", "1"}, {"ZAVLI_FTP_ACTIVE_PEER", "server"}}, 1,
       "/pub/remote.bin failed: 426 Timeout waiting for the data connection; one from 127.0.0.2 was refused as not "
       "the server's address (ZAVLI_FTP_ACTIVE_PEER=any accepts data connections from any address)\n"},
      {"taken with any", {{"ZAVLI_FTP_TIMEOUT", "1"}, {"ZAVLI_FTP_ACTIVE_PEER", "any"}}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Work() + "/local.bin");
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Send("220 scripted\r\n");
      s.Expect("USER user");
      s.Send("331 password\r\n");
      s.Expect("PASS secret");
      s.Send("230 in\r\n");
      s.Expect("CWD /pub");
      s.Send("250 ok\r\n");
      s.Expect("TYPE I");
      s.Send("200 type\r\n");
      const std::string port = s.Expect("PORT 127,0,0,1,");
      s.Send("200 port ok\r\n");
      s.Expect("RETR remote.bin");
      const int data = s.ConnectData(port, "127.0.0.2");
      if (c.status == 0) {
        s.DeliverAndQuit(data, "150 Opening (70000 bytes).", kBytes);
        return;
      }
      s.Send("150 connected to you\r\n");
      s.ExpectClosed();
      s.CloseData(data);
    });
    std::vector<std::string> args = Command(Peer(peer), "get");
    args[12] = "0";  // active
    const ChildResult result = RunTool(args, c.env, 15000);
    EXPECT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, c.status) << result.out;
    EXPECT_EQ(result.err, c.err.empty() ? "" : "zavli_ftp: get " + Peer(peer) + c.err);
    if (c.status == 0) {
      EXPECT_TRUE(ReadFile(Work() + "/local.bin") == kBytes);
      EXPECT_EQ(result.out.find("refused"), std::string::npos) << result.out;
    } else {
      EXPECT_NE(result.out.find("\n! Data connection from 127.0.0.2 refused: not the server\n"), std::string::npos)
          << result.out;
    }
  }
}

}  // namespace
}  // namespace zavli
