// The tool run with nobody watching: every run ends by itself and says what
// happened, a failed download never costs the file that was there, a signal
// ends the run with its report, and errors.txt never shows a stale success.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/server_process.h"
#include "tests/app/running_tool.h"
#include "tests/app/scripted_session.h"
#include "tests/fixtures/vsftpd_server.h"
#include "tests/support/binary_copy.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using testing::ChildEnvironment;
using testing::Entries;
using testing::ModeOf;
using testing::RunningTool;
using testing::ChildResult;
using testing::ReadFile;
using testing::ScriptedPeer;
using testing::WriteFile;

const std::string kOld = "yesterday's good copy\n";
const ChildEnvironment kOneSecond = {{"ZAVLI_FTP_TIMEOUT", "1"}};

// 220, USER, PASS, CWD /, TYPE I, PASV; the data connection accepted and
// RETR taken. Returns the data connection.
int UpToRetr(ScriptedPeer& s) { return testing::UpToTransfer(s, "/", "RETR remote.bin"); }

// "dir/" of "dir/name".
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// The last lines of a run's report: the "Error = " or "No error" line and
// the request number.
std::string ReportTail(const std::string& out) {
  const std::size_t request = out.rfind("\nRequest ");
  return request == std::string::npos ? "" : out.substr(request + 1);
}

class UnattendedRun : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  UnattendedRun() : BinaryCopy(ZAVLI_FTP_BINARY) {}

  // A binary get of /remote.bin into Local (relative to work/): no log,
  // headless, close when done, passive, result file on.
  static std::vector<std::string> Get(int port, const std::string& local, const std::string& user = "user",
                                      const std::string& hostFile = "remote.bin") {
    return {"unattended", "127.0.0.1:" + std::to_string(port), user, "secret", "/", hostFile, local, "get", "1", "0",
            "0", "1", "1", "1"};
  }
  // work/ holds the old file (and only it) before each download.
  void PlaceOldFile() {
    std::filesystem::remove_all(Work());
    std::filesystem::create_directory(Work());
    WriteFile(Work() + "/local.bin", kOld);
    ::chmod((Work() + "/local.bin").c_str(), 0640);
  }
};

TEST_F(UnattendedRun, ABadTimeoutIsRefusedBeforeAnythingIsTouched) {
  WriteFile(ResultFile(), "0");
  const std::string refused = "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
  for (const char* value : {"abc", "-1", "1.5", "", " 5", "5 ", "99999999999", "0x10"}) {
    SCOPED_TRACE(std::string("\"") + value + "\"");
    const ChildResult result =
        RunTool({"c", refused, "u", "p", "/", "f", "local.bin", "get", "1", "1", "0", "1"}, {{"ZAVLI_FTP_TIMEOUT", value}});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("zavli_ftp: ZAVLI_FTP_TIMEOUT must be a whole number of seconds (0 waits for "
                                      "ever), not \"") +
                              value + "\"\n");
    EXPECT_EQ(ReadFile(ResultFile()), "0") << "the result file was touched";
    EXPECT_EQ(Entries(Work()), std::set<std::string>{}) << "no log, no local file";
  }
}

