// ZAVLI_FTP_VERIFY and ZAVLI_FTP_ATOMIC_UPLOAD against scripted servers: a
// wrong copy in either direction, one tried again, a server that offers no
// digest, RNTO refused over an existing name, and a retried atomic upload
// that resumes into its temporary file.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/checked_run.h"
#include "tests/app/running_tool.h"
#include "tests/support/binary_copy.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/child_process.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using testing::BytePattern;
using testing::ChildEnvironment;
using testing::ChildResult;
using testing::DigestOf;
using testing::EntriesOf;
using testing::Holds;
using testing::ReadFile;
using testing::ReportTail;
using testing::ScriptedPeer;
using testing::WriteFile;

const std::string kOld = "yesterday's good copy\n";

// The client's next line must be Command; the server answers Reply.
void Answer(ScriptedPeer& s, const std::string& Command, const std::string& Reply) {
  s.Expect(Command);
  s.Send(Reply + "\r\n");
}

// 220 up to TYPE I answered.
void UpToType(ScriptedPeer& s, const std::string& type = "TYPE I") {
  s.Send("220 scripted\r\n");
  Answer(s, "USER user", "331 password");
  Answer(s, "PASS secret", "230 in");
  Answer(s, "CWD /", "250 ok");
  Answer(s, type, "200 type");
}

// FEAT answered with these features; with none, refused.
void Features(ScriptedPeer& s, const std::vector<std::string>& features) {
  s.Expect("FEAT");
  if (features.empty()) {
    s.Send("500 FEAT not understood.\r\n");
    return;
  }
  std::string reply = "211-Features:\r\n";
  for (const std::string& feature : features) reply += " " + feature + "\r\n";
  s.Send(reply + "211 End\r\n");
}

// PASV, the data connection and the transfer command; returns the data
// connection and puts the command's argument in Name.
int Transfer(ScriptedPeer& s, const std::string& verb, std::string* Name = nullptr) {
  Answer(s, "PASV", "227 Entering Passive Mode " + s.ListenForData());
  const int data = s.AcceptData();
  const std::string line = s.Expect(verb + " ");
  if (Name != nullptr) *Name = line.substr(verb.size() + 1);
  return data;
}

void Deliver(ScriptedPeer& s, int data, const std::string& bytes) {
  s.Send("150 Opening BINARY mode data connection for remote.bin (" + std::to_string(bytes.size()) + " bytes).\r\n");
  s.SendData(data, bytes);
  s.CloseData(data);
  s.Send("226 Transfer complete.\r\n");
}

std::string Receive(ScriptedPeer& s, int data) {
  s.Send("150 Ok to send data.\r\n");
  std::string bytes = s.ReadDataToEnd(data);
  s.CloseData(data);
  s.Send("226 Transfer complete.\r\n");
  return bytes;
}

void Quit(ScriptedPeer& s) { Answer(s, "QUIT", "221 Goodbye."); }

const std::regex kTemporary(R"(\.remote\.bin\.zavli-[A-Za-z0-9]{6})");

class CheckedScriptedRun : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  CheckedScriptedRun() : BinaryCopy(ZAVLI_FTP_BINARY) { WriteFile(Work() + "/local.bin", kOld); }

  // /remote.bin and local.bin: logging on, headless, close when done,
  // passive, result file on.
  static std::vector<std::string> Command(int port, const std::string& op, const std::string& mode = "1") {
    return {"checked",   "127.0.0.1:" + std::to_string(port),
            "user",      "secret",
            "/",         "remote.bin",
            "local.bin", op,
            mode,        "1",
            "1",         "1",
            "1",         "1"};
  }
};

