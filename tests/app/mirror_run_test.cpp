// Mirror jobs against scripted servers: the server's time kept on a
// download, unchanged files left out, an upload's missing folder made level
// by level, the file deleted or removed once it is safe on the other side,
// and the four settings refused like bad parameters.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/app/running_tool.h"
#include "tests/fixtures/server_process.h"
#include "tests/support/binary_copy.h"
#include "tests/support/child_process.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using testing::ChildEnvironment;
using testing::ChildResult;
using testing::Entries;
using testing::ReadFile;
using testing::ScriptedPeer;
using testing::WriteFile;

const std::string kOld = "yesterday's copy\n";
const std::string kNew = "tonight's copy, longer than yesterday's\n";
constexpr int64_t kNoon = 1709294400;  // 2024-03-01 12:00:00 UTC

// The log-in, CWD Dir and TYPE I of a session of the tool as these tests
// start it.
void LogIn(ScriptedPeer& s, const std::string& dir = "/pub") {
  s.Send("220 scripted\r\n");
  s.Expect("USER user");
  s.Send("331 password\r\n");
  s.Expect("PASS secret");
  s.Send("230 in\r\n");
  s.Expect("CWD " + dir);
  s.Send("250 ok\r\n");
  s.Expect("TYPE I");
  s.Send("200 type\r\n");
}

// SIZE and MDTM of remote.bin answered with these replies.
void Probe(ScriptedPeer& s, const std::string& size, const std::string& mdtm) {
  s.Expect("SIZE remote.bin");
  s.Send(size + "\r\n");
  s.Expect("MDTM remote.bin");
  s.Send(mdtm + "\r\n");
}

// PASV, the data connection and Command (the RETR or STOR line).
int Passive(ScriptedPeer& s, const std::string& command) {
  s.Expect("PASV");
  s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
  const int data = s.AcceptData();
  s.Expect(command);
  return data;
}

// A whole download up to its 226, without the QUIT.
void Deliver(ScriptedPeer& s, const std::string& bytes) {
  const int data = Passive(s, "RETR remote.bin");
  s.Send("150 Opening BINARY mode data connection.\r\n");
  s.SendData(data, bytes);
  s.CloseData(data);
  s.Send("226 Transfer complete.\r\n");
}

void Quit(ScriptedPeer& s) {
  s.Expect("QUIT");
  s.Send("221 Goodbye.\r\n");
}

std::string Size(const std::string& bytes) { return "213 " + std::to_string(bytes.size()); }

timespec MtimeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mtim;
}

void SetMtime(const std::string& path, int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReportTail(const std::string& out) {
  const std::size_t request = out.rfind("\nRequest ");
  return request == std::string::npos ? "" : out.substr(request + 1);
}

class MirrorRun : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  MirrorRun() : BinaryCopy(ZAVLI_FTP_BINARY) {}

  // A binary transfer of /pub/remote.bin and local.bin: logging on,
  // headless, close when done, passive, result file on.
  static std::vector<std::string> Command(int port, const std::string& op, const std::string& dir = "/pub") {
    return {"mirror", "127.0.0.1:" + std::to_string(port), "user", "secret", dir, "remote.bin", "local.bin", op,
            "1",      "1",
            "0",      "1",
            "1",      "1"};
  }
  std::string Local() const { return Work() + "/local.bin"; }
};

