// Runs with ZAVLI_FTP_RETRY and ZAVLI_FTP_MAX_TIME against scripted servers:
// a download cut twice that resumes to the byte, the cases that must start
// again from zero, failures tried again and failures never tried again, the
// waits between attempts, the deadline, and an upload tried again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/scripted_session.h"
#include "tests/fixtures/cutting_ftp_proxy.h"
#include "tests/fixtures/server_process.h"
#include "tests/fixtures/tls_certificates.h"
#include "tests/fixtures/vsftpd_server.h"
#include "tests/support/binary_copy.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using testing::ChildEnvironment;
using testing::ChildResult;
using testing::ReadFile;
using testing::ScriptedPeer;
using testing::WriteFile;
using Clock = std::chrono::steady_clock;

const std::string kOld = "yesterday's good copy\n";
const char* const kTime = "213 20240301120000";

// Bytes that differ at every offset, so that a resume at the wrong place
// shows.
std::string Pattern(std::size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<char>(x >> 24);
  }
  return bytes;
}

ChildEnvironment Retries(int count, int delay = 0) {
  return {{"ZAVLI_FTP_RETRY", std::to_string(count)}, {"ZAVLI_FTP_RETRY_DELAY", std::to_string(delay)}};
}

std::string Announce(std::size_t size) {
  return "150 Opening BINARY mode data connection for remote.bin (" + std::to_string(size) + " bytes).";
}

// A session of a retried download up to its data command: the log-in, CWD /,
// TYPE I, SIZE and MDTM answered with Size and Mdtm (refused when empty),
// PASV.
void UpToPassive(ScriptedPeer& s, const std::string& size, const std::string& mdtm) {
  s.Send("220 scripted\r\n");
  s.Expect("USER user");
  s.Send("331 password\r\n");
  s.Expect("PASS secret");
  s.Send("230 in\r\n");
  s.Expect("CWD /");
  s.Send("250 ok\r\n");
  s.Expect("TYPE I");
  s.Send("200 type\r\n");
  s.Expect("SIZE remote.bin");
  s.Send((size.empty() ? std::string("502 SIZE not implemented.") : size) + "\r\n");
  s.Expect("MDTM remote.bin");
  s.Send((mdtm.empty() ? std::string("502 MDTM not implemented.") : mdtm) + "\r\n");
  s.Expect("PASV");
  s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
}

// REST answered with 350; its offset.
int64_t AcceptRest(ScriptedPeer& s) {
  const std::string line = s.Expect("REST ");
  s.Send("350 Restart position accepted.\r\n");
  return std::stoll(line.substr(5));
}

// The data connection and RETR.
int Retr(ScriptedPeer& s) {
  const int data = s.AcceptData();
  s.Expect("RETR remote.bin");
  return data;
}

// A download cut after Bytes: they all arrive (a clean close), then 426.
void CutAfter(ScriptedPeer& s, int data, const std::string& bytes) {
  s.SendData(data, bytes);
  s.CloseData(data);
  s.Send("426 Connection closed; transfer aborted.\r\n");
  // The client closes the session before its next attempt.
  s.ExpectClosed();
}

// An upload reset once 20000 of its bytes have come, then 426; the client
// closes the session.
void ResetUploadAfterSome(ScriptedPeer& s, int data) {
  s.Send("150 Ok to send data.\r\n");
  char some[20000];
  std::size_t got = 0;
  while (got < sizeof some) {
    const ssize_t n = ::recv(data, some + got, sizeof some - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  s.ResetData(data);
  s.Pause(50);
  s.Send("426 Failure reading network stream.\r\n");
  s.ExpectClosed();
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string ReportTail(const std::string& out) {
  const std::size_t request = out.rfind("\nRequest ");
  return request == std::string::npos ? "" : out.substr(request + 1);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class RetryRun : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  RetryRun() : BinaryCopy(ZAVLI_FTP_BINARY) { WriteFile(Work() + "/local.bin", kOld); }

  // A binary transfer of /remote.bin and local.bin: logging on, headless,
  // close when done, passive, result file on.
  static std::vector<std::string> Command(int port, const std::string& op = "get") {
    return {"retry",     "127.0.0.1:" + std::to_string(port),
            "user",      "secret",
            "/",         "remote.bin",
            "local.bin", op,
            "1",         "1",
            "0",         "1",
            "1",         "1"};
  }
  static std::string Failed(int port, const std::string& rest) {
    return "zavli_ftp: get 127.0.0.1:" + std::to_string(port) + "/remote.bin failed" + rest + "\n";
  }
  std::string Log() const { return ReadFile(Work() + "/zavli_ftp.log"); }
};

// Cut at 40% (reset: what was in flight is lost) and at 70% (everything
// sent arrives), the third attempt completes it: each attempt resumes where
// the hidden file ends, the file is whole to the byte, and the server sent
// no more than the file and what the first cut lost.
TEST_F(RetryRun, ADownloadCutTwiceResumesToTheByte) {
  const std::size_t size = 100000;
  const std::string file = Pattern(size, 7);
  std::vector<int64_t> rests;
  std::size_t sent = 0;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    UpToPassive(s, "213 100000", kTime);
    int data = Retr(s);
    s.Send(Announce(size) + "\r\n");
    s.SendData(data, file.substr(0, 40000));
    sent += 40000;
    s.Pause(50);
    s.ResetData(data);
    s.Pause(50);
    s.Send("426 Connection reset; transfer aborted.\r\n");
    s.ExpectClosed();

    s.NextSession();
    UpToPassive(s, "213 100000", kTime);
    rests.push_back(AcceptRest(s));
    data = Retr(s);
    s.Send(Announce(size) + "\r\n");
    CutAfter(s, data, file.substr(rests[0], 70000 - rests[0]));
    sent += 70000 - rests[0];

    s.NextSession();
    UpToPassive(s, "213 100000", kTime);
    rests.push_back(AcceptRest(s));
    data = Retr(s);
    s.DeliverAndQuit(data, Announce(size), file.substr(rests[1]));
    sent += size - rests[1];
  });
  const ChildResult result = RunTool(Command(peer.Port()), Retries(2));
  ASSERT_EQ(peer.Finish(), "") << result.out;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFile(ResultFile()), "0");
  EXPECT_TRUE(ReadFile(Work() + "/local.bin") == file) << "the file is not whole";
  ASSERT_EQ(rests.size(), 2u);
  EXPECT_GT(rests[0], 0);
  EXPECT_LE(rests[0], 40000);
  EXPECT_EQ(rests[1], 70000);
  EXPECT_LE(sent, size + (40000 - rests[0]) + (70000 - rests[1]));

  EXPECT_NE(result.out.find("\n! Attempt 2 of 3 in 0 s: 426 Connection reset; transfer aborted.\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n! Attempt 3 of 3 in 0 s: 426 Connection closed; transfer aborted.\n< 220 "),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n! 30000 bytes received/sent in "), std::string::npos) << result.out;
  EXPECT_EQ(ReportTail(result.out),
            "Request 6 Done.\nStatusCode = 226\nLastResponse was : \"226 Transfer complete.\"\nNo error\n6\n");
  // Every attempt's dialogue is shown and logged.
  const std::string log = Log();
  EXPECT_EQ(Count(result.out, "\n> USER user\n"), 3);
  EXPECT_EQ(Count(log, " - > USER user\r\n"), 3);
  EXPECT_EQ(Count(log, " - ! Attempt "), 2);
  EXPECT_EQ(Count(log, " - > REST "), 2);
  EXPECT_EQ(Entries(Work()), (std::set<std::string>{"local.bin", "zavli_ftp.log"}));
}

struct FromZeroCase {
  const char* what;
  // The sessions after the first, which the case's script plays in full.
  std::function<void(ScriptedPeer&, const std::string& second)> retries;
  const char* note;  // the "! " line that says why
  // Whether the first attempt's 150 announces the file's size.
  bool announced = true;
};

// A retried download starts again from zero when it cannot resume: the
// server refuses REST, or the remote file has changed since the first
// attempt (by its MDTM, or without SIZE and MDTM by the size its 150
// announces), or nothing tells whether it has. The first attempt is cut at
// 40% in every case.
TEST_F(RetryRun, ADownloadThatCannotResumeStartsAgainFromZero) {
  const std::string first = Pattern(100000, 3);
  const std::string second = Pattern(120000, 4);
  const FromZeroCase cases[] = {
      {"REST refused",
       [](ScriptedPeer& s, const std::string&) {
         UpToPassive(s, "213 100000", kTime);
         s.Expect("REST 40000");
         s.Send("502 REST not implemented.\r\n");
         s.Expect("PASV");
         s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
       },
       "! Starting the download again from zero: the server refused REST 40000 (502 REST not implemented.)"},
      {"REST answered with 200",
       [](ScriptedPeer& s, const std::string&) {
         UpToPassive(s, "213 100000", kTime);
         s.Expect("REST 40000");
         s.Send("200 REST ignored.\r\n");
       },
       "! Starting the download again from zero: the server answered REST 40000 with 200, not 350"},
      {"a new MDTM", [](ScriptedPeer& s, const std::string&) { UpToPassive(s, "213 100000", "213 20240302080000"); },
       "! Starting the download again from zero: the remote file has changed since the first attempt"},
      {"a new size announced, without SIZE and MDTM",
       [](ScriptedPeer& s, const std::string& file) {
         UpToPassive(s, "", "");
         EXPECT_EQ(AcceptRest(s), 40000);
         const int data = Retr(s);
         s.Send(Announce(file.size()) + "\r\n");
         s.SendData(data, file.substr(40000));
         s.CloseData(data);
         s.Send("226 Transfer complete.\r\n");
         s.ExpectClosed();
         s.NextSession();
         UpToPassive(s, "", "");
       },
       "! Starting the download again from zero: the remote file has changed since the first attempt"},
      {"nothing that tells the file, without SIZE and MDTM and with no size announced",
       [](ScriptedPeer& s, const std::string&) { UpToPassive(s, "", ""); },
       "! Starting the download again from zero: the server tells neither the size nor the time of the remote file",
       false},
  };
  for (const FromZeroCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Work() + "/local.bin", kOld);
    const bool probed = std::string(c.what).find("without SIZE") == std::string::npos;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      UpToPassive(s, probed ? "213 100000" : "", probed ? kTime : "");
      const int data = Retr(s);
      s.Send((c.announced ? Announce(first.size()) : std::string("150 Opening data connection.")) + "\r\n");
      CutAfter(s, data, first.substr(0, 40000));
      s.NextSession();
      c.retries(s, second);
      // Whatever came before, the whole new file from its first byte.
      s.DeliverAndQuit(Retr(s), Announce(second.size()), second);
    });
    const ChildResult result = RunTool(Command(peer.Port()), Retries(2));
    ASSERT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(ReadFile(Work() + "/local.bin") == second) << "not the new file from its start";
    EXPECT_NE(result.out.find(std::string("\n") + c.note + "\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\n! 120000 bytes received/sent in "), std::string::npos) << result.out;
    EXPECT_EQ(Entries(Work()), (std::set<std::string>{"local.bin", "zavli_ftp.log"}));
  }
}