// A copy that differs from the server's fails the run with 426 and both
// values, whichever way it went: a download keeps the old local file, an
// atomic upload deletes its temporary file and never touches the name.
TEST_F(CheckedScriptedRun, AWrongCopyFailsWithBothValues) {
  const std::string file = BytePattern(5000, 1);
  const std::string sha256 = DigestOf(ftpDigestSha256, file);
  const std::string wrong(64, 'e');
  const struct {
    const char* what;
    const char* op;
    ChildEnvironment env;
    std::function<void(ScriptedPeer&, const std::string& file)> check;
    std::string failure;
  } cases[] = {
      {"a download by HASH",
       "get",
       {{"ZAVLI_FTP_VERIFY", "digest"}},
       [&](ScriptedPeer& s, const std::string& f) {
         UpToType(s);
         Features(s, {"SIZE", "HASH SHA-1;SHA-256*;MD5"});
         Deliver(s, Transfer(s, "RETR"), f);
         Answer(s, "HASH remote.bin", "213 SHA-256 0-5000 " + wrong + " remote.bin");
       },
       "426 Verification by HASH SHA-256 failed: the server has " + wrong + ", the local file " + sha256},
      {"a download by SIZE",
       "get",
       {{"ZAVLI_FTP_VERIFY", "size"}},
       [](ScriptedPeer& s, const std::string& f) {
         UpToType(s);
         Deliver(s, Transfer(s, "RETR"), f);
         Answer(s, "SIZE remote.bin", "213 4999");
       },
       "426 Verification by SIZE failed: the server has 4999 bytes, the local file 5000 bytes"},
      {"an atomic upload by XSHA256",
       "put",
       {{"ZAVLI_FTP_VERIFY", "auto"}, {"ZAVLI_FTP_ATOMIC_UPLOAD", "1"}},
       [&](ScriptedPeer& s, const std::string&) {
         UpToType(s);
         Features(s, {"XMD5", "XSHA256", "XCRC"});
         std::string name;
         Receive(s, Transfer(s, "STOR", &name));
         EXPECT_TRUE(std::regex_match(name, kTemporary)) << name;
         Answer(s, "XSHA256 " + name, "250 " + std::string(64, 'E'));
         // The temporary file goes; RNFR never comes.
         Answer(s, "DELE " + name, "250 DELE command successful.");
       },
       "426 Verification by XSHA256 failed: the server has " + wrong + ", the local file " + sha256},
      {"an atomic upload by SIZE",
       "put",
       {{"ZAVLI_FTP_VERIFY", "size"}, {"ZAVLI_FTP_ATOMIC_UPLOAD", "1"}},
       [](ScriptedPeer& s, const std::string&) {
         UpToType(s);
         std::string name;
         Receive(s, Transfer(s, "STOR", &name));
         Answer(s, "SIZE " + name, "213 4096");
         Answer(s, "DELE " + name, "250 DELE command successful.");
       },
       "426 Verification by SIZE failed: the server has 4096 bytes, the local file 5000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool upload = std::string(c.op) == "put";
    WriteFile(Work() + "/local.bin", upload ? file : kOld);
    ScriptedPeer peer([&](ScriptedPeer& s) {
      c.check(s, file);
      s.ExpectClosed();
    });
    const ChildResult result = RunTool(Command(peer.Port(), c.op), c.env);
    ASSERT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(ReadFile(ResultFile()), "426");
    EXPECT_TRUE(Holds(result.out, "\n! " + c.failure + "\n")) << result.out;
    const std::string request = upload ? "18" : "6";
    EXPECT_EQ(ReportTail(result.out), "Request " + request + " Done.\nStatusCode = 426\nLastResponse was : \"" +
                                          c.failure + "\"\nError = 426 (" + c.failure + ")\n" + request + "\n");
    EXPECT_TRUE(Holds(result.err, " failed: 426 Verification by ")) << result.err;
    EXPECT_EQ(ReadFile(Work() + "/local.bin"), upload ? file : kOld);
    EXPECT_EQ(EntriesOf(Work()), (std::set<std::string>{"local.bin", "zavli_ftp.log"}));
  }
}

// With retries a wrong copy is worth another attempt, from zero (nothing of
// it is resumed); the same wrong copy twice is not worth a third.
TEST_F(CheckedScriptedRun, AWrongCopyIsTriedAgainFromZeroButNotTheSameTwice) {
  const std::string file = BytePattern(8000, 2);
  const std::string right = DigestOf(ftpDigestSha256, file);
  const std::string wrong(64, 'a');
  const auto session = [&](ScriptedPeer& s, const std::string& said) {
    UpToType(s);
    Features(s, {"HASH SHA-256*"});
    Answer(s, "SIZE remote.bin", "213 8000");
    Answer(s, "MDTM remote.bin", "213 20240301120000");
    // From the first byte: no REST.
    Deliver(s, Transfer(s, "RETR"), file);
    Answer(s, "HASH remote.bin", "213 SHA-256 0-8000 " + said + " remote.bin");
  };
  for (const bool secondRight : {true, false}) {
    SCOPED_TRACE(secondRight ? "the second copy is right" : "the same wrong copy twice");
    WriteFile(Work() + "/local.bin", kOld);
    std::atomic<bool> third{false};
    ScriptedPeer peer([&](ScriptedPeer& s) {
      session(s, wrong);
      s.ExpectClosed();
      s.NextSession();
      session(s, secondRight ? right : wrong);
      if (secondRight) {
        Quit(s);
        return;
      }
      s.ExpectClosed();
      third = s.ClientComes(1500);
    });
    const ChildResult result =
        RunTool(Command(peer.Port(), "get"),
                {{"ZAVLI_FTP_VERIFY", "digest"}, {"ZAVLI_FTP_RETRY", "3"}, {"ZAVLI_FTP_RETRY_DELAY", "0"}});
    ASSERT_EQ(peer.Finish(), "") << result.out;
    EXPECT_FALSE(third);
    const std::string mismatch =
        "426 Verification by HASH SHA-256 failed: the server has " + wrong + ", the local file " + right;
    EXPECT_TRUE(Holds(result.out, "\n! Attempt 2 of 4 in 0 s: " + mismatch + "\n")) << result.out;
    EXPECT_TRUE(
        Holds(result.out, "\n! Starting the download again from zero: the copy of the attempt before did not verify\n"))
        << result.out;
    if (secondRight) {
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_TRUE(ReadFile(Work() + "/local.bin") == file);
      EXPECT_TRUE(Holds(result.out, "\n! Verified by HASH SHA-256: " + right + "\n")) << result.out;
      EXPECT_EQ(ReportTail(result.out),
                "Request 6 Done.\nStatusCode = 226\nLastResponse was : \"226 Transfer complete.\"\nNo error\n6\n");
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(ReadFile(ResultFile()), "426");
      EXPECT_TRUE(Holds(result.err, " failed after 2 attempts: 426 Verification by HASH SHA-256 failed: "))
          << result.err;
      EXPECT_TRUE(Holds(result.err, " (as in the attempt before)\n")) << result.err;
      EXPECT_EQ(ReadFile(Work() + "/local.bin"), kOld);
    }
    EXPECT_EQ(EntriesOf(Work()), (std::set<std::string>{"local.bin", "zavli_ftp.log"}));
  }
}

// A download cut halfway and resumed with REST is verified by the digest of
// the whole local file, the bytes of the first attempt read back from it:
// from the hidden file, and from a file written in place (here the run's
// standard error, a regular file named through /proc).
TEST_F(CheckedScriptedRun, AResumedDownloadIsVerifiedByTheDigestOfTheWholeFile) {
  const std::string file = BytePattern(60000, 7);
  const std::string whole = DigestOf(ftpDigestSha256, file);
  const auto upToRetr = [](ScriptedPeer& s) {
    UpToType(s);
    Features(s, {"HASH SHA-256*"});
    Answer(s, "SIZE remote.bin", "213 60000");
    Answer(s, "MDTM remote.bin", "213 20240301120000");
  };
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "written in place" : "the hidden file");
    WriteFile(Work() + "/local.bin", kOld);
    ScriptedPeer peer([&](ScriptedPeer& s) {
      upToRetr(s);
      const int cut = Transfer(s, "RETR");
      s.Send("150 Opening BINARY mode data connection for remote.bin (60000 bytes).\r\n");
      s.SendData(cut, file.substr(0, 30000));
      s.CloseData(cut);
      s.Send("426 Failure writing network stream.\r\n");
      s.ExpectClosed();
      s.NextSession();
      upToRetr(s);
      Answer(s, "PASV", "227 Entering Passive Mode " + s.ListenForData());
      Answer(s, "REST 30000", "350 Restart position accepted (30000).");
      const int data = s.AcceptData();
      s.Expect("RETR remote.bin");
      s.Send("150 Opening BINARY mode data connection for remote.bin (30000 bytes).\r\n");
      s.SendData(data, file.substr(30000));
      s.CloseData(data);
      s.Send("226 Transfer complete.\r\n");
      Answer(s, "HASH remote.bin", "213 SHA-256 0-60000 " + whole + " remote.bin");
      Quit(s);
    });
    std::vector<std::string> args = Command(peer.Port(), "get");
    if (inPlace) args[6] = "/proc/self/fd/2";
    testing::RunningTool tool(
        *this, args, {{"ZAVLI_FTP_VERIFY", "digest"}, {"ZAVLI_FTP_RETRY", "1"}, {"ZAVLI_FTP_RETRY_DELAY", "0"}});
    ASSERT_TRUE(tool.Ended(20000)) << tool.Out();
    ASSERT_EQ(peer.Finish(), "") << tool.Out();
    EXPECT_EQ(tool.ExitStatus(), 0) << tool.Out();
    EXPECT_TRUE(Holds(tool.Out(), "\n! Verified by HASH SHA-256: " + whole + "\n")) << tool.Out();
    EXPECT_TRUE(ReadFile(inPlace ? dir.File("err.txt") : Work() + "/local.bin") == file);
  }
}