// The download's file takes the server's time, to the fraction the server
// gives, whatever was at the name: nothing, an old file (replaced), or an
// old file with a second hard link (its bytes copied into it, both names
// then showing the new bytes and the server's time).
TEST_F(MirrorRun, KeepTimeGivesTheDownloadTheServersTime) {
  enum class Before { kNothing, kOldFile, kHardLinked };
  const struct {
    const char* what;
    Before before;
  } cases[] = {{"a new file", Before::kNothing},
               {"over an old file", Before::kOldFile},
               {"into a file with two links", Before::kHardLinked}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Local());
    std::filesystem::remove(Work() + "/other-name");
    if (c.before != Before::kNothing) WriteFile(Local(), kOld);
    if (c.before == Before::kHardLinked) std::filesystem::create_hard_link(Local(), Work() + "/other-name");
    ScriptedPeer peer([&](ScriptedPeer& s) {
      LogIn(s);
      Probe(s, Size(kNew), "213 20240301120000.250");
      Deliver(s, kNew);
      Quit(s);
    });
    const ChildResult result = RunTool(Command(peer.Port(), "get"), {{"ZAVLI_FTP_KEEP_TIME", "1"}});
    ASSERT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(ReadFile(Local()), kNew);
    const timespec mtime = MtimeOf(Local());
    EXPECT_EQ(mtime.tv_sec, kNoon);
    EXPECT_EQ(mtime.tv_nsec, 250000000);
    if (c.before == Before::kHardLinked) {
      EXPECT_EQ(ReadFile(Work() + "/other-name"), kNew);
      EXPECT_EQ(MtimeOf(Work() + "/other-name").tv_sec, kNoon);
    }
    // The report is the transfer's.
    EXPECT_EQ(ReportTail(result.out).rfind("Request 6 Done.\nStatusCode = 226\n", 0), 0u) << result.out;
  }
}

// A server without MDTM: the download arrives with the time of the
// download, and one line says so.
TEST_F(MirrorRun, KeepTimeWithoutMdtmSaysTheFileKeepsTheDownloadsTime) {
  ScriptedPeer peer([&](ScriptedPeer& s) {
    LogIn(s);
    Probe(s, Size(kNew), "502 MDTM not implemented.");
    Deliver(s, kNew);
    Quit(s);
  });
  const ChildResult result = RunTool(Command(peer.Port(), "get"), {{"ZAVLI_FTP_KEEP_TIME", "1"}});
  ASSERT_EQ(peer.Finish(), "") << result.out;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(Has(result.out, "\n! The server gave no MDTM of remote.bin: local.bin keeps the time of the download\n"))
      << result.out;
  EXPECT_GT(MtimeOf(Local()).tv_sec, kNoon);
}

// The nightly mirror: the first night fetches the file with the server's
// time, the second finds it unchanged and moves no data (no PASV, no RETR),
// the third fetches the file that has changed on the server.
TEST_F(MirrorRun, OnlyChangedLeavesAnUnchangedDownloadOutAndFetchesAChangedOne) {
  const ChildEnvironment mirror = {{"ZAVLI_FTP_KEEP_TIME", "1"}, {"ZAVLI_FTP_ONLY_CHANGED", "1"}};
  {
    ScriptedPeer first([&](ScriptedPeer& s) {
      LogIn(s);
      Probe(s, Size(kOld), "213 20240301120000");
      Deliver(s, kOld);
      Quit(s);
    });
    const ChildResult result = RunTool(Command(first.Port(), "get"), mirror);
    ASSERT_EQ(first.Finish(), "") << result.out;
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    ASSERT_EQ(ReadFile(Local()), kOld);
    ASSERT_EQ(MtimeOf(Local()).tv_sec, kNoon);
  }
  {
    ScriptedPeer second([&](ScriptedPeer& s) {
      LogIn(s);
      Probe(s, Size(kOld), "213 20240301120000");
      Quit(s);
    });
    const ChildResult result = RunTool(Command(second.Port(), "get"), mirror);
    ASSERT_EQ(second.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(ResultFile()), "0");
    EXPECT_TRUE(Has(result.out, "\n! Skipped: local.bin already has the size (17 bytes) and the time (2024-03-01 "
                                "12:00:00 UTC) of remote.bin on the server\n> QUIT\n"))
        << result.out;
    EXPECT_EQ(ReadFile(Local()), kOld);
    EXPECT_EQ(MtimeOf(Local()).tv_sec, kNoon);
    EXPECT_EQ(Entries(Work()), (std::set<std::string>{"local.bin", "zavli_ftp.log"})) << "no hidden file left";
    EXPECT_EQ(ReportTail(result.out).rfind("Request 6 Done.\nStatusCode = 213\n", 0), 0u) << result.out;
  }
  {
    ScriptedPeer third([&](ScriptedPeer& s) {
      LogIn(s);
      Probe(s, Size(kOld), "213 20240302120000");
      Deliver(s, kNew);
      Quit(s);
    });
    const ChildResult result = RunTool(Command(third.Port(), "get"), mirror);
    ASSERT_EQ(third.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_FALSE(Has(result.out, "Skipped")) << result.out;
    EXPECT_EQ(ReadFile(Local()), kNew);
    EXPECT_EQ(MtimeOf(Local()).tv_sec, kNoon + 86400);
  }
}

// A run left out whose QUIT fails is tried again, and the file that has
// changed meanwhile is fetched and put in place like any other.
TEST_F(MirrorRun, AnAttemptAfterOneLeftOutTransfersWhatHasChangedSince) {
  WriteFile(Local(), kOld);
  SetMtime(Local(), kNoon);
  ScriptedPeer peer([&](ScriptedPeer& s) {
    LogIn(s);
    Probe(s, Size(kOld), "213 20240301120000");
    s.Expect("QUIT");
    s.Send("421 Timeout.\r\n");
    s.NextSession();
    LogIn(s);
    Probe(s, Size(kNew), "213 20240301120100");
    Deliver(s, kNew);
    Quit(s);
  });
  const ChildResult result = RunTool(Command(peer.Port(), "get"), {{"ZAVLI_FTP_KEEP_TIME", "1"},
                                                                   {"ZAVLI_FTP_ONLY_CHANGED", "1"},
                                                                   {"ZAVLI_FTP_RETRY", "1"},
                                                                   {"ZAVLI_FTP_RETRY_DELAY", "0"}});
  ASSERT_EQ(peer.Finish(), "") << result.out;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(Local()), kNew);
  EXPECT_EQ(MtimeOf(Local()).tv_sec, kNoon + 60);
}

