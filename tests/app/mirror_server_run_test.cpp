// Mirror jobs against real servers: vsftpd (SIZE and MDTM, no MFMT) and
// proftpd (MFMT too, over FTPS as its fixture demands): the nightly mirror
// of one file, the server's time on either side, a folder made two levels
// deep, and files moved both ways.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/proftpd_server.h"
#include "tests/fixtures/tls_certificates.h"
#include "tests/fixtures/vsftpd_server.h"
#include "tests/support/binary_copy.h"
#include "tests/support/child_process.h"

namespace zavli {
namespace {

using testing::ChildEnvironment;
using testing::ChildResult;
using testing::ReadFile;
using testing::WriteFile;

constexpr int64_t kNoon = 1709294400;  // 2024-03-01 12:00:00 UTC

void SetMtime(const std::string& path, int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int64_t MtimeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : -1;
}

// A file the anonymous user may delete: in the upload folder, the ftp user's.
void PutOwnFile(const std::string& path, const std::string& bytes) {
  WriteFile(path, bytes);
  if (const passwd* ftp = ::getpwnam("ftp")) {
    [[maybe_unused]] const int ignored = ::chown(path.c_str(), ftp->pw_uid, ftp->pw_gid);
  }
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class MirrorServerRun : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  MirrorServerRun() : BinaryCopy(ZAVLI_FTP_BINARY) {}

  // An anonymous binary transfer of DIR/FILE and local.bin: logging on,
  // headless, close when done, passive, result file on.
  static std::vector<std::string> Command(int port, const std::string& dir, const std::string& file,
                                          const std::string& op) {
    return {"mirror", "127.0.0.1:" + std::to_string(port), "anonymous", "guest@", dir, file, "local.bin", op,
            "1",      "1",
            "0",      "1",
            "1",      "1"};
  }
  std::string Local() const { return Work() + "/local.bin"; }
};

// The nightly mirror of one file: the first night fetches it with the
// server's time, the second moves no data, the night after a change fetches
// the new file.
TEST_F(MirrorServerRun, ANightlyMirrorFromVsftpdMovesNoDataForAnUnchangedFile) {
  fixtures::VsftpdServer server;
  if (!server.Unavailable().empty()) GTEST_SKIP() << server.Unavailable();
  const ChildEnvironment mirror = {{"ZAVLI_FTP_KEEP_TIME", "1"}, {"ZAVLI_FTP_ONLY_CHANGED", "1"}};
  const std::string remote = server.Root() + "/report.bin";
  server.PutFile("report.bin", std::string(300000, 'r'));
  SetMtime(remote, kNoon);

  ChildResult result = RunTool(Command(server.Port(), "/", "report.bin", "get"), mirror);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(Local()), std::string(300000, 'r'));
  EXPECT_EQ(MtimeOf(Local()), kNoon);

  result = RunTool(Command(server.Port(), "/", "report.bin", "get"), mirror);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(ResultFile()), "0");
  EXPECT_TRUE(Has(result.out, "\n! Skipped: local.bin already has the size (300000 bytes) and the time (2024-03-01 "
                              "12:00:00 UTC) of report.bin on the server\n"))
      << result.out;
  EXPECT_FALSE(Has(result.out, "> RETR")) << result.out;
  EXPECT_FALSE(Has(result.out, "> PASV")) << result.out;

  server.PutFile("report.bin", std::string(300000, 'n'));
  SetMtime(remote, kNoon + 86400);
  result = RunTool(Command(server.Port(), "/", "report.bin", "get"), mirror);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(Has(result.out, "> RETR report.bin")) << result.out;
  EXPECT_EQ(ReadFile(Local()), std::string(300000, 'n'));
  EXPECT_EQ(MtimeOf(Local()), kNoon + 86400);
}

