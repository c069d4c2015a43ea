// The FTP client library as another program gets it: installed into a
// DESTDIR, its headers compiled one by one with nothing but the installed
// folder, and the examples built out of the source tree, once through the
// CMake package and once through pkg-config, then run against pyftpdlib.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/pyftpd_server.h"
#include "tests/fixtures/tls_certificates.h"
#include "tests/install/example_builds.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zavli {
namespace {

using testing::ChildEnvironment;
using testing::ChildResult;
using testing::RunChild;
using testing::TempDir;

ChildResult RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "/",
                    const ChildEnvironment& env = {}) {
  return RunChild(program, args, cwd, 240000, env);
}

// One install of the whole build under /usr in a DESTDIR, for every test here.
class InstalledLibrary : public ::testing::Test {
 protected:
  // gtest runs this once per suite, not per test. The parameterised suite below inherits it and so
  // makes its own install, which its two build ways share; the suites run one after the other, so
  // one static pointer serves both.
  static void SetUpTestSuite() {
    destdir_ = new TempDir;
    const ChildResult install = RunTool(ZAVLI_CMAKE, {"--install", ZAVLI_BINARY_DIR, "--prefix", "/usr"}, "/",
                                        {{"DESTDIR", destdir_->Path().string()}});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
  }
  static void TearDownTestSuite() {
    delete destdir_;
    destdir_ = nullptr;
  }

  static std::string Usr(const std::string& path) { return destdir_->File("usr/" + path); }
  static std::string PkgConfigDir() { return Usr("lib/pkgconfig"); }

  static TempDir* destdir_;
};
TempDir* InstalledLibrary::destdir_ = nullptr;

TEST_F(InstalledLibrary, EveryInstalledHeaderCompilesOnItsOwn) {
  const std::filesystem::path include = Usr("include/zavli");
  int headers = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(include)) {
    if (entry.is_directory()) continue;
    ++headers;
    const std::string name = std::filesystem::relative(entry.path(), include).string();
    SCOPED_TRACE(name);
    TempDir work;
    testing::WriteFile(work.File("one.cpp"), "#include <" + name + ">\n");
    // Only the installed folder: a header that reaches into the source tree
    // or includes one that is not installed fails here.
    const ChildResult compile = RunTool(
        ZAVLI_CXX, {"-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-I" + include.string(),
                    work.File("one.cpp")});
    EXPECT_EQ(compile.status, 0) << compile.err;
  }
  // An empty include folder would leave the loop without a single check and the test would pass.
  EXPECT_GT(headers, 0);
}

// The examples, wherever they were built, against real servers; env finds
// a shared library in the DESTDIR.
void ExpectExamplesWork(const std::filesystem::path& bin, const ChildEnvironment& env) {
  test::PyFtpdServer server;
  if (!server.Available()) GTEST_SKIP() << server.WhyUnavailable();
  TempDir local;
  std::string bytes(1024 * 1024 + 3, '\0');
  // The factor 131 alone repeats every 256 bytes; i / 977 shifts the pattern as it goes on, so a
  // lost or swapped block shows. Byte 0 is 0, and byte 1024 is 1 (1024 * 131 is 0 modulo 256, plus
  // 1024 / 977). CR and LF values occur too, so a line-end conversion would also be noticed.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  server.WriteFile("data.bin", bytes);
  for (const char* example : {"fetch", "blocking", "poll_loop"}) {
    SCOPED_TRACE(example);
    const std::string target = local.File(std::string(example) + ".bin");
    const ChildResult run = RunTool((bin / example).string(),
                                    {"127.0.0.1", server.PortText(), server.User(), server.Password(), "data.bin", target},
                                    "/", env);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "226 Transfer complete.\n");
    EXPECT_TRUE(testing::ReadFile(target) == bytes) << "the download differs";
  }
  const ChildResult refused = RunTool((bin / "fetch").string(), {"127.0.0.1", server.PortText(), server.User(),
                                                                  "wrong", "data.bin", local.File("no.bin")},
                                      "/", env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "fetch: failed with 530: 530 Authentication failed.\n");

  const fixtures::TlsCertificates& pki = fixtures::TlsCertificates::Get();
  test::PyFtpdServer tlsServer("zavli", "s3cret-Pw", false, 0, "127.0.0.1",
                               test::PyFtpdTls{true, false, pki.ServerCert, pki.ServerKey});
  if (!tlsServer.Available()) GTEST_SKIP() << tlsServer.WhyUnavailable();
  tlsServer.WriteFile("reports/a.txt", "a");
  tlsServer.WriteFile("reports/second.csv", "b,c\n");
  const ChildResult listing = RunTool((bin / "ftps_listing").string(),
                                      {"127.0.0.1", tlsServer.PortText(), tlsServer.User(), tlsServer.Password(),
                                       "reports", pki.CaFile},
                                      "/", env);
  ASSERT_EQ(listing.status, 0) << listing.out << listing.err;
  std::vector<std::string> lines;
  std::istringstream in(listing.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Fatal, because the lines are indexed next. getline cuts at LF and leaves the CR of the
  // listing's line end, hence the \r expected below; the blank before the name rules out a longer
  // name with the same ending.
  ASSERT_EQ(lines.size(), 2u) << listing.out;
  EXPECT_TRUE(lines[0].ends_with(" a.txt\r")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" second.csv\r")) << lines[1];
  // Without the test CA the server's certificate is refused.
  const ChildResult untrusted = RunTool((bin / "ftps_listing").string(),
                                        {"127.0.0.1", tlsServer.PortText(), tlsServer.User(),
                                         tlsServer.Password(), "reports", pki.UntrustedCaFile},
                                        "/", env);
  EXPECT_EQ(untrusted.status, 1) << untrusted.out;
  EXPECT_EQ(untrusted.out, "");
}

// The poll loop's own descriptor (a signalfd) beside the engine's: SIGTERM
// in the middle of a slow download ends it with its one request-done event.
void ExpectPollLoopStopsOnASignal(const std::filesystem::path& bin, const ChildEnvironment& env) {
  test::PyFtpdServer server("zavli", "s3cret-Pw", false, 64 * 1024);
  if (!server.Available()) GTEST_SKIP() << server.WhyUnavailable();
  server.WriteFile("slow.bin", std::string(1024 * 1024, 'z'));
  TempDir local;
  int out[2];
  int err[2];
  // Close-on-exec keeps the child from holding stray copies of these descriptors. The parent
  // closes its write ends after the spawn for a like reason: a pipe reports end of file once no
  // write end is open.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = testing::SpawnChild((bin / "poll_loop").string(),
                                        {"127.0.0.1", server.PortText(), server.User(), server.Password(),
                                         "slow.bin", local.File("slow.bin")},
                                        "/", out[1], err[1], env);
  ::close(out[1]);
  ::close(err[1]);
  // Must come before the kill: a pid of -1 would signal every process this user may signal, and 0
  // the test's own process group.
  ASSERT_GT(pid, 0);
  // The file may not exist until the download starts. file_size then sets the error code and
  // returns the largest uintmax_t, which would pass for a huge download, so a failure counts as 0.
  const auto received = [&] {
    std::error_code missing;
    const uintmax_t size = std::filesystem::file_size(local.File("slow.bin"), missing);
    return missing ? 0 : size;
  };
  // Polls for up to 10 seconds (200 times 50 ms) until 64 KiB, a sixteenth of the file, has
  // arrived. That puts the signal after login and within the transfer. When the time runs out the
  // signal is sent all the same, and the checks below judge the outcome.
  for (int wait = 0; wait < 200 && received() < 64 * 1024; ++wait) ::usleep(50000);
  ::kill(pid, SIGTERM);
  std::string stdoutText;
  std::string stderrText;
  // The pipes are read before waitpid, since a child blocked on a full pipe would not exit and the
  // wait would hang.
  EXPECT_TRUE(testing::CollectOutput(pid, {{out[0], &stdoutText}, {err[0], &stderrText}}, 20000));
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by SIGTERM's default action fails WIFEXITED, so this shows that the program
  // took the signal itself and ended with status 1.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(stdoutText, "");
  EXPECT_EQ(stderrText, "poll_loop: failed with 426: 426 Interrupted by signal 15\n");
}

// How the examples are built out of the tree against the install.
struct ExampleBuild {
  const char* name;
  std::string (*build)(const std::string& usr, const std::filesystem::path& bin);
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ExampleBuild;
// without it a failing parameter would be printed as raw bytes.
void PrintTo(const ExampleBuild& way, std::ostream* out) { *out << way.name; }

class ExamplesAgainstTheInstall : public InstalledLibrary, public ::testing::WithParamInterface<ExampleBuild> {};

TEST_P(ExamplesAgainstTheInstall, BuildOutOfTheTreeAndTransferOverFtpAndFtps) {
  TempDir work;
  const std::string failure = GetParam().build(Usr(""), work.Path() / "bin");
  ASSERT_EQ(failure, "");
  const ChildEnvironment env = {{"LD_LIBRARY_PATH", Usr("lib")}};
  ExpectExamplesWork(work.Path() / "bin", env);
  // A fatal assertion or GTEST_SKIP in the helper returns from the helper alone, so the test has
  // to ask before going on. If just the TLS server is unavailable, the plain FTP checks have run
  // by then, but the signal check is left out.
  if (HasFatalFailure() || IsSkipped()) return;
  ExpectPollLoopStopsOnASignal(work.Path() / "bin", env);
}

INSTANTIATE_TEST_SUITE_P(Ways, ExamplesAgainstTheInstall,
                         ::testing::Values(ExampleBuild{"CMakePackage", testing::BuildExamplesWithCMake},
                                           ExampleBuild{"PkgConfig",
                                                        [](const std::string& usr, const std::filesystem::path& bin) {
                                                          // The function has a third parameter, and a default
                                                          // argument is no part of its type, so its address
                                                          // does not fit the build pointer. This lambda
                                                          // captures nothing and therefore converts to one,
                                                          // and the call inside fills in kExampleNames.
                                                          return testing::BuildExamplesWithPkgConfig(usr, bin);
                                                        }}),
                         [](const ::testing::TestParamInfo<ExampleBuild>& info) { return info.param.name; });

}  // namespace
}  // namespace zavli
