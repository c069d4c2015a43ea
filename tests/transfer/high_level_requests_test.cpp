// Every high-level request against both real servers, in both data connection
// modes: the connected-session requests one after the other on one control
// connection, and the requests that open and quit their own session. Each
// must end once, with its own request type and error 0, and leave the server
// as the request says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <string>

#include "tests/fixtures/pyftpd_server.h"
#include "tests/fixtures/vsftpd_server.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/client_harness.h"

namespace zavli {
namespace {

using testing::PatternBytes;
using testing::ReadFile;
using testing::TestFtpClient;
using testing::WriteFile;

// Runs the client's high-level requests against a real server, once for each ServerCase. SetUp
// starts the chosen server, keeps its port, login and directories in endpoint_ and points the
// client there; Run starts one request and waits for its end. The tests change the remote and
// local names between requests, and look at the results on the server's own disk with Exists and
// ReadFile rather than trusting the client's word. Order matters, since later steps use the files
// and directories that earlier steps left.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

struct ServerCase {
  const char* name;
  bool vsftpd;
  bool passive;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ServerCase; without it a failing case is printed as raw bytes.
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class HighLevelRequests : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
    if (GetParam().vsftpd) {
      vsftpd_ = std::make_unique<fixtures::VsftpdServer>();
      // GTEST_SKIP returns from SetUp and keeps the test body from running, so the client_ that is
      // still null here is not used.
      if (!vsftpd_->Unavailable().empty()) GTEST_SKIP() << vsftpd_->Unavailable();
      endpoint_ = {std::to_string(vsftpd_->Port()), "anonymous", "guest", "/upload", vsftpd_->UploadDir()};
    } else {
      // Sessions start in TYPE I, so that SIZE is answered without a TYPE step.
      pyftpd_ = std::make_unique<test::PyFtpdServer>("zavli", "s3cret-Pw", true);
      if (!pyftpd_->Available()) GTEST_SKIP() << pyftpd_->WhyUnavailable();
      // The session works in a subdirectory, not in the root, so that CDUP has somewhere to go:
      // from /work the next PWD must answer "/".
      ASSERT_EQ(::mkdir((pyftpd_->Root() + "/work").c_str(), 0755), 0);
      endpoint_ = {pyftpd_->PortText(), pyftpd_->User(), pyftpd_->Password(), "/work", pyftpd_->Root() + "/work"};
    }
    client_ = std::make_unique<TestFtpClient>();
    client_->HostName = "127.0.0.1";
    client_->Port = endpoint_.port;
    client_->UserName = endpoint_.user;
    client_->PassWord = endpoint_.password;
    client_->HostDirName = endpoint_.remoteDir;
    client_->SetPassive(GetParam().passive);
  }

  // Runs one request to its end; it must end once, with the given type and 0.
  void Run(void (TCustomFtpCli::*request)(), TFtpRequest expected) {
    // The client is reused for request after request, so the marks of the last one are wiped. The
    // error starts at 0xFFFF because a leftover 0 would pass for success.
    client_->doneCount = 0;
    client_->doneError = 0xFFFF;
    (client_.get()->*request)();
    // A fatal failure here returns from Run only; the calling test goes on with its next step.
    ASSERT_TRUE(client_->WaitDone()) << client_->Transcript();
    EXPECT_EQ(client_->doneCount, 1) << client_->Transcript();
    EXPECT_EQ(client_->doneError, 0) << client_->Transcript();
    EXPECT_EQ(client_->doneRequest, expected) << client_->Transcript();
  }

  // Gives the path on the server's disk of a file that the client knows by its bare name in the
  // remote directory.
  std::string Stored(const std::string& name) const { return endpoint_.storedDir + "/" + name; }