// A folder two levels deep below one that exists is made, and the file
// lands in it; vsftpd has no MFMT, which one line says.
TEST_F(MirrorServerRun, AnUploadToVsftpdMakesItsFolderTwoLevelsDeep) {
  fixtures::VsftpdServer server;
  if (!server.Unavailable().empty()) GTEST_SKIP() << server.Unavailable();
  WriteFile(Local(), "sales\n");
  const ChildResult result = RunTool(Command(server.Port(), "/upload/2024/03", "sales.csv", "put"),
                                     {{"ZAVLI_FTP_CREATE_DIRS", "1"}, {"ZAVLI_FTP_KEEP_TIME", "1"}});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(server.UploadDir() + "/2024/03/sales.csv"), "sales\n");
  EXPECT_TRUE(Has(result.out, "> MKD 2024\n< 257 ")) << result.out;
  EXPECT_TRUE(Has(result.out, "> MKD 03\n< 257 ")) << result.out;
  EXPECT_TRUE(Has(result.out, "\n! The server cannot be told the time of sales.csv: its FEAT lists no MFMT\n"))
      << result.out;
}

// Files moved both ways: the remote file goes after its download, the
// local one after its upload; a DELE the server refuses fails the run and
// keeps the download.
TEST_F(MirrorServerRun, FilesMoveToAndFromVsftpd) {
  fixtures::VsftpdServer server;
  if (!server.Unavailable().empty()) GTEST_SKIP() << server.Unavailable();
  const ChildEnvironment move = {{"ZAVLI_FTP_DELETE_AFTER", "1"}};
  PutOwnFile(server.UploadDir() + "/drop.bin", "dropped\n");
  ChildResult result = RunTool(Command(server.Port(), "/upload", "drop.bin", "get"), move);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(Local()), "dropped\n");
  EXPECT_FALSE(std::filesystem::exists(server.UploadDir() + "/drop.bin"));

  result = RunTool(Command(server.Port(), "/upload", "back.bin", "put"), move);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(ReadFile(server.UploadDir() + "/back.bin"), "dropped\n");
  EXPECT_FALSE(std::filesystem::exists(Local()));

  // The anonymous root is not writable: vsftpd refuses the DELE.
  server.PutFile("kept.bin", "kept\n");
  result = RunTool(Command(server.Port(), "/", "kept.bin", "get"), move);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(ReadFile(ResultFile()), "550");
  EXPECT_TRUE(Has(result.out, "> DELE kept.bin\n< 550 ")) << result.out;
  EXPECT_EQ(ReadFile(Local()), "kept\n");
  EXPECT_EQ(ReadFile(server.Root() + "/kept.bin"), "kept\n");
}

// proftpd takes MFMT: the uploaded file has the local file's time, and the
// next night's upload of the unchanged file is left out.
TEST_F(MirrorServerRun, ProftpdTakesTheLocalTimeAndTheNextUploadIsLeftOut) {
  const fixtures::TlsCertificates& pki = fixtures::TlsCertificates::Get();
  fixtures::ProftpdServer server({pki.ServerCert, pki.ServerKey});
  if (!server.Unavailable().empty()) GTEST_SKIP() << server.Unavailable();
  const ChildEnvironment mirror = {{"ZAVLI_FTP_TLS", "explicit"},
                                   {"ZAVLI_FTP_CA_FILE", pki.CaFile},
                                   {"ZAVLI_FTP_KEEP_TIME", "1"},
                                   {"ZAVLI_FTP_ONLY_CHANGED", "1"}};
  WriteFile(Local(), std::string(50000, 'u'));
  SetMtime(Local(), kNoon);
  ChildResult result = RunTool(Command(server.Port(), "/upload", "nightly.bin", "put"), mirror);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(Has(result.out, "> MFMT 20240301120000 nightly.bin\n< 213 ")) << result.out;
  EXPECT_EQ(MtimeOf(server.UploadDir() + "/nightly.bin"), kNoon);

  result = RunTool(Command(server.Port(), "/upload", "nightly.bin", "put"), mirror);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(Has(result.out, "\n! Skipped: nightly.bin on the server already has the size of local.bin (50000 "
                              "bytes) and a time not older (2024-03-01 12:00:00 UTC)\n"))
      << result.out;
  EXPECT_EQ(Count(server.CommandLog(), "STOR"), 1) << server.CommandLog();

  // A download keeps the server's time too.
  std::filesystem::remove(Local());
  result = RunTool(Command(server.Port(), "/upload", "nightly.bin", "get"), mirror);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(MtimeOf(Local()), kNoon);
}

}  // namespace
}  // namespace zavli