// A server that answers REST with 350 and sends the file from its first
// byte all the same: its 150 announces the whole file, or nothing, so the
// transfer itself looks whole, but the download does not come to the size
// the remote file has (by SIZE, or without it the size the first attempt
// was announced). The attempt fails, the hidden file starts again from
// zero and the server is not asked to resume again: the third attempt
// brings the file whole.
TEST_F(RetryRun, AResumeTheServerDidNotKeepStartsAgainFromZero) {
  const std::string file = Pattern(100000, 13);
  const struct {
    const char* what;
    const char* size;
    const char* mdtm;
    std::string resumedReply;  // the 150 after REST 40000 and RETR
  } cases[] = {
      {"the whole size announced", "213 100000", kTime, Announce(file.size())},
      {"no size announced", "213 100000", kTime, "150 Opening data connection."},
      {"without SIZE and MDTM, the whole size announced", "", "", Announce(file.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Work() + "/local.bin", kOld);
    ScriptedPeer peer([&](ScriptedPeer& s) {
      UpToPassive(s, c.size, c.mdtm);
      int data = Retr(s);
      s.Send(Announce(file.size()) + "\r\n");
      CutAfter(s, data, file.substr(0, 40000));

      s.NextSession();
      UpToPassive(s, c.size, c.mdtm);
      EXPECT_EQ(AcceptRest(s), 40000);
      data = Retr(s);
      s.Send(c.resumedReply + "\r\n");
      s.SendData(data, file);
      s.CloseData(data);
      s.Send("226 Transfer complete.\r\n");
      s.ExpectClosed();

      // No probe and no REST any more: the file from its first byte.
      s.NextSession();
      s.DeliverAndQuit(testing::UpToTransfer(s, "/", "RETR remote.bin"), Announce(file.size()), file);
    });
    const ChildResult result = RunTool(Command(peer.Port()), Retries(2));
    ASSERT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(ReadFile(Work() + "/local.bin") == file) << "not the file: " << ReadFile(Work() + "/local.bin").size();
    EXPECT_NE(result.out.find("\n! Attempt 3 of 3 in 0 s: 426 The download came to 140000 bytes after REST 40000, "
                              "the remote file has 100000\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\n! Starting the download again from zero: the server did not resume at 40000\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(Entries(Work()), (std::set<std::string>{"local.bin", "zavli_ftp.log"}));
  }
}

// A busy server's 421 is tried again; the run then succeeds, and only the
// last attempt's report, result and exit status count.
TEST_F(RetryRun, A421IsTriedAgainAndTheRunSucceeds) {
  const std::string file = Pattern(5000, 9);
  ScriptedPeer peer([&](ScriptedPeer& s) {
    s.Send("421 Too many users, try later.\r\n");
    s.ExpectClosed();
    s.NextSession();
    UpToPassive(s, "213 5000", kTime);
    s.DeliverAndQuit(Retr(s), Announce(file.size()), file);
  });
  const ChildResult result = RunTool(Command(peer.Port()), Retries(1));
  ASSERT_EQ(peer.Finish(), "") << result.out;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFile(ResultFile()), "0");
  EXPECT_TRUE(ReadFile(Work() + "/local.bin") == file);
  EXPECT_NE(result.out.find("\n< 421 Too many users, try later.\nSession Closed, error = 0\n"
                            "! Attempt 2 of 2 in 0 s: 421 Too many users, try later.\n< 220 scripted\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(Count(result.out, "\nRequest "), 1) << "one report, at the end";
}

// What trying again would only repeat is tried once, whatever
// ZAVLI_FTP_RETRY allows: the report and the line on standard error are
// those of a run without it.
TEST_F(RetryRun, APermanentFailureIsTriedOnceOnly) {
  const struct {
    const char* what;
    std::function<void(ScriptedPeer&)> script;
    const char* result;
    const char* line;
  } cases[] = {
      {"530 to PASS",
       [](ScriptedPeer& s) {
         s.Send("220 scripted\r\n");
         s.Expect("USER user");
         s.Send("331 password\r\n");
         s.Expect("PASS secret");
         s.Send("530 Login incorrect.\r\n");
       },
       "530", ": 530 Login incorrect."},
      {"550 to RETR",
       [](ScriptedPeer& s) {
         UpToPassive(s, "550 remote.bin: No such file.", "550 remote.bin: No such file.");
         const int data = Retr(s);
         s.Send("550 remote.bin: No such file.\r\n");
         s.ReadDataToEnd(data);
         s.CloseData(data);
       },
       "550", ": 550 remote.bin: No such file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Work() + "/local.bin", kOld);
    std::atomic<bool> again{false};
    ScriptedPeer peer([&](ScriptedPeer& s) {
      c.script(s);
      s.ExpectClosed();
      again = s.ClientComes(1500);
    });
    const ChildResult result = RunTool(Command(peer.Port()), Retries(3));
    EXPECT_EQ(peer.Finish(), "") << result.out;
    EXPECT_FALSE(again) << "a second attempt came";
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(ReadFile(ResultFile()), c.result);
    EXPECT_EQ(result.err, Failed(peer.Port(), c.line));
    EXPECT_EQ(result.out.find("! Attempt"), std::string::npos) << result.out;
    EXPECT_EQ(ReadFile(Work() + "/local.bin"), kOld);
    EXPECT_EQ(Entries(Work()), (std::set<std::string>{"local.bin", "zavli_ftp.log"}));
  }
}

// With ZAVLI_FTP_RETRY_DELAY=1 the waits are 1 to 1.25 s and then 2 to
// 2.5 s, as the server sees them; the failure line counts the attempts.
TEST_F(RetryRun, TheWaitsDoubleWithinAQuarterMore) {
  std::vector<Clock::time_point> sessions;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    for (int i = 0; i < 3; ++i) {
      if (i > 0) s.NextSession(10000);
      sessions.push_back(Clock::now());
      s.Send("421 busy\r\n");
      s.ExpectClosed();
    }
  });
  const ChildResult result = RunTool(Command(peer.Port()), Retries(2, 1), 20000);
  ASSERT_EQ(peer.Finish(), "") << result.out;
  ASSERT_EQ(sessions.size(), 3u);
  const double first = Seconds(sessions[1] - sessions[0]);
  const double second = Seconds(sessions[2] - sessions[1]);
  EXPECT_GE(first, 1.0);
  EXPECT_LE(first, 1.25 + 0.75);
  EXPECT_GE(second, 2.0);
  EXPECT_LE(second, 2.5 + 0.75);
  EXPECT_TRUE(std::regex_search(result.out, std::regex("\n! Attempt 2 of 3 in 1 s: 421 busy\n"))) << result.out;
  EXPECT_TRUE(std::regex_search(result.out, std::regex("\n! Attempt 3 of 3 in [23] s: 421 busy\n"))) << result.out;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(ResultFile()), "421");
  EXPECT_EQ(result.err, Failed(peer.Port(), " after 3 attempts: 421 busy"));
}

// ZAVLI_FTP_MAX_TIME ends a run that a trickling server keeps alive (bytes
// keep coming, so the inactivity time-out never fires), and a run that waits
// for its next attempt; no further attempt follows.
TEST_F(RetryRun, TheDeadlineEndsTheRunWhateverIsMoving) {
  const struct {
    const char* what;
    ChildEnvironment env;
    std::function<void(ScriptedPeer&)> script;
  } cases[] = {
      {"one byte a second",
       {{"ZAVLI_FTP_MAX_TIME", "2"}, {"ZAVLI_FTP_RETRY", "3"}, {"ZAVLI_FTP_RETRY_DELAY", "0"}},
       [](ScriptedPeer& s) {
         UpToPassive(s, "213 1000", kTime);
         const int data = Retr(s);
         s.Send(Announce(1000) + "\r\n");
         for (int i = 0; i < 20 && ::send(data, "t", 1, MSG_NOSIGNAL) == 1; ++i) s.Pause(1000);
         s.CloseData(data);
       }},
      {"a wait of 30 s",
       {{"ZAVLI_FTP_MAX_TIME", "2"}, {"ZAVLI_FTP_RETRY", "3"}, {"ZAVLI_FTP_RETRY_DELAY", "30"}},
       [](ScriptedPeer& s) {
         s.Send("421 busy\r\n");
         s.ExpectClosed();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Work() + "/local.bin", kOld);
    std::atomic<bool> again{false};
    ScriptedPeer peer([&](ScriptedPeer& s) {
      c.script(s);
      again = s.ClientComes(1000);
    });
    const Clock::time_point start = Clock::now();
    const ChildResult result = RunTool(Command(peer.Port()), c.env, 20000);
    const double took = Seconds(Clock::now() - start);
    EXPECT_EQ(peer.Finish(), "") << result.out;
    EXPECT_FALSE(again);
    EXPECT_GE(took, 1.9);
    EXPECT_LE(took, 5.0);
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(ReadFile(ResultFile()), "426");
    EXPECT_NE(result.out.find("\n! 426 Maximum time of 2 s reached\n"), std::string::npos) << result.out;
    EXPECT_NE(ReportTail(result.out).find("\nError = 426 (426 Maximum time of 2 s reached)\n6\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find(" failed: 426 Maximum time of 2 s reached\n"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile(Work() + "/local.bin"), kOld);
    EXPECT_EQ(Entries(Work()), (std::set<std::string>{"local.bin", "zavli_ftp.log"}));
  }
}

// A signal during the wait between attempts ends the run at once, as it
// ends a request.
TEST_F(RetryRun, ASignalEndsTheWaitBetweenAttempts) {
  std::atomic<bool> refused{false};
  ScriptedPeer peer([&](ScriptedPeer& s) {
    s.Send("421 busy\r\n");
    s.ExpectClosed();
    refused = true;
  });
  const int out = ::open(dir.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(dir.File("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = testing::SpawnChild(program, Command(peer.Port()), Work(), out, err, Retries(3, 30));
  ::close(out);
  ::close(err);
  for (int i = 0; i < 500 && !refused; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Clock::time_point signalled = Clock::now();
  ::kill(pid, SIGTERM);
  int status = -1;
  for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) != pid; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!WIFEXITED(status)) ::kill(pid, SIGKILL), ::waitpid(pid, &status, 0);
  EXPECT_LT(Seconds(Clock::now() - signalled), 2.0);
  EXPECT_EQ(peer.Finish(), "");
  const std::string text = ReadFile(dir.File("out.txt"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << text;
  EXPECT_TRUE(
      std::regex_search(text, std::regex("\n! Attempt 2 of 4 in 3[0-8] s: 421 busy\n! 426 Interrupted by SIGTERM\n"
                                         "Request 6 Done\\.\nStatusCode = 426\n"
                                         "LastResponse was : \"426 Interrupted by SIGTERM\"\n"
                                         "Error = 426 \\(426 Interrupted by SIGTERM\\)\n6\n$")))
      << text;
  EXPECT_EQ(ReadFile(ResultFile()), "426");
  EXPECT_EQ(ReadFile(Work() + "/local.bin"), kOld);
}

// An upload cut by a reset is tried again from its first byte.
TEST_F(RetryRun, AnUploadResetIsTriedAgainFromZero) {
  const std::string file = Pattern(300000, 5);
  WriteFile(Work() + "/local.bin", file);
  std::string stored;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt > 0) s.NextSession();
      const int data = testing::UpToTransfer(s, "/", "STOR remote.bin");
      if (attempt == 0) {
        ResetUploadAfterSome(s, data);
        continue;
      }
      s.Send("150 Ok to send data.\r\n");
      stored = s.ReadDataToEnd(data);
      s.CloseData(data);
      s.Send("226 Transfer complete.\r\n");
      s.Expect("QUIT");
      s.Send("221 Goodbye.\r\n");
    }
  });
  const ChildResult result = RunTool(Command(peer.Port(), "put"), Retries(1));
  ASSERT_EQ(peer.Finish(), "") << result.out;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(stored == file) << "stored " << stored.size() << " bytes";
  EXPECT_NE(result.out.find("\n! Attempt 2 of 2 in 0 s: 426 "), std::string::npos) << result.out;
  EXPECT_EQ(ReportTail(result.out),
            "Request 18 Done.\nStatusCode = 226\nLastResponse was : \"226 Transfer complete.\"\nNo error\n18\n");
}

// A pipe cannot take back what went through it: a download into a FIFO that
// has written bytes, and an upload from a FIFO that has read some, are not
// tried again (another attempt would send the reader the start of the file
// twice, or send the server the rest of the file as the whole of it).
TEST_F(RetryRun, WhatWentThroughAPipeIsNotTriedAgain) {
  const std::string file = Pattern(100000, 17);
  const std::string fifo = Work() + "/pipe.bin";
  const struct {
    const char* what;
    const char* op;
    std::function<void(ScriptedPeer&)> script;
    const char* note;
    const char* line;  // on standard error, after "failed"
  } cases[] = {
      {"a download into a FIFO", "get",
       [&](ScriptedPeer& s) {
         UpToPassive(s, "213 100000", kTime);
         const int data = Retr(s);
         s.Send(Announce(file.size()) + "\r\n");
         CutAfter(s, data, file.substr(0, 40000));
       },
       "! No further attempt: pipe.bin is not a regular file, and what went to it cannot be taken back",
       ": 426 Connection closed; transfer aborted."},
      {"an upload from a FIFO", "put",
       [&](ScriptedPeer& s) {
         ResetUploadAfterSome(s, testing::UpToTransfer(s, "/", "STOR remote.bin"));
       },
       "! No further attempt: pipe.bin is not a regular file, and what was read from it cannot be read again",
       ": 426 Failure reading network stream."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const bool download = std::string(c.op) == "get";
    // The other end of the pipe: a reader of everything, or a writer of the
    // whole file.
    std::string read;
    std::thread other([&] {
      const int fd = ::open(fifo.c_str(), (download ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0) return;
      if (download) {
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<std::size_t>(n));
      } else {
        ::signal(SIGPIPE, SIG_IGN);
        for (std::size_t at = 0; at < file.size();) {
          const ssize_t n = ::write(fd, file.data() + at, file.size() - at);
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
      }
      ::close(fd);
    });
    std::atomic<bool> again{false};
    ScriptedPeer peer([&](ScriptedPeer& s) {
      c.script(s);
      again = s.ClientComes(1500);
    });
    std::vector<std::string> args = Command(peer.Port(), c.op);
    args[6] = "pipe.bin";
    const ChildResult result = RunTool(args, Retries(2));
    EXPECT_EQ(peer.Finish(), "") << result.out;
    // A reader or writer the tool never reached again still waits: the
    // other end opened and closed lets it go.
    ::close(::open(fifo.c_str(), (download ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC));
    other.join();
    EXPECT_FALSE(again) << "a second attempt came";
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find(std::string("\n") + c.note + "\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("! Attempt"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "zavli_ftp: " + std::string(c.op) + " 127.0.0.1:" + std::to_string(peer.Port()) +
                              "/remote.bin failed" + c.line + "\n");
    if (download) {
      EXPECT_TRUE(read == file.substr(0, 40000)) << read.size() << " bytes read";
    }
  }
}

// Under TLS: a data connection cut without close_notify may pass, and the
// next attempt, a new TLS session, resumes the download where it stopped.
TEST_F(RetryRun, ATlsDownloadCutWithoutCloseNotifyResumes) {
  const fixtures::TlsCertificates& pki = fixtures::TlsCertificates::Get();
  const std::string file = Pattern(100000, 19);
  int64_t rest = -1;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    const auto upToRetr = [&] {
      s.Send("220 scripted\r\n");
      s.Expect("AUTH TLS");
      s.Send("234 go ahead\r\n");
      s.StartControlTls(pki.ServerCert, pki.ServerKey);
      s.Expect("USER user");
      s.Send("331 password\r\n");
      s.Expect("PASS secret");
      s.Send("230 in\r\n");
      s.Expect("PBSZ 0");
      s.Send("200 PBSZ=0\r\n");
      s.Expect("PROT P");
      s.Send("200 protected\r\n");
      s.Expect("CWD /");
      s.Send("250 ok\r\n");
      s.Expect("TYPE I");
      s.Send("200 type\r\n");
      s.Expect("SIZE remote.bin");
      s.Send("213 100000\r\n");
      s.Expect("MDTM remote.bin");
      s.Send(std::string(kTime) + "\r\n");
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
    };
    upToRetr();
    int data = Retr(s);
    s.Send(Announce(file.size()) + "\r\n");
    ssl_st* tls = s.AcceptDataTls(data);
    s.SendTlsData(tls, file.substr(0, 40000));
    s.CutTlsData(tls, data);
    s.Send("226 Transfer complete.\r\n");
    s.ExpectClosed();

    s.NextSession();
    upToRetr();
    rest = AcceptRest(s);
    data = Retr(s);
    s.TlsTransferAndQuit(data, Announce(file.size()), false, file.substr(rest));
  });
  ChildEnvironment env = Retries(1);
  env.push_back({"ZAVLI_FTP_TLS", "explicit"});
  env.push_back({"ZAVLI_FTP_CA_FILE", pki.CaFile});
  const ChildResult result = RunTool(Command(peer.Port()), env);
  ASSERT_EQ(peer.Finish(), "") << result.out;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(rest, 40000);
  EXPECT_TRUE(ReadFile(Work() + "/local.bin") == file) << "the file is not whole";
  EXPECT_NE(result.out.find("\n! Attempt 2 of 2 in 0 s: 20103 Data connection closed. TLS stream cut without "
                            "close_notify\n"),
            std::string::npos)
      << result.out;
}

// Against vsftpd, through a proxy that cuts the first data connection at
// 40%: the second attempt resumes with REST where the hidden file ends, and
// the file arrives whole.
TEST_F(RetryRun, AgainstVsftpdACutDownloadResumes) {
  fixtures::VsftpdServer vsftpd;
  if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
  const std::size_t size = 4 * 1024 * 1024;
  const int64_t cut = static_cast<int64_t>(size) * 4 / 10;
  const std::string file = Pattern(size, 11);
  vsftpd.PutFile("remote.bin", file);
  test::CuttingFtpProxy proxy(vsftpd.Port());
  proxy.CutData(0, cut);
  std::vector<std::string> args = Command(proxy.Port());
  args[2] = "anonymous";
  const ChildResult result = RunTool(args, Retries(2), 30000);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(ReadFile(Work() + "/local.bin") == file) << "the file is not whole";
  const std::vector<std::vector<std::string>> sessions = proxy.Commands();
  ASSERT_EQ(sessions.size(), 2u) << result.out;
  int64_t rest = -1;
  for (const std::string& line : sessions[1]) {
    if (line.rfind("REST ", 0) == 0) rest = std::stoll(line.substr(5));
  }
  for (const std::string& line : sessions[0]) EXPECT_NE(line.rfind("REST", 0), 0u) << line;
  EXPECT_GT(rest, 0) << result.out;
  EXPECT_LE(rest, cut);
  EXPECT_NE(result.out.find("\n< 350 Restart position accepted (" + std::to_string(rest) + ").\n"), std::string::npos)
      << result.out;
  EXPECT_LE(proxy.DataBytes(), static_cast<int64_t>(size) + (cut - rest));
  EXPECT_EQ(ReportTail(result.out).rfind("Request 6 Done.\nStatusCode = 226\n", 0), 0u) << result.out;
  EXPECT_EQ(Entries(Work()), (std::set<std::string>{"local.bin", "zavli_ftp.log"}));
}

// A bad value of any of the three is refused before anything is touched.
TEST_F(RetryRun, BadSettingsAreRefusedBeforeAnythingIsTouched) {
  WriteFile(ResultFile(), "0");
  const std::string closed = "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
  const struct {
    const char* name;
    const char* value;
    const char* rule;
  } cases[] = {
      {"ZAVLI_FTP_RETRY", "101", "a whole number from 0 to 100"},
      {"ZAVLI_FTP_RETRY", "yes", "a whole number from 0 to 100"},
      {"ZAVLI_FTP_RETRY_DELAY", "90", "a whole number of seconds from 0 to 60"},
      {"ZAVLI_FTP_MAX_TIME", "10m", "a whole number of seconds (0 sets no limit)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    std::vector<std::string> args = Command(0);
    args[1] = closed;
    const ChildResult result = RunTool(args, {{c.name, c.value}});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("zavli_ftp: ") + c.name + " must be " + c.rule + ", not \"" + c.value + "\"\n");
    EXPECT_EQ(ReadFile(ResultFile()), "0");
    EXPECT_EQ(Entries(Work()), std::set<std::string>{"local.bin"}) << "no log";
  }
}

}  // namespace
}  // namespace zavli
