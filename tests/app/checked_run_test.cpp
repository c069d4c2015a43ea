// ZAVLI_FTP_VERIFY and ZAVLI_FTP_ATOMIC_UPLOAD against real servers:
// proftpd with mod_digest (HASH and the X commands) and vsftpd (SIZE only)
// in both directions, an atomic upload watched from the server's side while
// it runs, and atomic uploads that are cut or ended.
#include "tests/app/checked_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/cutting_ftp_proxy.h"
#include "tests/fixtures/proftpd_server.h"
#include "tests/fixtures/vsftpd_server.h"
#include "tests/support/binary_copy.h"
#include "tests/support/byte_pattern.h"
#include "tests/support/child_process.h"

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
using testing::WriteFile;

const std::string kOld = "the partner's copy of yesterday\n";

// Puts the old copy at the upload folder's name, as the partner left it.
void PutOld(const std::string& Path) {
  WriteFile(Path, kOld);
  ::chmod(Path.c_str(), 0644);
}

class CheckedRun : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  CheckedRun() : BinaryCopy(ZAVLI_FTP_BINARY) {}

  // An anonymous binary transfer of DIR/remote.bin and local.bin: no log,
  // headless, close when done, passive, result file on.
  static std::vector<std::string> Command(int port, const std::string& dir, const std::string& op) {
    return {"checked",   "127.0.0.1:" + std::to_string(port),
            "anonymous", "guest",
            dir,         "remote.bin",
            "local.bin", op,
            "1",         "0",
            "1",         "1",
            "1",         "1"};
  }
};

// Size and digest against both servers, both ways: proftpd gives HASH (its
// SHA-1 in use switched to SHA-512 with OPTS HASH), vsftpd SIZE only, so
// "digest" is refused there before anything moves and "auto" falls back to
// SIZE. The report keeps the transfer's reply.
TEST_F(CheckedRun, SizeAndDigestAgainstProftpdAndVsftpd) {
  fixtures::ProftpdServer::Options plain;
  plain.Digest = true;
  fixtures::ProftpdServer proftpd(plain);
  fixtures::VsftpdServer vsftpd;
  if (!proftpd.Unavailable().empty()) GTEST_SKIP() << proftpd.Unavailable();
  if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
  const std::string file = BytePattern(3 * 1024 * 1024 + 17, 21);
  const std::string sha512 = DigestOf(ftpDigestSha512, file);
  const std::string bySize = "! Verified by SIZE: " + std::to_string(file.size()) + " bytes";
  const std::string byHash = "! Verified by HASH SHA-512: " + sha512;
  const struct {
    const char* what;
    bool proftpd;
    const char* op;
    ChildEnvironment env;
    int status;
    std::vector<std::string> lines;  // in order, each on a line of its own
  } cases[] = {
      {"proftpd get digest",
       true,
       "get",
       {{"ZAVLI_FTP_VERIFY", "digest"}},
       0,
       {"> OPTS HASH SHA-512", "> HASH remote.bin", byHash}},
      {"proftpd put digest, atomic",
       true,
       "put",
       {{"ZAVLI_FTP_VERIFY", "digest"}, {"ZAVLI_FTP_ATOMIC_UPLOAD", "1"}},
       0,
       {"> OPTS HASH SHA-512", byHash, "< 350 File or directory exists, ready for destination name",
        "> RNTO remote.bin"}},
      {"proftpd get size", true, "get", {{"ZAVLI_FTP_VERIFY", "size"}}, 0, {"> SIZE remote.bin", bySize}},
      {"proftpd put size", true, "put", {{"ZAVLI_FTP_VERIFY", "size"}}, 0, {"> SIZE remote.bin", bySize}},
      {"vsftpd get size", false, "get", {{"ZAVLI_FTP_VERIFY", "size"}}, 0, {"> SIZE remote.bin", bySize}},
      {"vsftpd put size, atomic",
       false,
       "put",
       {{"ZAVLI_FTP_VERIFY", "size"}, {"ZAVLI_FTP_ATOMIC_UPLOAD", "1"}},
       0,
       {bySize, "> RNTO remote.bin", "< 250 Rename successful."}},
      {"vsftpd get auto", false, "get", {{"ZAVLI_FTP_VERIFY", "auto"}}, 0, {"> FEAT", "> SIZE remote.bin", bySize}},
      {"vsftpd put digest",
       false,
       "put",
       {{"ZAVLI_FTP_VERIFY", "digest"}},
       1,
       {"Error = 500 (500 ZAVLI_FTP_VERIFY=digest, but the server offers no digest: its features name neither HASH "
        "nor XSHA512, XSHA256, XSHA1, XMD5 or XCRC)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool upload = std::string(c.op) == "put";
    const std::string served = (c.proftpd ? proftpd.Root() : vsftpd.Root()) + "/remote.bin";
    const std::string uploaded = (c.proftpd ? proftpd.UploadDir() : vsftpd.UploadDir()) + "/remote.bin";
    std::filesystem::remove(uploaded);
    if (upload) {
      WriteFile(Work() + "/local.bin", file);
    } else {
      std::filesystem::remove(Work() + "/local.bin");
      (c.proftpd ? proftpd.PutFile("remote.bin", file) : vsftpd.PutFile("remote.bin", file));
    }
    const int port = c.proftpd ? proftpd.Port() : vsftpd.Port();
    const ChildResult result = RunTool(Command(port, upload ? "/upload" : "/", c.op), c.env, 30000);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      at = result.out.find("\n" + line + "\n", at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << result.out;
      if (at == std::string::npos) break;
    }
    if (c.status != 0) {
      EXPECT_FALSE(Holds(result.out, "> STOR")) << result.out;
      EXPECT_FALSE(std::filesystem::exists(uploaded));
      continue;
    }
    const std::string request = upload ? "18" : "6";
    EXPECT_EQ(ReportTail(result.out).rfind("Request " + request + " Done.\nStatusCode = 226\n", 0), 0u) << result.out;
    EXPECT_TRUE(ReadFile(upload ? uploaded : Work() + "/local.bin") == file);
    if (upload) {
      EXPECT_EQ(EntriesOf(c.proftpd ? proftpd.UploadDir() : vsftpd.UploadDir()), std::set<std::string>{"remote.bin"});
    }
    std::filesystem::remove(served);
  }
}

// From the server's side, while an atomic upload runs (held to 1 MiB a
// second): the name shows the old copy until the new one takes its place
// whole; only the hidden temporary name grows.
TEST_F(CheckedRun, AnAtomicUploadIsNeverSeenHalf) {
  fixtures::VsftpdServer vsftpd;
  if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
  const std::string file = BytePattern(2 * 1024 * 1024, 22);
  WriteFile(Work() + "/local.bin", file);
  const std::string name = vsftpd.UploadDir() + "/remote.bin";
  PutOld(name);
  std::atomic<bool> done{false};
  int halves = 0;
  int olds = 0;
  int64_t grown = 0;
  std::thread watcher([&] {
    const std::regex temporary(R"(\.remote\.bin\.zavli-[A-Za-z0-9]{6})");
    while (!done) {
      const std::string now = ReadFile(name);
      if (now == kOld) {
        ++olds;
      } else if (now != file) {
        ++halves;
      }
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(vsftpd.UploadDir(), ignored)) {
        if (std::regex_match(entry.path().filename().string(), temporary)) {
          grown = std::max<int64_t>(grown, static_cast<int64_t>(entry.file_size(ignored)));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const ChildResult result = RunTool(Command(vsftpd.Port(), "/upload", "put"),
                                     {{"ZAVLI_FTP_ATOMIC_UPLOAD", "1"}, {"ZAVLI_FTP_MAX_RATE", "1M"}}, 30000);
  done = true;
  watcher.join();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(halves, 0) << "the name showed a part of the file";
  EXPECT_GT(olds, 20) << "the old copy stayed while the upload ran";
  EXPECT_GT(grown, 0) << "the temporary file was never seen";
  EXPECT_TRUE(ReadFile(name) == file);
  EXPECT_EQ(EntriesOf(vsftpd.UploadDir()), std::set<std::string>{"remote.bin"});
}

// An atomic upload that is ended leaves the old file as it was and no
// temporary file: a signal (its temporary file deleted on the same
// session), a data connection cut without retries (deleted the same way),
// and the same cut with a retry, which resumes into the temporary file and
// completes.
TEST_F(CheckedRun, AnAtomicUploadCutOrEndedLeavesNoTemporaryFile) {
  fixtures::VsftpdServer vsftpd;
  if (!vsftpd.Unavailable().empty()) GTEST_SKIP() << vsftpd.Unavailable();
  const std::size_t size = 4 * 1024 * 1024;
  const int64_t cut = static_cast<int64_t>(size) * 4 / 10;
  const std::string file = BytePattern(size, 23);
  WriteFile(Work() + "/local.bin", file);
  const std::string name = vsftpd.UploadDir() + "/remote.bin";
  const std::regex temporary(R"(\.remote\.bin\.zavli-[A-Za-z0-9]{6})");

  {
    SCOPED_TRACE("SIGTERM");
    PutOld(name);
    const int out = ::open(dir.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = testing::SpawnChild(program, Command(vsftpd.Port(), "/upload", "put"), Work(), out, out,
                                          {{"ZAVLI_FTP_ATOMIC_UPLOAD", "1"}, {"ZAVLI_FTP_MAX_RATE", "1M"}});
    ::close(out);
    // Once the temporary file has grown, a signal ends the run.
    bool growing = false;
    for (int i = 0; i < 500 && !growing; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(vsftpd.UploadDir(), ignored)) {
        growing = growing ||
                  (std::regex_match(entry.path().filename().string(), temporary) && entry.file_size(ignored) > 100000);
      }
    }
    EXPECT_TRUE(growing);
    ::kill(pid, SIGTERM);
    int status = -1;
    for (int i = 0; i < 1000 && ::waitpid(pid, &status, WNOHANG) != pid; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status)) ::kill(pid, SIGKILL), ::waitpid(pid, &status, 0);
    const std::string text = ReadFile(dir.File("out.txt"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\n> DELE \\.remote\\.bin\\.zavli-[A-Za-z0-9]{6}\n< 250 "))) << text;
    EXPECT_TRUE(Holds(text, "\nError = 426 (426 Interrupted by SIGTERM)\n")) << text;
    EXPECT_EQ(ReadFile(name), kOld);
    EXPECT_EQ(EntriesOf(vsftpd.UploadDir()), std::set<std::string>{"remote.bin"});
  }
  for (const bool retried : {false, true}) {
    SCOPED_TRACE(retried ? "cut, then resumed" : "cut");
    PutOld(name);
    test::CuttingFtpProxy proxy(vsftpd.Port());
    proxy.CutData(0, cut);
    ChildEnvironment env = {{"ZAVLI_FTP_ATOMIC_UPLOAD", "1"}, {"ZAVLI_FTP_VERIFY", "size"}};
    if (retried) env.insert(env.end(), {{"ZAVLI_FTP_RETRY", "2"}, {"ZAVLI_FTP_RETRY_DELAY", "0"}});
    const ChildResult result = RunTool(Command(proxy.Port(), "/upload", "put"), env, 30000);
    const std::vector<std::vector<std::string>> sessions = proxy.Commands();
    EXPECT_EQ(EntriesOf(vsftpd.UploadDir()), std::set<std::string>{"remote.bin"}) << result.out;
    if (!retried) {
      EXPECT_EQ(result.status, 1) << result.out;
      EXPECT_EQ(ReadFile(name), kOld);
      EXPECT_TRUE(std::regex_search(result.out, std::regex("\n> DELE \\.remote\\.bin\\.zavli-[A-Za-z0-9]{6}\n< 250 ")))
          << result.out;
      continue;
    }
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(ReadFile(name) == file) << "the file is not whole";
    ASSERT_EQ(sessions.size(), 2u) << result.out;
    int64_t rest = -1;
    bool sized = false;
    for (const std::string& line : sessions[1]) {
      if (line.rfind("REST ", 0) == 0) rest = std::stoll(line.substr(5));
      sized = sized || std::regex_match(line, std::regex(R"(SIZE \.remote\.bin\.zavli-[A-Za-z0-9]{6})"));
    }
    EXPECT_TRUE(sized) << result.out;
    EXPECT_GT(rest, 0) << result.out;
    EXPECT_LE(rest, cut);
    EXPECT_LE(proxy.DataBytes(), static_cast<int64_t>(size) + (cut - rest));
    EXPECT_TRUE(Holds(result.out, "\n! Verified by SIZE: " + std::to_string(size) + " bytes\n")) << result.out;
  }
}

}  // namespace
}  // namespace zavli