// What is checked where no digest can be had: with "digest" the run fails
// before anything moves; with "auto" SIZE stands in, and without SIZE (or a
// SIZE answer that gives no size) one line says that nothing could be
// checked, where "size" fails. ASCII mode checks nothing.
TEST_F(CheckedScriptedRun, WhatIsCheckedWithoutADigest) {
  const std::string file = BytePattern(3000, 3);
  const struct {
    const char* what;
    const char* mode;  // ZAVLI_FTP_VERIFY
    std::function<void(ScriptedPeer&)> script;
    int status;
    std::string line;  // in the dialogue
  } cases[] = {
      {"digest, none among the features", "digest",
       [](ScriptedPeer& s) {
         UpToType(s);
         Features(s, {"SIZE", "MDTM", "XSHA"});
       },
       1,
       "Error = 500 (500 ZAVLI_FTP_VERIFY=digest, but the server offers no digest: its features name neither HASH "
       "nor XSHA512, XSHA256, XSHA1, XMD5 or XCRC)"},
      {"digest, FEAT refused", "digest",
       [](ScriptedPeer& s) {
         UpToType(s);
         Features(s, {});
       },
       1, "Error = 500 (500 ZAVLI_FTP_VERIFY=digest, but the server offers no digest: it does not answer FEAT)"},
      {"auto, HASH refused: SIZE instead", "auto",
       [&](ScriptedPeer& s) {
         UpToType(s);
         Features(s, {"HASH SHA-1*"});
         Deliver(s, Transfer(s, "RETR"), file);
         Answer(s, "HASH remote.bin", "502 HASH not now.");
         Answer(s, "SIZE remote.bin", "213 3000");
         Quit(s);
       },
       0,
       "! No digest to verify with: the server refused HASH SHA-1 (502 HASH not now.); verifying by SIZE\n"
       "> SIZE remote.bin\n< 213 3000\n! Verified by SIZE: 3000 bytes"},
      {"auto, neither FEAT nor SIZE", "auto",
       [&](ScriptedPeer& s) {
         UpToType(s);
         Features(s, {});
         Deliver(s, Transfer(s, "RETR"), file);
         Answer(s, "SIZE remote.bin", "502 SIZE not implemented.");
         Quit(s);
       },
       0, "! Nothing could be verified: the server refused SIZE (502 SIZE not implemented.)"},
      {"auto, SIZE answered without a size", "auto",
       [&](ScriptedPeer& s) {
         UpToType(s);
         Features(s, {});
         Deliver(s, Transfer(s, "RETR"), file);
         Answer(s, "SIZE remote.bin", "213 unknown");
         Quit(s);
       },
       0, "! Nothing could be verified: the answer to SIZE gives no size (213 unknown)"},
      {"size, SIZE answered without a size", "size",
       [&](ScriptedPeer& s) {
         UpToType(s);
         Deliver(s, Transfer(s, "RETR"), file);
         Answer(s, "SIZE remote.bin", "213 unknown");
       },
       1, "Error = 500 (500 The answer to SIZE gives no size: 213 unknown)"},
      {"ASCII mode", "digest",
       [&](ScriptedPeer& s) {
         UpToType(s, "TYPE A");
         Deliver(s, Transfer(s, "RETR"), file);
         Quit(s);
       },
       0, "! Not verified: ASCII mode converts the line ends, so the two copies differ by design"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Work() + "/local.bin", kOld);
    const bool ascii = std::string(c.what) == "ASCII mode";
    ScriptedPeer peer([&](ScriptedPeer& s) {
      c.script(s);
      if (c.status != 0) s.ExpectClosed();
    });
    const ChildResult result = RunTool(Command(peer.Port(), "get", ascii ? "0" : "1"), {{"ZAVLI_FTP_VERIFY", c.mode}});
    ASSERT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_TRUE(Holds(result.out, "\n" + c.line + "\n")) << result.out;
    if (c.status != 0) {
      EXPECT_EQ(ReadFile(ResultFile()), "500");
      // Only a check that cannot be had at all stops the transfer before
      // it starts.
      if (std::string(c.mode) == "digest") {
        EXPECT_FALSE(Holds(result.out, "> PASV")) << "the transfer was not to start";
      }
      EXPECT_EQ(ReadFile(Work() + "/local.bin"), kOld);
    } else {
      EXPECT_EQ(ReportTail(result.out).rfind("Request 6 Done.\nStatusCode = 226\n", 0), 0u) << result.out;
    }
  }
}

// A server that will not rename over an existing file: the name is deleted
// and the rename made again, in a "! " line. A server that refuses the
// rename for another reason fails the run with its code, and the temporary
// file goes; once the old file is gone, the temporary file is the only copy
// and stays.
TEST_F(CheckedScriptedRun, RntoRefusedOverAnExistingName) {
  const std::string file = BytePattern(4000, 4);
  WriteFile(Work() + "/local.bin", file);
  const struct {
    const char* what;
    std::function<void(ScriptedPeer&, const std::string& name)> rename;
    int status;
    const char* result;
    std::vector<std::string> lines;
  } cases[] = {
      {"deleted and renamed again",
       [](ScriptedPeer& s, const std::string& name) {
         Answer(s, "RNTO remote.bin", "553 remote.bin: file exists.");
         Answer(s, "DELE remote.bin", "250 DELE command successful.");
         Answer(s, "RNFR " + name, "350 Ready for RNTO.");
         Answer(s, "RNTO remote.bin", "250 Rename successful.");
         Quit(s);
       },
       0,
       "0",
       {"! The server refused to rename NAME to remote.bin (553 remote.bin: file exists.): deleting remote.bin and "
        "renaming again",
        "LastResponse was : \"226 Transfer complete.\""}},
      {"nothing there to delete",
       [](ScriptedPeer& s, const std::string& name) {
         Answer(s, "RNTO remote.bin", "550 Permission denied.");
         Answer(s, "DELE remote.bin", "550 remote.bin: No such file.");
         Answer(s, "DELE " + name, "250 DELE command successful.");
       },
       1,
       "550",
       {"LastResponse was : \"550 Permission denied.\"", "Error = 550 (550 Permission denied.)"}},
      {"no renames at all",
       [](ScriptedPeer& s, const std::string& name) {
         s.Send("502 RNFR not implemented.\r\n");
         Answer(s, "DELE " + name, "250 DELE command successful.");
       },
       1,
       "502",
       {"Error = 502 (502 RNFR not implemented.)"}},
      {"refused again once the old file is gone",
       [](ScriptedPeer& s, const std::string& name) {
         Answer(s, "RNTO remote.bin", "553 remote.bin: file exists.");
         Answer(s, "DELE remote.bin", "250 DELE command successful.");
         Answer(s, "RNFR " + name, "350 Ready for RNTO.");
         Answer(s, "RNTO remote.bin", "553 Not allowed.");
       },
       1,
       "553",
       {"Error = 553 (553 Not allowed. (remote.bin was deleted to make room; the new file stays as NAME))"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name;
    std::string stored;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      UpToType(s);
      stored = Receive(s, Transfer(s, "STOR", &name));
      s.Expect("RNFR " + name);
      if (std::string(c.what) != "no renames at all") s.Send("350 Ready for RNTO.\r\n");
      c.rename(s, name);
      if (c.status != 0) s.ExpectClosed();
    });
    const ChildResult result = RunTool(Command(peer.Port(), "put"), {{"ZAVLI_FTP_ATOMIC_UPLOAD", "1"}});
    ASSERT_EQ(peer.Finish(), "") << result.out;
    EXPECT_TRUE(stored == file);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_EQ(ReadFile(ResultFile()), c.result);
    for (std::string line : c.lines) {
      if (const std::size_t at = line.find("NAME"); at != std::string::npos) line.replace(at, 4, name);
      EXPECT_TRUE(Holds(result.out, "\n" + line + "\n")) << line << "\n" << result.out;
    }
  }
}

// A run ended (a signal, the deadline) while the server deletes the old
// file to make room for the rename: once that DELE has been answered, the
// temporary file is the only copy on the server and stays, as when the rename
// after it is refused.
TEST_F(CheckedScriptedRun, AnEndingWhileTheOldFileIsDeletedKeepsTheNewOne) {
  const std::string file = BytePattern(4000, 6);
  WriteFile(Work() + "/local.bin", file);
  const struct {
    const char* what;
    ChildEnvironment env;
    int signal;  // 0: the deadline ends the run
    const char* ending;
  } cases[] = {
      {"SIGTERM", {{"ZAVLI_FTP_ATOMIC_UPLOAD", "1"}}, SIGTERM, "426 Interrupted by SIGTERM"},
      {"the deadline",
       {{"ZAVLI_FTP_ATOMIC_UPLOAD", "1"}, {"ZAVLI_FTP_MAX_TIME", "1"}},
       0,
       "426 Maximum time of 1 s reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name;
    std::atomic<bool> deleting{false};
    std::atomic<bool> ended{false};
    ScriptedPeer peer([&](ScriptedPeer& s) {
      UpToType(s);
      Receive(s, Transfer(s, "STOR", &name));
      Answer(s, "RNFR " + name, "350 Ready for RNTO.");
      Answer(s, "RNTO remote.bin", "553 remote.bin: file exists.");
      s.Expect("DELE remote.bin");
      deleting = true;
      // The server takes its time; the run is ended meanwhile.
      for (int i = 0; i < 300 && !ended; ++i) s.Pause(10);
      s.Send("250 DELE command successful.\r\n");
      // No DELE of the temporary file: the session just ends.
      s.ExpectClosed();
    });
    testing::RunningTool tool(*this, Command(peer.Port(), "put"), c.env);
    ASSERT_TRUE(testing::WaitFor(deleting));
    if (c.signal != 0) tool.Signal(c.signal);
    // The run waits for the DELE's answer within its grace.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.signal != 0 ? 200 : 1200));
    ended = true;
    ASSERT_TRUE(tool.Ended(10000));
    ASSERT_EQ(peer.Finish(), "") << tool.Out();
    EXPECT_EQ(tool.ExitStatus(), 1) << tool.Out();
    EXPECT_EQ(ReadFile(ResultFile()), "426");
    EXPECT_TRUE(Holds(tool.Out(), "\nError = 426 (" + std::string(c.ending) + " (remote.bin was deleted to make room; "
                                      "the new file stays as " + name + "))\n"))
        << tool.Out();
    EXPECT_EQ(ReadFile(Work() + "/local.bin"), file);
  }
}

// A run ended while the server renames the temporary file: once RNTO has
// been answered, the new file has its name and no temporary file is left to
// delete; the failure says where the file is.
TEST_F(CheckedScriptedRun, AnEndingWhileTheRenameIsAnsweredLeavesTheNewFileInPlace) {
  const std::string file = BytePattern(4000, 7);
  WriteFile(Work() + "/local.bin", file);
  std::string name;
  std::atomic<bool> renaming{false};
  std::atomic<bool> ended{false};
  ScriptedPeer peer([&](ScriptedPeer& s) {
    UpToType(s);
    Receive(s, Transfer(s, "STOR", &name));
    Answer(s, "RNFR " + name, "350 Ready for RNTO.");
    s.Expect("RNTO remote.bin");
    renaming = true;
    for (int i = 0; i < 300 && !ended; ++i) s.Pause(10);
    s.Send("250 Rename successful.\r\n");
    // No DELE of a name that is gone.
    s.ExpectClosed();
  });
  testing::RunningTool tool(*this, Command(peer.Port(), "put"), {{"ZAVLI_FTP_ATOMIC_UPLOAD", "1"}});
  ASSERT_TRUE(testing::WaitFor(renaming));
  tool.Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ended = true;
  ASSERT_TRUE(tool.Ended(10000));
  ASSERT_EQ(peer.Finish(), "") << tool.Out();
  EXPECT_EQ(tool.ExitStatus(), 1) << tool.Out();
  EXPECT_EQ(ReadFile(ResultFile()), "426");
  EXPECT_TRUE(Holds(tool.Out(), "\nError = 426 (426 Interrupted by SIGTERM (the new file was in place as remote.bin "
                                "already))\n"))
      << tool.Out();
  EXPECT_FALSE(Holds(tool.Out(), "could not be deleted")) << tool.Out();
}

// A retried atomic upload continues its temporary file from where the
// server's SIZE of it ends: REST and STOR, or APPE where the server refuses
// REST (or answers it otherwise than with 350); what the server holds in the
// end is the file.
TEST_F(CheckedScriptedRun, ARetriedAtomicUploadResumesIntoItsTemporaryFile) {
  const std::string file = BytePattern(200000, 5);
  WriteFile(Work() + "/local.bin", file);
  const struct {
    const char* what;
    const char* rest;  // the answer to REST
    const char* verb;  // what then writes the rest
    const char* note;
  } cases[] = {
      {"REST accepted", "350 Restart position accepted.", "STOR", nullptr},
      {"REST refused", "502 REST not implemented.", "APPE",
       "! The server refused REST OFFSET (502 REST not implemented.): appending with APPE instead"},
      {"REST answered with 200", "200 REST ignored.", "APPE",
       "! The server answered REST OFFSET with 200, not 350: appending with APPE instead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string first;
    std::string rest;
    std::string name;
    int64_t offset = -1;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      UpToType(s);
      int data = Transfer(s, "STOR", &name);
      s.Send("150 Ok to send data.\r\n");
      char some[30000];
      while (first.size() < 30000) {
        const ssize_t n = ::recv(data, some, sizeof some - first.size(), 0);
        if (n <= 0) break;
        first.append(some, static_cast<std::size_t>(n));
      }
      s.ResetData(data);
      s.Pause(50);
      s.Send("426 Failure reading network stream.\r\n");
      // Another attempt follows and resumes: the file stays.
      s.ExpectClosed();

      s.NextSession();
      UpToType(s);
      Answer(s, "SIZE " + name, "213 " + std::to_string(first.size()));
      Answer(s, "PASV", "227 Entering Passive Mode " + s.ListenForData());
      offset = std::stoll(s.Expect("REST ").substr(5));
      s.Send(std::string(c.rest) + "\r\n");
      if (c.rest[0] == '5') {
        Answer(s, "PASV", "227 Entering Passive Mode " + s.ListenForData());
      }
      data = s.AcceptData();
      s.Expect(std::string(c.verb) + " " + name);
      rest = Receive(s, data);
      Answer(s, "RNFR " + name, "350 Ready for RNTO.");
      Answer(s, "RNTO remote.bin", "250 Rename successful.");
      Quit(s);
    });
    const ChildResult result =
        RunTool(Command(peer.Port(), "put"),
                {{"ZAVLI_FTP_ATOMIC_UPLOAD", "1"}, {"ZAVLI_FTP_RETRY", "1"}, {"ZAVLI_FTP_RETRY_DELAY", "0"}});
    ASSERT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(offset, static_cast<int64_t>(first.size()));
    EXPECT_TRUE(first + rest == file) << first.size() << " + " << rest.size() << " bytes";
    if (c.note != nullptr) {
      std::string note = c.note;
      note.replace(note.find("OFFSET"), 6, std::to_string(offset));
      EXPECT_TRUE(Holds(result.out, "\n" + note + "\n")) << result.out;
    }
    EXPECT_EQ(ReportTail(result.out),
              "Request 18 Done.\nStatusCode = 226\nLastResponse was : \"226 Transfer complete.\"\nNo error\n18\n");
  }
}

}  // namespace
}  // namespace zavli