// A server that falls silent: the run ends by itself after the time-out of
// ZAVLI_FTP_TIMEOUT, with its report, 426 and exit status 1, and the old
// file is as it was.
TEST_F(UnattendedRun, ASilentServerEndsTheRunAfterTheTimeOut) {
  const struct {
    const char* what;
    std::function<void(ScriptedPeer&)> script;
    const char* text;
  } cases[] = {
      {"no greeting", [](ScriptedPeer& s) { s.ExpectClosed(); }, "426 Timeout waiting for the greeting"},
      {"150 and no data",
       [](ScriptedPeer& s) {
         const int data = UpToRetr(s);
         s.Send("150 Opening BINARY mode data connection for remote.bin (1000 bytes).\r\n");
         s.ReadDataToEnd(data);
         s.CloseData(data);
         s.ExpectClosed();
       },
       "426 Timeout waiting for data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlaceOldFile();
    ScriptedPeer peer(c.script);
    const ChildResult result = RunTool(Get(peer.Port(), "local.bin"), kOneSecond, 15000);
    EXPECT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(ReportTail(result.out).substr(0, 16), "Request 6 Done.\n") << result.out;
    EXPECT_NE(result.out.find(std::string("\nError = 426 (") + c.text + ")\n6\n"), std::string::npos) << result.out;
    EXPECT_EQ(ReadFile(ResultFile()), "426");
    EXPECT_EQ(ReadFile(Work() + "/local.bin"), kOld);
    EXPECT_EQ(Entries(Work()), std::set<std::string>{"local.bin"});
  }
}

struct FailedDownload {
  const char* what;
  std::function<void(ScriptedPeer&)> script;
  const char* result;  // errors.txt
};

// A download that fails, whatever the stage, leaves the old file byte for
// byte as it was and nothing else in its folder.
TEST_F(UnattendedRun, AFailedDownloadKeepsTheOldFile) {
  const FailedDownload cases[] = {
      {"missing file",
       [](ScriptedPeer& s) {
         const int data = UpToRetr(s);
         s.Send("550 remote.bin: No such file or directory.\r\n");
         s.ReadDataToEnd(data);
         s.CloseData(data);
       },
       "550"},
      {"refused log-in",
       [](ScriptedPeer& s) {
         s.Send("220 scripted\r\n");
         s.Expect("USER user");
         s.Send("331 password\r\n");
         s.Expect("PASS secret");
         s.Send("530 Login incorrect.\r\n");
       },
       "530"},
      {"data connection cut",
       [](ScriptedPeer& s) {
         const int data = UpToRetr(s);
         s.Send("150 here it comes\r\n");
         s.SendData(data, std::string(20000, 'x'));
         s.Pause(100);
         s.ResetData(data);
         s.Pause(100);
         s.Send("426 Connection closed; transfer aborted.\r\n");
       },
       "426"},
      {"short after 226",
       [](ScriptedPeer& s) {
         const int data = UpToRetr(s);
         s.Send("150 Opening BINARY mode data connection for remote.bin (1000000 bytes).\r\n");
         s.SendData(data, std::string(500000, 'y'));
         s.CloseData(data);
         s.Send("226 Transfer complete.\r\n");
       },
       "426"},
  };
  for (const FailedDownload& c : cases) {
    SCOPED_TRACE(c.what);
    PlaceOldFile();
    ScriptedPeer peer(c.script);
    const ChildResult result = RunTool(Get(peer.Port(), "local.bin"));
    EXPECT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(ReadFile(ResultFile()), c.result) << result.out;
    EXPECT_EQ(ReadFile(Work() + "/local.bin"), kOld);
    EXPECT_EQ(ModeOf(Work() + "/local.bin"), 0640u);
    EXPECT_EQ(Entries(Work()), std::set<std::string>{"local.bin"});
  }
}

// A good download replaces the file a link points to, with the old file's
// permission bits, and leaves the link a link; a new file gets what the
// umask leaves of 0666; /dev/null takes the bytes in place.
TEST_F(UnattendedRun, AGoodDownloadReplacesTheTarget) {
  const std::string bytes(70000, 'n');
  const auto serve = [&](ScriptedPeer& s) {
    s.DeliverAndQuit(UpToRetr(s), "150 Opening BINARY mode data connection for remote.bin (70000 bytes).", bytes);
  };
  PlaceOldFile();
  std::filesystem::create_directory(Work() + "/links");
  std::filesystem::create_symlink("../local.bin", Work() + "/links/link.bin");
  {
    ScriptedPeer peer(serve);
    const ChildResult result = RunTool(Get(peer.Port(), "links/link.bin"));
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(ReadFile(ResultFile()), "0");
    EXPECT_TRUE(std::filesystem::is_symlink(Work() + "/links/link.bin"));
    EXPECT_TRUE(ReadFile(Work() + "/local.bin") == bytes);
    EXPECT_EQ(ModeOf(Work() + "/local.bin"), 0640u);
    EXPECT_EQ(Entries(Work()), (std::set<std::string>{"links", "local.bin"}));
    EXPECT_EQ(Entries(Work() + "/links"), std::set<std::string>{"link.bin"});
  }
  {
    ScriptedPeer peer(serve);
    const mode_t old = ::umask(027);
    const ChildResult result = RunTool(Get(peer.Port(), "new.bin"));
    ::umask(old);
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(ReadFile(Work() + "/new.bin") == bytes);
    EXPECT_EQ(ModeOf(Work() + "/new.bin"), 0640u);
    EXPECT_EQ(Entries(Work()), (std::set<std::string>{"links", "local.bin", "new.bin"}));
  }
  {
    ScriptedPeer peer(serve);
    const ChildResult result = RunTool(Get(peer.Port(), "/dev/null"));
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(ReadFile(ResultFile()), "0");
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  }
}

// A server that answers QUIT by closing, without its 221, has still
// delivered the whole file: the download is good and replaces the old one.
TEST_F(UnattendedRun, AServerThatClosesAtQuitStillDeliversTheFile) {
  const std::string bytes(5000, 'q');
  PlaceOldFile();
  ScriptedPeer peer([&](ScriptedPeer& s) {
    const int data = UpToRetr(s);
    s.Send("150 Opening BINARY mode data connection for remote.bin (5000 bytes).\r\n");
    s.SendData(data, bytes);
    s.CloseData(data);
    s.Send("226 Transfer complete.\r\n");
    s.Expect("QUIT");
    s.CloseControl();
  });
  const ChildResult result = RunTool(Get(peer.Port(), "local.bin"));
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(ResultFile()), "0");
  EXPECT_TRUE(ReadFile(Work() + "/local.bin") == bytes);
  EXPECT_EQ(Entries(Work()), std::set<std::string>{"local.bin"});
}

// While it is written, the hidden file that is to replace a file is the
// run's alone, whatever the umask would give a new file: the old file's bits
// may keep others out of the new content. It takes those bits only when it
// takes the old file's place.
TEST_F(UnattendedRun, TheHiddenFileIsPrivateUntilItReplacesTheOldOne) {
  for (const mode_t oldMode : {mode_t{0600}, mode_t{0644}}) {
    SCOPED_TRACE(oldMode);
    PlaceOldFile();
    ::chmod((Work() + "/local.bin").c_str(), oldMode);
    const std::string half(40000, 'h');
    std::atomic<bool> partway{false};
    std::atomic<bool> looked{false};
    ScriptedPeer peer([&](ScriptedPeer& s) {
      const int data = UpToRetr(s);
      s.Send("150 Opening BINARY mode data connection for remote.bin (80000 bytes).\r\n");
      s.SendData(data, half);
      partway = true;
      for (int i = 0; i < 1000 && !looked; ++i) s.Pause(10);
      s.SendData(data, half);
      s.CloseData(data);
      s.Send("226 Transfer complete.\r\n");
      s.Expect("QUIT");
      s.Send("221 Goodbye.\r\n");
    });
    const mode_t umask = ::umask(022);
    RunningTool tool(*this, Get(peer.Port(), "local.bin"), {});
    ::umask(umask);
    for (int i = 0; i < 1000 && !partway; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::set<std::string> hidden;
    for (const std::string& name : Entries(Work())) {
      if (name.rfind(".local.bin.zavli-", 0) == 0) hidden.insert(name);
    }
    ASSERT_EQ(hidden.size(), 1u) << tool.Out();
    EXPECT_EQ(ModeOf(Work() + "/" + *hidden.begin()), 0600u);
    looked = true;
    ASSERT_TRUE(tool.Ended(15000)) << tool.Out();
    EXPECT_EQ(peer.Finish(), "") << tool.Out();
    EXPECT_TRUE(WIFEXITED(tool.Status()) && WEXITSTATUS(tool.Status()) == 0) << tool.Out() << tool.Err();
    EXPECT_TRUE(ReadFile(Work() + "/local.bin") == half + half);
    EXPECT_EQ(ModeOf(Work() + "/local.bin"), oldMode);
    EXPECT_EQ(Entries(Work()), std::set<std::string>{"local.bin"});
  }
}

// The same against vsftpd: a missing file and a refused log-in keep the old
// file; a good download replaces it through a link, mode kept.
TEST_F(UnattendedRun, AgainstVsftpdTheOldFileStaysUntilTheNewOneIsWhole) {
  fixtures::VsftpdServer vsftpd;
  if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
  const std::string bytes(100000, 'v');
  vsftpd.PutFile("remote.bin", bytes);
  const struct {
    const char* what;
    const char* user;
    const char* hostFile;
    const char* result;
  } failures[] = {{"missing file", "anonymous", "missing.bin", "550"}, {"refused log-in", "somebody", "remote.bin", "530"}};
  for (const auto& c : failures) {
    SCOPED_TRACE(c.what);
    PlaceOldFile();
    const ChildResult result = RunTool(Get(vsftpd.Port(), "local.bin", c.user, c.hostFile));
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(ReadFile(ResultFile()), c.result) << result.out;
    EXPECT_EQ(ReadFile(Work() + "/local.bin"), kOld);
    EXPECT_EQ(Entries(Work()), std::set<std::string>{"local.bin"});
  }
  PlaceOldFile();
  std::filesystem::create_symlink("local.bin", Work() + "/link.bin");
  const ChildResult result = RunTool(Get(vsftpd.Port(), "link.bin", "anonymous"));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("< 150 Opening BINARY mode data connection for remote.bin (100000 bytes)."),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(ReadFile(Work() + "/local.bin") == bytes);
  EXPECT_TRUE(std::filesystem::is_symlink(Work() + "/link.bin"));
  EXPECT_EQ(ModeOf(Work() + "/local.bin"), 0640u);
  EXPECT_EQ(Entries(Work()), (std::set<std::string>{"link.bin", "local.bin"}));
}

// A folder that takes no new files while the file in it may be written: the
// file is written in place, as before, and a "! " line says so. Nothing is
// emptied before the server has said yes: a RETR refused with 550 leaves the
// old bytes as they were. Root may create files anywhere, so as root the run
// is made as nobody.
TEST_F(UnattendedRun, AFolderThatRefusesNewFilesIsWrittenInPlace) {
  std::vector<std::string> asNobody;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux) to run as nobody";
    asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    std::vector<std::string> probe(asNobody.begin() + 1, asNobody.end());
    probe.push_back("/bin/true");
    if (testing::RunChild(asNobody.front(), probe, "/").status != 0) GTEST_SKIP() << "setpriv cannot change the user here";
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(Work().c_str(), 0755);
  }
  const struct {
    const char* what;
    std::function<void(ScriptedPeer&)> script;
    int status;
    std::string bytes;  // of the file afterwards
  } cases[] = {
      {"a good download", [](ScriptedPeer& s) { s.DeliverAndQuit(UpToRetr(s), "150 here (5 bytes)", "fresh"); }, 0,
       "fresh"},
      {"RETR refused",
       [](ScriptedPeer& s) {
         const int data = UpToRetr(s);
         s.Send("550 remote.bin: No such file or directory.\r\n");
         s.ReadDataToEnd(data);
         s.CloseData(data);
       },
       1, kOld},
  };
  const std::string folder = Work() + "/closed";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    WriteFile(folder + "/local.bin", kOld);
    if (::geteuid() == 0 && ::chown((folder + "/local.bin").c_str(), 65534, 65534) != 0) GTEST_SKIP() << "no chown";
    ::chmod((folder + "/local.bin").c_str(), 0644);
    ::chmod(folder.c_str(), 0555);
    struct stat before {};
    ::stat((folder + "/local.bin").c_str(), &before);
    ScriptedPeer peer(c.script);
    std::vector<std::string> args = Get(peer.Port(), "closed/local.bin");
    args.back() = "0";  // the result file's folder is root's
    std::string program = this->program;
    if (!asNobody.empty()) {
      args.insert(args.begin(), program);
      args.insert(args.begin(), asNobody.begin() + 1, asNobody.end());
      program = asNobody.front();
    }
    const ChildResult result = testing::RunChild(program, args, Work());
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(peer.Finish(), "") << result.out << result.err;
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_NE(result.out.find("\n! Writing closed/local.bin in place: no new file can be made in closed/ "
                              "(Permission denied)\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(ReadFile(folder + "/local.bin"), c.bytes);
    struct stat after {};
    ::stat((folder + "/local.bin").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not written";
    EXPECT_EQ(Entries(folder), std::set<std::string>{"local.bin"});
  }
}

// A file that no rename could replace, though its folder takes new files,
// is written in place as before, with a "! " line that says why, instead of
// failing once the whole download has come: another user's file in a sticky
// folder (the run made as nobody), and a file mounted over its name (a bind
// mount, in a mount namespace of the run's own).
TEST_F(UnattendedRun, AFileNoRenameCouldReplaceIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users and to mount";
  ::chmod(dir.Path().c_str(), 0755);
  ::chmod(Work().c_str(), 0755);
  const std::string source = dir.File("mounted.bin");
  const struct {
    const char* what;
    std::string folder;  // in work/, with local.bin in it
    // Gives local.bin what the case needs; returns the command (and its
    // arguments) that the run goes through.
    std::function<std::vector<std::string>(const std::string& local)> place;
    std::string file;  // where the bytes must land, in place
    const char* why;
  } cases[] = {
      {"another user's file in a sticky folder", "shared",
       [](const std::string& local) -> std::vector<std::string> {
         // Group-writable, so that nobody may make files there, and outside
         // the kernel's protection of world-writable sticky folders.
         ::chown(FolderOf(local).c_str(), 0, 65534);
         ::chmod(FolderOf(local).c_str(), 01770);
         ::chown(local.c_str(), 65533, 65534);
         ::chmod(local.c_str(), 0666);
         return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
       },
       Work() + "/shared/local.bin", "another user's file in a sticky folder"},
      {"a file mounted over its name", "mount",
       [&](const std::string& local) -> std::vector<std::string> {
         WriteFile(source, kOld);
         return {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                 "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"", source, local};
       },
       source, "a file mounted there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directory(Work() + "/" + c.folder);
    const std::string local = Work() + "/" + c.folder + "/local.bin";
    WriteFile(local, kOld);
    const std::vector<std::string> wrapper = c.place(local);
    std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
    std::vector<std::string> probe = args;
    probe.push_back("/bin/true");
    if (testing::RunChild(wrapper.front(), probe, "/").status != 0) {
      GTEST_SKIP() << "cannot run " << wrapper.front() << " here";
    }
    struct stat before {};
    ::stat(c.file.c_str(), &before);
    ScriptedPeer peer([](ScriptedPeer& s) { s.DeliverAndQuit(UpToRetr(s), "150 here (5 bytes)", "fresh"); });
    std::vector<std::string> command = Get(peer.Port(), c.folder + "/local.bin");
    command.back() = "0";  // nobody may not write the result file
    args.push_back(program);
    args.insert(args.end(), command.begin(), command.end());
    const ChildResult result = testing::RunChild(wrapper.front(), args, Work());
    EXPECT_EQ(peer.Finish(), "") << result.out << result.err;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("\n! Writing " + c.folder + "/local.bin in place: it cannot be replaced in " + c.folder +
                              "/ (" + c.why + ")\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(ReadFile(c.file), "fresh");
    struct stat after {};
    ::stat(c.file.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not written";
    EXPECT_EQ(Entries(Work() + "/" + c.folder), std::set<std::string>{"local.bin"});
  }
}

// A link into /proc names an open descriptor, not a file, also when a folder
// on the way leads there (/dev/fd is a link to /proc/self/fd): it is written
// through in place, never replaced by a file of the name its link shows.
TEST_F(UnattendedRun, ALinkIntoProcThroughAFolderIsWrittenInPlace) {
  std::filesystem::create_directory_symlink("/proc/self/fd", Work() + "/fds");
  ScriptedPeer peer([](ScriptedPeer& s) { s.DeliverAndQuit(UpToRetr(s), "150 here (5 bytes)", "fresh"); });
  // Standard error is the run's file err.txt, of which fds/2 is a link.
  RunningTool tool(*this, Get(peer.Port(), "fds/2"), {});
  ASSERT_TRUE(tool.Ended(10000)) << tool.Out();
  EXPECT_EQ(peer.Finish(), "") << tool.Out();
  EXPECT_TRUE(WIFEXITED(tool.Status()) && WEXITSTATUS(tool.Status()) == 0) << tool.Out();
  EXPECT_EQ(tool.Err(), "fresh") << tool.Out();
  EXPECT_TRUE(tool.ErrIsTheRunsOwn()) << "err.txt was replaced, not written";
  EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"err.txt", "errors.txt", "out.txt", "work", "zavli_ftp"}));
}

// A signal that asks the program to end (SIGTERM, SIGINT, SIGHUP, and the
// others whose default is death) during a transfer aborts it: the report,
// 426 and exit status 1 follow, the old file stays and the temporary one
// goes.
TEST_F(UnattendedRun, ASignalDuringTheTransferEndsTheRunWithItsReport) {
  for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"},
                                     {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
                                     {SIGALRM, "SIGALRM"}}) {
    SCOPED_TRACE(name);
    PlaceOldFile();
    std::atomic<bool> sending{false};
    ScriptedPeer peer([&](ScriptedPeer& s) {
      const int data = UpToRetr(s);
      s.Send("150 Opening BINARY mode data connection for remote.bin (1000000 bytes).\r\n");
      s.SendData(data, std::string(300000, 's'));
      sending = true;
      s.ReadDataToEnd(data);  // until the client's abort closes it
      s.CloseData(data);
      s.ExpectClosed();
    });
    RunningTool tool(*this, Get(peer.Port(), "local.bin"), {});
    for (int i = 0; i < 500 && !sending; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(sending) << tool.Out();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tool.Signal(signal);
    ASSERT_TRUE(tool.Ended(10000)) << tool.Out();
    EXPECT_EQ(peer.Finish(), "") << tool.Out();
    EXPECT_TRUE(WIFEXITED(tool.Status()) && WEXITSTATUS(tool.Status()) == 1) << tool.Status();
    EXPECT_NE(tool.Out().find(std::string("\nError = 426 (426 Interrupted by ") + name + ")\n6\n"), std::string::npos)
        << tool.Out();
    EXPECT_EQ(ReadFile(ResultFile()), "426");
    EXPECT_EQ(ReadFile(Work() + "/local.bin"), kOld);
    EXPECT_EQ(Entries(Work()), std::set<std::string>{"local.bin"});
  }
}

// A local FIFO whose other end has not come (no reader of a download's
// target, no writer of an upload's file) is waited for in the loop, before
// the run connects: ZAVLI_FTP_MAX_TIME and the first SIGTERM end the run as
// they end any other, with its report.
TEST_F(UnattendedRun, AFifoWithoutItsOtherEndIsWaitedForInTheLoop) {
  const struct {
    const char* what;
    bool upload;
    bool signal;  // else the deadline
  } cases[] = {
      {"download, deadline", false, false},
      {"download, SIGTERM", false, true},
      {"upload, deadline", true, false},
      {"upload, SIGTERM", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Work());
    std::filesystem::create_directory(Work());
    WriteFile(ResultFile(), "0");
    ASSERT_EQ(::mkfifo((Work() + "/fifo").c_str(), 0600), 0);
    // Nothing listens there: a run that got past the FIFO would end at once
    // with 10061.
    std::vector<std::string> args = Get(fixtures::RefusedLoopbackPort(), "fifo");
    if (c.upload) args[7] = "put";
    ChildEnvironment env;
    if (!c.signal) env = {{"ZAVLI_FTP_MAX_TIME", "2"}};
    const auto start = std::chrono::steady_clock::now();
    RunningTool tool(*this, args, env);
    if (c.signal) {
      EXPECT_FALSE(tool.Ended(500)) << tool.Out();
      tool.Signal(SIGTERM);
    }
    ASSERT_TRUE(tool.Ended(15000)) << tool.Out();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(tool.ExitStatus(), 1) << tool.Status() << tool.Out();
    const std::string text = c.signal ? "426 Interrupted by SIGTERM" : "426 Maximum time of 2 s reached";
    EXPECT_NE(tool.Out().find("\nError = 426 (" + text + ")\n"), std::string::npos) << tool.Out();
    EXPECT_EQ(tool.Out().find("10061"), std::string::npos) << tool.Out();
    EXPECT_EQ(ReadFile(ResultFile()), "426");
  }
}

// A run whose loop is stuck (a FIFO target whose reader reads nothing holds
// the run in its write) is ended by a second signal at once; errors.txt then
// holds the provisional 426, never an earlier run's 0.
TEST_F(UnattendedRun, ASecondSignalEndsAStuckRunAtOnce) {
  WriteFile(ResultFile(), "0");
  const std::string fifo = Work() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader that never reads: the pipe fills, and the write waits.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::atomic<bool> sending{false};
  ScriptedPeer peer([&](ScriptedPeer& s) {
    const int data = UpToRetr(s);
    s.Send("150 Opening BINARY mode data connection for remote.bin.\r\n");
    sending = true;
    s.SendData(data, std::string(4 << 20, 'x'));
  });
  RunningTool tool(*this, Get(peer.Port(), "fifo"), {});
  ASSERT_TRUE(testing::WaitFor(sending)) << tool.Out();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ReadFile(ResultFile()), "426") << "the provisional value";
  tool.Signal(SIGTERM);
  EXPECT_FALSE(tool.Ended(300)) << "the write to the FIFO returned: " << tool.Out();
  tool.Signal(SIGTERM);
  ASSERT_TRUE(tool.Ended(5000)) << tool.Out();
  EXPECT_TRUE(WIFSIGNALED(tool.Status()) && WTERMSIG(tool.Status()) == SIGTERM) << tool.Status();
  EXPECT_EQ(ReadFile(ResultFile()), "426");
  ::close(reader);
  peer.Finish();
}

// A run killed outright (SIGKILL, a power cut) never leaves an earlier
// run's "0": the provisional value replaced it when the run began.
TEST_F(UnattendedRun, AnOldSuccessIsReplacedBeforeTheRunCanBeKilled) {
  WriteFile(ResultFile(), "0");
  std::atomic<bool> greeted{false};
  ScriptedPeer peer([&](ScriptedPeer& s) {
    s.Send("220 scripted\r\n");
    s.Expect("USER user");
    greeted = true;
    s.ExpectClosed();
  });
  RunningTool tool(*this, Get(peer.Port(), "local.bin"), {});
  for (int i = 0; i < 500 && !greeted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(greeted);
  tool.Signal(SIGKILL);
  ASSERT_TRUE(tool.Ended(5000));
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(ReadFile(ResultFile()), "426");
  // Parameter 14 = 0: no result file is made, and an old one stays.
  WriteFile(ResultFile(), "0");
  const std::string refused = "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
  std::vector<std::string> args = Get(0, "local.bin");
  args[1] = refused;
  args.back() = "0";
  EXPECT_EQ(RunTool(args).status, 1);
  EXPECT_EQ(ReadFile(ResultFile()), "0");
}

}  // namespace
}  // namespace zavli