// A server that cannot tell SIZE or MDTM: the transfer runs, and one line
// says it was not compared.
TEST_F(MirrorRun, OnlyChangedTransfersWhatTheServerCannotDescribe) {
  WriteFile(Local(), kNew);
  ScriptedPeer peer([&](ScriptedPeer& s) {
    LogIn(s);
    Probe(s, "500 SIZE not understood.", "500 MDTM not understood.");
    Deliver(s, kNew);
    Quit(s);
  });
  const ChildResult result = RunTool(Command(peer.Port(), "get"), {{"ZAVLI_FTP_ONLY_CHANGED", "1"}});
  ASSERT_EQ(peer.Finish(), "") << result.out;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(Has(result.out, "\n! The server gave no SIZE and no MDTM of remote.bin: transferring whether changed "
                              "or not\n> PASV\n"))
      << result.out;
}

// After a good upload the server's copy takes the local file's time with
// MFMT where FEAT lists it; otherwise, or when the server refuses it, one
// line says so and the run has still succeeded.
TEST_F(MirrorRun, KeepTimeGivesTheUploadTheLocalTimeWhereTheServerTakesIt) {
  WriteFile(Local(), kNew);
  SetMtime(Local(), kNoon);
  const std::string withMfmt = "211-Features:\r\n MDTM\r\n MFMT\r\n SIZE\r\n211 End\r\n";
  const struct {
    const char* what;
    std::string feat;
    const char* mfmtReply;  // nullptr: no MFMT may be sent
    const char* note;       // nullptr: none
  } cases[] = {
      {"listed", withMfmt, "213 Modify=20240301120000; remote.bin", nullptr},
      {"not listed", "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n", nullptr,
       "! The server cannot be told the time of remote.bin: its FEAT lists no MFMT"},
      {"no FEAT", "500 FEAT not understood.\r\n", nullptr,
       "! The server cannot be told the time of remote.bin: it answers no FEAT"},
      {"refused", withMfmt, "550 remote.bin: Operation not permitted",
       "! The server refused the time of remote.bin: 550 remote.bin: Operation not permitted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string stored;
    std::string mfmt;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      LogIn(s);
      s.Expect("FEAT");
      s.Send(c.feat);
      const int data = Passive(s, "STOR remote.bin");
      s.Send("150 Ok to send data.\r\n");
      stored = s.ReadDataToEnd(data);
      s.CloseData(data);
      s.Send("226 Transfer complete.\r\n");
      if (c.mfmtReply != nullptr) {
        mfmt = s.Expect("MFMT ");
        s.Send(std::string(c.mfmtReply) + "\r\n");
      }
      Quit(s);
    });
    const ChildResult result = RunTool(Command(peer.Port(), "put"), {{"ZAVLI_FTP_KEEP_TIME", "1"}});
    ASSERT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(stored, kNew);
    if (c.mfmtReply != nullptr) {
      EXPECT_EQ(mfmt, "MFMT 20240301120000 remote.bin");
    }
    if (c.note != nullptr) {
      EXPECT_TRUE(Has(result.out, std::string("\n") + c.note + "\n> QUIT\n")) << result.out;
    }
    EXPECT_EQ(ReportTail(result.out).rfind("Request 18 Done.\nStatusCode = 226\n", 0), 0u) << result.out;
  }
}

// An atomic upload takes the local file's time once it has its name: MFMT
// names the file after RNTO, never the temporary one.
TEST_F(MirrorRun, KeepTimeSetsTheTimeOfAnAtomicUploadAfterItsRename) {
  WriteFile(Local(), kNew);
  SetMtime(Local(), kNoon);
  std::vector<std::string> after;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    LogIn(s);
    s.Expect("FEAT");
    s.Send("211-Features:\r\n MDTM\r\n MFMT\r\n SIZE\r\n211 End\r\n");
    const int data = Passive(s, "STOR .remote.bin.zavli-");
    s.Send("150 Ok to send data.\r\n");
    s.ReadDataToEnd(data);
    s.CloseData(data);
    s.Send("226 Transfer complete.\r\n");
    after.push_back(s.Expect("RNFR .remote.bin.zavli-").substr(0, 5));
    s.Send("350 Ready for RNTO.\r\n");
    after.push_back(s.Expect("RNTO remote.bin"));
    s.Send("250 Rename successful.\r\n");
    after.push_back(s.Expect("MFMT "));
    s.Send("213 Modify=20240301120000; remote.bin\r\n");
    Quit(s);
  });
  const ChildResult result =
      RunTool(Command(peer.Port(), "put"), {{"ZAVLI_FTP_KEEP_TIME", "1"}, {"ZAVLI_FTP_ATOMIC_UPLOAD", "1"}});
  ASSERT_EQ(peer.Finish(), "") << result.out;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(after, (std::vector<std::string>{"RNFR ", "RNTO remote.bin", "MFMT 20240301120000 remote.bin"}));
}

// An upload is left out when the server's copy has the local size and is
// not older; a local file changed since is uploaded.
TEST_F(MirrorRun, OnlyChangedLeavesAnUploadOutWhenTheServersCopyIsNotOlder) {
  WriteFile(Local(), kNew);
  SetMtime(Local(), kNoon);
  {
    ScriptedPeer peer([&](ScriptedPeer& s) {
      LogIn(s);
      Probe(s, Size(kNew), "213 20240301120001");
      Quit(s);
    });
    const ChildResult result = RunTool(Command(peer.Port(), "put"), {{"ZAVLI_FTP_ONLY_CHANGED", "1"}});
    ASSERT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(Has(result.out, "\n! Skipped: remote.bin on the server already has the size of local.bin (40 bytes) "
                                "and a time not older (2024-03-01 12:00:01 UTC)\n"))
        << result.out;
    EXPECT_EQ(ReportTail(result.out).rfind("Request 36 Done.\n", 0), 0u) << result.out;
  }
  SetMtime(Local(), kNoon + 2);
  std::string stored;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    LogIn(s);
    Probe(s, Size(kNew), "213 20240301120001");
    stored = s.ReceiveAndQuit(Passive(s, "STOR remote.bin"), "150 Ok to send data.");
  });
  const ChildResult result = RunTool(Command(peer.Port(), "put"), {{"ZAVLI_FTP_ONLY_CHANGED", "1"}});
  ASSERT_EQ(peer.Finish(), "") << result.out;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(stored, kNew);
}

// An atomic upload whose attempt was cut leaves its temporary file for the
// next to resume; when that next attempt finds the server's copy unchanged
// and leaves the upload out, it still deletes the temporary file (a 550, the
// file gone already, is no failure), and the run ends as skipped.
TEST_F(MirrorRun, AnUploadLeftOutAfterACutAttemptDeletesItsTemporaryFile) {
  WriteFile(Local(), kNew);
  SetMtime(Local(), kNoon);
  for (const char* dele : {"250 Delete operation successful.", "550 No such file or directory."}) {
    SCOPED_TRACE(dele);
    std::string second;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      LogIn(s);
      Probe(s, "550 Could not get file size.", "550 Could not get file modification time.");
      const int data = Passive(s, "STOR .remote.bin.zavli-");
      s.Send("150 Ok to send data.\r\n");
      s.ResetData(data);
      s.Pause(50);
      s.Send("426 Failure reading network stream.\r\n");
      s.ExpectClosed();
      s.NextSession();
      LogIn(s);
      Probe(s, Size(kNew), "213 20240301120001");
      second = s.Expect("DELE ");
      s.Send(std::string(dele) + "\r\n");
      Quit(s);
    });
    const ChildResult result = RunTool(Command(peer.Port(), "put"), {{"ZAVLI_FTP_ATOMIC_UPLOAD", "1"},
                                                                     {"ZAVLI_FTP_ONLY_CHANGED", "1"},
                                                                     {"ZAVLI_FTP_RETRY", "1"},
                                                                     {"ZAVLI_FTP_RETRY_DELAY", "0"}});
    ASSERT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const std::size_t stor = result.out.find("> STOR ");
    ASSERT_NE(stor, std::string::npos) << result.out;
    const std::string temporary = result.out.substr(stor + 7, result.out.find('\n', stor) - stor - 7);
    EXPECT_EQ(second, "DELE " + temporary);
    EXPECT_TRUE(Has(result.out, "\n! Skipped: remote.bin on the server already has the size of local.bin"))
        << result.out;
    EXPECT_FALSE(Has(result.out, "could not be deleted")) << result.out;
    EXPECT_EQ(ReportTail(result.out).rfind("Request 36 Done.\nStatusCode = 213\n", 0), 0u) << result.out;
  }
}

// The upload's folder, missing in part, made level by level: what is there
// is entered, what is not is made and then entered, from the root for an
// absolute path and from the log-in's folder for a relative one. Another
// run that makes a level first is no failure.
TEST_F(MirrorRun, CreateDirsMakesTheMissingLevelsOfTheFolder) {
  WriteFile(Local(), kNew);
  const struct {
    const char* what;
    const char* dir;
    std::vector<std::pair<std::string, std::string>> dialogue;  // command, reply
  } cases[] = {
      {"absolute, two levels missing",
       "/in/2024/03",
       {{"CWD /", "250 ok"},
        {"CWD in", "250 ok"},
        {"CWD 2024", "550 Failed to change directory."},
        {"MKD 2024", "257 \"/in/2024\" created"},
        {"CWD 2024", "250 ok"},
        {"CWD 03", "550 Failed to change directory."},
        {"MKD 03", "257 \"/in/2024/03\" created"},
        {"CWD 03", "250 ok"}}},
      {"relative",
       "in/new",
       {{"CWD in", "250 ok"},
        {"CWD new", "550 Failed to change directory."},
        {"MKD new", "257 \"new\" created"},
        {"CWD new", "250 ok"}}},
      {"made meanwhile by another run",
       "/drop",
       {{"CWD /", "250 ok"},
        {"CWD drop", "550 Failed to change directory."},
        {"MKD drop", "550 Create directory operation failed."},
        {"CWD drop", "250 ok"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string stored;
    std::vector<std::string> sent;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Send("220 scripted\r\n");
      s.Expect("USER user");
      s.Send("331 password\r\n");
      s.Expect("PASS secret");
      s.Send("230 in\r\n");
      s.Expect(std::string("CWD ") + c.dir);
      s.Send("550 Failed to change directory.\r\n");
      for (const auto& [command, reply] : c.dialogue) {
        sent.push_back(s.Expect(command.substr(0, 3)));
        s.Send(reply + "\r\n");
      }
      s.Expect("TYPE I");
      s.Send("200 type\r\n");
      stored = s.ReceiveAndQuit(Passive(s, "STOR remote.bin"), "150 Ok to send data.");
    });
    const ChildResult result = RunTool(Command(peer.Port(), "put", c.dir), {{"ZAVLI_FTP_CREATE_DIRS", "1"}});
    ASSERT_EQ(peer.Finish(), "") << result.out;
    std::vector<std::string> expected;
    for (const auto& step : c.dialogue) expected.push_back(step.first);
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(stored, kNew);
    EXPECT_EQ(ReportTail(result.out).rfind("Request 18 Done.\nStatusCode = 226\n", 0), 0u) << result.out;
  }
}

// A MKD the server refuses fails the run with its code and reply, and
// nothing is stored; without the setting the CWD's refusal fails it.
TEST_F(MirrorRun, CreateDirsFailsWithTheServersRefusalOfMkd) {
  WriteFile(Local(), kNew);
  ScriptedPeer peer([&](ScriptedPeer& s) {
    s.Send("220 scripted\r\n");
    s.Expect("USER user");
    s.Send("331 password\r\n");
    s.Expect("PASS secret");
    s.Send("230 in\r\n");
    s.Expect("CWD /locked/in");
    s.Send("550 Failed to change directory.\r\n");
    s.Expect("CWD /");
    s.Send("250 ok\r\n");
    s.Expect("CWD locked");
    s.Send("550 Failed to change directory.\r\n");
    s.Expect("MKD locked");
    s.Send("553 Permission denied.\r\n");
    s.Expect("CWD locked");
    s.Send("550 Failed to change directory.\r\n");
  });
  const ChildResult result = RunTool(Command(peer.Port(), "put", "/locked/in"), {{"ZAVLI_FTP_CREATE_DIRS", "1"}});
  ASSERT_EQ(peer.Finish(), "") << result.out;
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(ReadFile(ResultFile()), "553");
  EXPECT_EQ(ReportTail(result.out)
                .rfind("Request 36 Done.\nStatusCode = 553\nLastResponse was : \"553 Permission denied.\"\n"
                       "Error = 553 (553 Permission denied.)\n36\n",
                       0),
            0u)
      << result.out;
  EXPECT_EQ(ReadFile(Local()), kNew);
}

// The remote file is deleted only once the download is in place: when DELE
// arrives the local file already holds the new bytes.
TEST_F(MirrorRun, DeleteAfterDeletesTheRemoteFileOnceTheDownloadIsInPlace) {
  WriteFile(Local(), kOld);
  std::string localAtDele;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    LogIn(s);
    Deliver(s, kNew);
    s.Expect("DELE remote.bin");
    localAtDele = ReadFile(Local());
    s.Send("250 Delete operation successful.\r\n");
    Quit(s);
  });
  const ChildResult result = RunTool(Command(peer.Port(), "get"), {{"ZAVLI_FTP_DELETE_AFTER", "1"}});
  ASSERT_EQ(peer.Finish(), "") << result.out;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(localAtDele, kNew);
  EXPECT_EQ(ReadFile(Local()), kNew);
  EXPECT_EQ(ReportTail(result.out).rfind("Request 6 Done.\nStatusCode = 226\n", 0), 0u) << result.out;
}

// A copy that the check after the transfer finds wrong is never put in
// place, and the remote file is not deleted.
TEST_F(MirrorRun, NoDeleAfterADownloadThatFailsItsCheck) {
  WriteFile(Local(), kOld);
  ScriptedPeer peer([&](ScriptedPeer& s) {
    LogIn(s);
    Deliver(s, kNew);
    s.Expect("SIZE remote.bin");
    s.Send("213 4096\r\n");
    s.ExpectClosed();
  });
  const ChildResult result =
      RunTool(Command(peer.Port(), "get"), {{"ZAVLI_FTP_DELETE_AFTER", "1"}, {"ZAVLI_FTP_VERIFY", "size"}});
  ASSERT_EQ(peer.Finish(), "") << result.out;
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(ReadFile(ResultFile()), "426");
  EXPECT_FALSE(Has(result.out, "> DELE")) << result.out;
  EXPECT_EQ(ReadFile(Local()), kOld);
}

// A refused DELE fails the run with the server's code; the download stays
// in place (the next run fetches the file again).
TEST_F(MirrorRun, ARefusedDeleFailsTheRunAndKeepsTheDownload) {
  WriteFile(Local(), kOld);
  ScriptedPeer peer([&](ScriptedPeer& s) {
    LogIn(s);
    // Retries probe the file, for a download that may resume.
    Probe(s, Size(kNew), "213 20240301120000");
    Deliver(s, kNew);
    s.Expect("DELE remote.bin");
    s.Send("550 Permission denied.\r\n");
  });
  const ChildResult result =
      RunTool(Command(peer.Port(), "get"), {{"ZAVLI_FTP_DELETE_AFTER", "1"}, {"ZAVLI_FTP_RETRY", "2"}});
  ASSERT_EQ(peer.Finish(), "") << result.out;
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(ReadFile(ResultFile()), "550");
  EXPECT_EQ(ReadFile(Local()), kNew);
  EXPECT_EQ(Entries(Work()), (std::set<std::string>{"local.bin", "zavli_ftp.log"}));
  EXPECT_EQ(ReportTail(result.out)
                .rfind("Request 6 Done.\nStatusCode = 550\nLastResponse was : \"550 Permission denied.\"\n"
                       "Error = 550 (550 Permission denied.)\n6\n",
                       0),
            0u)
      << result.out;
  EXPECT_TRUE(Has(result.err, "failed: 550 Permission denied.")) << result.err;
}

// A DELE lost with its connection is tried again without a second
// download: the next session only deletes, once SIZE and MDTM say the remote
// file is still the one downloaded. One that has changed since (a new
// version put there meanwhile) stays for the next run to fetch; one that is
// gone (the lost DELE was carried out) leaves nothing to do.
TEST_F(MirrorRun, ARetryAfterTheDownloadIsInPlaceOnlyDeletes) {
  enum TOutcome { kDeleted, kKept, kGone };
  const struct {
    const char* what;
    std::string size;
    std::string mdtm;
    TOutcome outcome;
  } cases[] = {
      {"the same file", Size(kNew), "213 20240301120000", kDeleted},
      {"another size", Size(kNew + "more"), "213 20240301120000", kKept},
      {"another time", Size(kNew), "213 20240302120000", kKept},
      {"SIZE refused now", "550 Not now.", "213 20240301120000", kKept},
      {"MDTM not understood now", Size(kNew), "500 Unknown command.", kKept},
      {"gone", "550 remote.bin: No such file or directory.", "550 remote.bin: No such file or directory.", kGone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(Local().c_str());
    ScriptedPeer peer([&](ScriptedPeer& s) {
      LogIn(s);
      Probe(s, Size(kNew), "213 20240301120000");
      Deliver(s, kNew);
      s.Expect("DELE remote.bin");
      s.Send("421 Service not available, closing control connection.\r\n");
      s.NextSession();
      LogIn(s);
      Probe(s, c.size, c.mdtm);
      if (c.outcome == kKept) {
        s.ExpectClosed();
        return;
      }
      if (c.outcome == kDeleted) {
        s.Expect("DELE remote.bin");
        s.Send("250 Delete operation successful.\r\n");
      }
      Quit(s);
    });
    const ChildResult result = RunTool(Command(peer.Port(), "get"), {{"ZAVLI_FTP_DELETE_AFTER", "1"},
                                                                     {"ZAVLI_FTP_RETRY", "1"},
                                                                     {"ZAVLI_FTP_RETRY_DELAY", "0"}});
    ASSERT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(ReadFile(Local()), kNew);
    if (c.outcome == kKept) {
      EXPECT_EQ(result.status, 1) << result.out << result.err;
      EXPECT_EQ(ReadFile(ResultFile()), "550");
      EXPECT_TRUE(
          Has(result.out, "\n! 550 remote.bin is not the file downloaded any more: it stays on the server\n"))
          << result.out;
      continue;
    }
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(ReadFile(ResultFile()), "0");
    EXPECT_EQ(Has(result.out, "\n! remote.bin is not on the server any more: nothing is left to delete\n"),
              c.outcome == kGone)
        << result.out;
    // The report tells the transfer, whatever the retry did after it.
    EXPECT_EQ(ReportTail(result.out)
                  .rfind("Request 6 Done.\nStatusCode = 226\nLastResponse was : \"226 Transfer complete.\"\n", 0),
              0u)
        << result.out;
  }
}

// After a good upload the local file goes; one that was written again
// during the upload stays, and the run says why.
TEST_F(MirrorRun, DeleteAfterRemovesTheUploadedFileUnlessItChanged) {
  WriteFile(Local(), kNew);
  {
    std::string stored;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      LogIn(s);
      stored = s.ReceiveAndQuit(Passive(s, "STOR remote.bin"), "150 Ok to send data.");
    });
    const ChildResult result = RunTool(Command(peer.Port(), "put"), {{"ZAVLI_FTP_DELETE_AFTER", "1"}});
    ASSERT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(stored, kNew);
    EXPECT_FALSE(std::filesystem::exists(Local()));
    EXPECT_TRUE(Has(result.out, "\n! local.bin removed\n")) << result.out;
  }
  WriteFile(Local(), kNew);
  ScriptedPeer peer([&](ScriptedPeer& s) {
    LogIn(s);
    const int data = Passive(s, "STOR remote.bin");
    s.Send("150 Ok to send data.\r\n");
    s.ReadDataToEnd(data);
    WriteFile(Local(), kNew + "a line written meanwhile\n");
    s.CloseData(data);
    s.Send("226 Transfer complete.\r\n");
    Quit(s);
  });
  const ChildResult result = RunTool(Command(peer.Port(), "put"), {{"ZAVLI_FTP_DELETE_AFTER", "1"}});
  ASSERT_EQ(peer.Finish(), "") << result.out;
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(ReadFile(ResultFile()), "550");
  EXPECT_EQ(ReadFile(Local()), kNew + "a line written meanwhile\n");
  EXPECT_TRUE(Has(result.out, "\n! 550 Cannot remove local.bin: it changed during the upload\n")) << result.out;
}

// Each of the four takes 0 or 1 only; anything else is refused before
// anything is touched.
TEST_F(MirrorRun, BadValuesAreRefusedBeforeAnythingIsTouched) {
  WriteFile(ResultFile(), "0");
  WriteFile(Local(), kOld);
  const std::string closed = "127.0.0.1:" + std::to_string(fixtures::FreeLoopbackPort());
  for (const char* name :
       {"ZAVLI_FTP_CREATE_DIRS", "ZAVLI_FTP_DELETE_AFTER", "ZAVLI_FTP_KEEP_TIME", "ZAVLI_FTP_ONLY_CHANGED"}) {
    for (const char* value : {"", "yes", "2", " 1", "01", "true"}) {
      SCOPED_TRACE(std::string(name) + "=\"" + value + "\"");
      std::vector<std::string> args = Command(0, "get");
      args[1] = closed;
      const ChildResult result = RunTool(args, {{name, value}});
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, std::string("zavli_ftp: ") + name + " must be 0 or 1, not \"" + value + "\"\n");
      EXPECT_EQ(ReadFile(ResultFile()), "0");
      EXPECT_EQ(Entries(Work()), std::set<std::string>{"local.bin"}) << "no log";
    }
  }
}

}  // namespace
}  // namespace zavli
