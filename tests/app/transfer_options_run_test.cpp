// The tool's data path as a user meets it: ZAVLI_FTP_MAX_RATE against
// vsftpd (the time it takes, a short time-out, a signal, bad values), mode 0
// converting line ends against pyftpdlib and vsftpd, and a full local disk
// told as the local failure it is.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/pyftpd_server.h"
#include "tests/fixtures/server_process.h"
#include "tests/fixtures/vsftpd_server.h"
#include "tests/support/binary_copy.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zavli {
namespace {

using testing::ChildEnvironment;
using testing::ChildResult;
using testing::ReadFile;
using testing::WriteFile;

constexpr std::size_t kMiB = 1 << 20;

std::string Bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 11));
  return bytes;
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The rate of a run's statistics line ("! N bytes received/sent in S
// seconds (R Bytes/sec)"): the engine's own measure of the data's time,
// without the start of the process and the log-in. -1 when there is none.
int64_t StatisticsRate(const std::string& out) {
  const std::size_t sent = out.find(" bytes received/sent in ");
  const std::size_t open = out.find(" (", sent);
  if (sent == std::string::npos || open == std::string::npos) return -1;
  return std::atoll(out.c_str() + open + 2);
}

class TransferOptionsRun : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  TransferOptionsRun() : BinaryCopy(ZAVLI_FTP_BINARY) {}

  // An anonymous transfer with vsftpd: no log, headless, close when done,
  // passive, result file on; mode 1 binary, 0 ASCII.
  static std::vector<std::string> Anonymous(int port, const std::string& dir, const std::string& remote,
                                            const std::string& local, const std::string& op,
                                            const std::string& mode = "1") {
    return {"options", "127.0.0.1:" + std::to_string(port), "anonymous", "guest", dir, remote, local, op, mode,
            "0",       "1",
            "1",       "1",
            "1"};
  }
};

// 4 MiB at 1M take 4 s both ways, and a time-out of one second never ends a
// run that its limit holds back. The data's time is the statistics line's;
// the run as a whole adds its start and the log-in, which a loaded machine
// (or a sanitizer) may make long.
TEST_F(TransferOptionsRun, AMaxRateHoldsAGetAndAPutAndOutlivesAShortTimeOut) {
  fixtures::VsftpdServer server;
  if (!server.Unavailable().empty()) GTEST_SKIP() << server.Unavailable();
  const std::string bytes = Bytes(4 * kMiB);
  server.PutFile("rate.bin", bytes);
  WriteFile(Work() + "/up.bin", bytes);
  const ChildEnvironment env = {{"ZAVLI_FTP_MAX_RATE", "1M"}, {"ZAVLI_FTP_TIMEOUT", "1"}};
  for (bool put : {false, true}) {
    SCOPED_TRACE(put ? "put" : "get");
    const auto start = std::chrono::steady_clock::now();
    const ChildResult result = RunTool(
        put ? Anonymous(server.Port(), "/upload", "rate.bin", "up.bin", "put")
            : Anonymous(server.Port(), "/", "rate.bin", "down.bin", "get"),
        env, 20000);
    const double seconds = SecondsSince(start);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_GE(seconds, 3.5);
    EXPECT_NE(result.out.find("\n! 4194304 bytes received/sent in "), std::string::npos) << result.out;
    // 4 MiB in 3.5 to 4.5 s, by the line's own formula.
    const int64_t rate = StatisticsRate(result.out);
    EXPECT_GE(rate, 4194304 / 4500 * 1000) << result.out;
    EXPECT_LE(rate, 4194304 / 3500 * 1000) << result.out;
    EXPECT_TRUE(ReadFile(put ? server.UploadDir() + "/rate.bin" : Work() + "/down.bin") == bytes);
  }
}

// A signal ends a run that its limit holds back at once, with its report.
TEST_F(TransferOptionsRun, ASignalEndsAHeldBackRunAtOnce) {
  fixtures::VsftpdServer server;
  if (!server.Unavailable().empty()) GTEST_SKIP() << server.Unavailable();
  server.PutFile("slow.bin", Bytes(4 * kMiB));
  WriteFile(Work() + "/local.bin", "old");
  const int out = ::open(dir.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(dir.File("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = testing::SpawnChild(program, Anonymous(server.Port(), "/", "slow.bin", "local.bin", "get"), Work(),
                                        out, err, {{"ZAVLI_FTP_MAX_RATE", "64k"}});
  ::close(out);
  ::close(err);
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ::kill(pid, SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid && SecondsSince(signalled) < 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double seconds = SecondsSince(signalled);
  if (seconds >= 10) ::kill(pid, SIGKILL), ::waitpid(pid, &status, 0);
  EXPECT_LT(seconds, 0.5);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string shown = ReadFile(dir.File("out.txt"));
  EXPECT_NE(shown.find("\nError = 426 (426 Interrupted by SIGTERM)\n"), std::string::npos) << shown;
  EXPECT_EQ(ReadFile(Work() + "/local.bin"), "old");
}

// A value that is no rate is refused like a bad parameter, nothing touched.
TEST_F(TransferOptionsRun, ABadMaxRateIsRefusedBeforeAnythingIsTouched) {
  WriteFile(ResultFile(), "0");
  const std::string closed = "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
  for (const char* value : {"", "abc", "-1", "1.5", "10x", "1KB", "k", " 5", "5 ", "1025G", "1099511627777",
                            "99999999999999999999"}) {
    SCOPED_TRACE(std::string("\"") + value + "\"");
    const ChildResult result = RunTool({"c", closed, "u", "p", "/", "f", "local.bin", "get", "1", "1", "0", "1"},
                                       {{"ZAVLI_FTP_MAX_RATE", value}});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("zavli_ftp: ZAVLI_FTP_MAX_RATE must be a whole number of bytes a second with an "
                                      "optional k, M or G (powers of 1024), 0 for no limit, at most 1024G, not \"") +
                              value + "\"\n");
    EXPECT_EQ(ReadFile(ResultFile()), "0") << "the result file was touched";
    EXPECT_EQ(Entries(Work()), std::set<std::string>{}) << "no log, no local file";
  }
}

// Mode 0 gives the local file LF line ends and the server CR LF ones, as
// the peers expect: pyftpdlib stores and serves its files with LF, and a
// round trip through it gives the text back as it was; vsftpd converts
// nothing, so it stores what went on the wire.
TEST_F(TransferOptionsRun, ModeZeroConvertsLineEndsAsThePeersDo) {
  const std::string text = "first line\nsecond\n\nlast without end";
  const std::string wire = "first line\r\nsecond\r\n\r\nlast without end";
  test::PyFtpdServer pyftpd("tester", "Pw-ascii-1");
  if (!pyftpd.Available()) GTEST_SKIP() << pyftpd.WhyUnavailable();
  std::filesystem::create_directories(pyftpd.Root() + "/pub");
  WriteFile(Work() + "/text.txt", text);
  const std::string host = "127.0.0.1:" + pyftpd.PortText();
  auto command = [&](const std::string& local, const std::string& op) {
    return std::vector<std::string>{"ascii", host, "tester", "Pw-ascii-1", "/pub", "text.txt", local, op, "0",
                                    "0",     "1",  "1",      "1",          "1"};
  };
  ChildResult result = RunTool(command("text.txt", "put"));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(pyftpd.Root() + "/pub/text.txt"), text);
  result = RunTool(command("back.txt", "get"));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(Work() + "/back.txt"), text);

  fixtures::VsftpdServer vsftpd;
  if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
  result = RunTool(Anonymous(vsftpd.Port(), "/upload", "text.txt", "text.txt", "put", "0"));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(vsftpd.UploadDir() + "/text.txt"), wire);
  vsftpd.PutFile("crlf.txt", wire);
  result = RunTool(Anonymous(vsftpd.Port(), "/", "crlf.txt", "crlf.txt", "get", "0"));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(Work() + "/crlf.txt"), text);
  // The statistics count what went on the wire.
  EXPECT_NE(result.out.find("\n! " + std::to_string(wire.size()) + " bytes received/sent in "), std::string::npos)
      << result.out;
}

// A get into a full file system fails with the local reason, not with the
// server's answer to the connection it cut, and the old file stays: when the
// hidden file cannot take the download, and when the old file, which keeps
// its second hard link by taking the new bytes, has no room for them (the
// room is asked for before a byte of it is overwritten). The small tmpfs is
// mounted in a mount namespace of the run's own.
TEST_F(TransferOptionsRun, AFullDiskIsToldAsTheLocalFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  fixtures::VsftpdServer server;
  if (!server.Unavailable().empty()) GTEST_SKIP() << server.Unavailable();
  server.PutFile("big.bin", Bytes(kMiB));
  const struct {
    const char* what;
    const char* size;
    bool hardLink;
    std::string error;
    std::string entries;
  } cases[] = {
      {"the hidden file fills the disk", "64k", false, "550 Error writing local file: No space left on device",
       "local.bin\n"},
      {"the old file has no room for the copy", "1536k", true,
       "550 Cannot replace full/local.bin: No space left on device", "alias.bin\nlocal.bin\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string full = Work() + "/full";
    std::filesystem::remove_all(full);
    std::filesystem::create_directory(full);
    // Mounts the tmpfs on $0, puts the old file there, runs the tool (the
    // rest of the arguments) and leaves what the folder holds beside it,
    // since the mount goes with the namespace.
    const std::string script = std::string("mount -t tmpfs -o size=") + c.size +
                               " zavli-full \"$0\" || exit 97; printf old > \"$0/local.bin\"; " +
                               (c.hardLink ? "ln \"$0/local.bin\" \"$0/alias.bin\"; " : "") +
                               "\"$@\"; status=$?; cat \"$0/local.bin\" > \"$0.kept\"; ls -A \"$0\" > \"$0.entries\"; "
                               "exit $status";
    std::vector<std::string> args = {"--mount", "--propagation", "private", "--", "/bin/sh",
                                     "-c",      script,          full,      program};
    const std::vector<std::string> command = Anonymous(server.Port(), "/", "big.bin", "full/local.bin", "get");
    args.insert(args.end(), command.begin(), command.end());
    const ChildResult result = testing::RunChild("/usr/bin/unshare", args, Work(), 20000);
    if (result.status == 97 || (result.status != 1 && result.err.find("unshare") != std::string::npos)) {
      GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here: " << result.err;
    }
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("get 127.0.0.1:" + std::to_string(server.Port()) + "/big.bin failed: " + c.error + "\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("\nError = 550 (" + c.error + ")\n"), std::string::npos) << result.out;
    const std::string kept = ReadFile(full + ".kept");
    EXPECT_TRUE(kept == "old") << "the old file holds " << kept.size() << " bytes";
    EXPECT_EQ(ReadFile(full + ".entries"), c.entries) << "no hidden file is left";
  }
}

}  // namespace
}  // namespace zavli