  std::unique_ptr<fixtures::VsftpdServer> vsftpd_;
  std::unique_ptr<test::PyFtpdServer> pyftpd_;
  testing::ServerEndpoint endpoint_;
  testing::TempDir local_;
  // Declared last and so destroyed first: the client goes away while the server and the temporary
  // directory still exist.
  std::unique_ptr<TestFtpClient> client_;
};

TEST_P(HighLevelRequests, SessionRequestsRunOnOneConnection) {
  // The append must leave 5000 + 3000 = 8000 bytes, first before second, and the later downloads
  // and SIZE are held against that same total.
  const std::string first = PatternBytes(5000, 1);
  const std::string second = PatternBytes(3000, 2);
  WriteFile(local_.File("first.bin"), first);
  WriteFile(local_.File("second.bin"), second);
  TestFtpClient& c = *client_;

  Run(&TCustomFtpCli::ConnectAsync, ftpConnectAsync);
  ASSERT_TRUE(c.GetConnected());
  Run(&TCustomFtpCli::CwdAsync, ftpCwdAsync);
  Run(&TCustomFtpCli::PwdAsync, ftpPwdAsync);
  EXPECT_EQ(c.GetReplyDirectory(), endpoint_.remoteDir);
  Run(&TCustomFtpCli::CDupAsync, ftpCDupAsync);
  Run(&TCustomFtpCli::PwdAsync, ftpPwdAsync);
  EXPECT_EQ(c.GetReplyDirectory(), "/");
  // CDUP left the session in "/". Without this step s.bin would be stored there, and Stored would
  // look for it in the wrong directory.
  Run(&TCustomFtpCli::CwdAsync, ftpCwdAsync);
  Run(&TCustomFtpCli::TypeSetAsync, ftpTypeSetAsync);

  c.HostFileName = "s.bin";
  c.SetLocalFileName(local_.File("first.bin"));
  Run(&TCustomFtpCli::PutAsync, ftpPutAsync);
  // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of binary bytes.
  EXPECT_TRUE(ReadFile(Stored("s.bin")) == first);

  c.SetLocalFileName(local_.File("second.bin"));
  Run(&TCustomFtpCli::AppendAsync, ftpAppendAsync);
  EXPECT_TRUE(ReadFile(Stored("s.bin")) == first + second);

  c.SetLocalFileName(local_.File("back.bin"));
  Run(&TCustomFtpCli::GetAsync, ftpGetAsync);
  EXPECT_TRUE(ReadFile(local_.File("back.bin")) == first + second);

  // A partial local copy is completed from where it ends.
  WriteFile(local_.File("partial.bin"), first.substr(0, 2000));
  // The file holds 2000 of the 8000 bytes, so 6000 are still to come. Comparing the whole file
  // shows that the old part was kept and that nothing was fetched twice.
  c.SetLocalFileName(local_.File("partial.bin"));
  Run(&TCustomFtpCli::RestGetAsync, ftpRestGetAsync);
  EXPECT_TRUE(ReadFile(local_.File("partial.bin")) == first + second);

  // The listings go to the display only.
  c.HostFileName = "";
  c.SetLocalFileName("");
  c.DisplayFileFlag = true;
  std::string listed;
  c.OnDisplayFile = [&listed](TObject*, std::string& Msg) { listed += Msg + "\n"; };
  Run(&TCustomFtpCli::DirAsync, ftpDirAsync);
  EXPECT_NE(listed.find("s.bin"), std::string::npos) << listed;
  // Emptied so that the name found in the DIR output cannot also satisfy the check on LS.
  listed.clear();
  Run(&TCustomFtpCli::LsAsync, ftpLsAsync);
  EXPECT_NE(listed.find("s.bin"), std::string::npos) << listed;
  c.DisplayFileFlag = false;
  // The handler holds a reference to listed, which ends with this test body, while the client
  // lives on in the fixture.
  c.OnDisplayFile = nullptr;

  c.HostFileName = "s.bin";
  c.SetLocalFileName("t.bin");  // the new name of a rename
  Run(&TCustomFtpCli::RenAsync, ftpRenAsync);
  EXPECT_FALSE(Exists(Stored("s.bin")));
  EXPECT_TRUE(Exists(Stored("t.bin")));

  c.HostFileName = "t.bin";
  Run(&TCustomFtpCli::SizeAsync, ftpSizeAsync);
  EXPECT_EQ(c.GetRemoteFileSize(), static_cast<int64_t>(first.size() + second.size()));

  Run(&TCustomFtpCli::DeleAsync, ftpDeleAsync);
  EXPECT_FALSE(Exists(Stored("t.bin")));

  Run(&TCustomFtpCli::QuitAsync, ftpQuitAsync);
  EXPECT_FALSE(c.GetConnected());
}

TEST_P(HighLevelRequests, RequestsWithTheirOwnSessionOpenAndQuit) {
  TestFtpClient& c = *client_;
  c.HostFileName = "made";
  Run(&TCustomFtpCli::MkdirAsync, ftpMkdirAsync);
  EXPECT_TRUE(Exists(Stored("made")));
  EXPECT_FALSE(c.GetConnected()) << "each of these requests quits its own session";

  Run(&TCustomFtpCli::RmdirAsync, ftpRmdirAsync);
  EXPECT_FALSE(Exists(Stored("made")));

  WriteFile(local_.File("u.bin"), PatternBytes(1461, 3));
  c.HostFileName = "u.bin";
  c.SetLocalFileName(local_.File("u.bin"));
  // Transmit reports ftpPutAsync; the other requests in this test report a type that bears their
  // own name.
  Run(&TCustomFtpCli::TransmitAsync, ftpPutAsync);

  c.SetLocalFileName("v.bin");
  Run(&TCustomFtpCli::RenameAsync, ftpRenameAsync);
  EXPECT_TRUE(Exists(Stored("v.bin")));

  c.HostFileName = "v.bin";
  c.SetLocalFileName(local_.File("v.back"));
  Run(&TCustomFtpCli::ReceiveAsync, ftpReceiveAsync);
  // Covers three steps at once: these bytes were sent as u.bin, renamed to v.bin on the server and
  // fetched back under a third name.
  EXPECT_TRUE(ReadFile(local_.File("v.back")) == PatternBytes(1461, 3));

  c.SetLocalFileName("NOOP");  // a free command line
  Run(&TCustomFtpCli::DoQuoteAsync, ftpDoQuoteAsync);

  Run(&TCustomFtpCli::SystemAsync, ftpSystemAsync);
  EXPECT_EQ(c.GetLastResponse().substr(0, 3), "215") << "the reply before QUIT";

  Run(&TCustomFtpCli::DeleteAsync, ftpDeleteAsync);
  EXPECT_FALSE(Exists(Stored("v.bin")));

  c.HostFileName = "";
  c.SetLocalFileName("");
  // No display handler is set in this test, so the two listings are checked for their completion
  // only, not for their text.
  c.DisplayFileFlag = true;
  Run(&TCustomFtpCli::DirectoryAsync, ftpDirectoryAsync);
  Run(&TCustomFtpCli::ListAsync, ftpListAsync);
}

// The last argument turns each case's name into the suffix of the test name, so the names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, HighLevelRequests,
                         ::testing::Values(ServerCase{"PyftpdlibPassive", false, true},
                                           ServerCase{"PyftpdlibActive", false, false},
                                           ServerCase{"VsftpdPassive", true, true},
                                           ServerCase{"VsftpdActive", true, false}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavli
