// The engine against a real server: Debian's pyftpdlib on loopback.
#include <gtest/gtest.h>

#include "tests/fixtures/pyftpd_server.h"
#include "tests/ftp/ftp_test_support.h"

namespace zavli::test {
namespace {

// The members are built in the order they are declared: the recorder binds to the client and hooks
// its events, so client_ must stay above seen_.
class PyFtpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so neither the file nor the client is prepared and the test
    // body does not run.
    if (!server_.Available()) GTEST_SKIP() << server_.WhyUnavailable();
    server_.WriteFile("pub/data.bin", std::string(12345, 'd'));
    PointAt(client_, server_.PortText(), server_.User(), server_.Password());
  }

  // SIZE runs without a TYPE command of its own, and the server refuses it
  // in the protocol's default ASCII type.
  PyFtpdServer server_{"zavli", "s3cret-Pw", true};
  TFtpClient client_{nullptr};
  ClientRecorder seen_{client_};
};

TEST_F(PyFtpdTest, ConnectSystemAndFileSizeSucceed) {
  client_.ConnectAsync();
  ASSERT_TRUE(seen_.WaitDone(1, 10000));
  EXPECT_EQ(seen_.LastDone().error, 0) << seen_.LastDone().lastResponse;
  EXPECT_EQ(seen_.LastDone().type, ftpConnectAsync);
  client_.QuitAsync();
  // The recorder does not clear its entries, so the counts add up over the test: this waits for
  // the second request, not for two more.
  ASSERT_TRUE(seen_.WaitDone(2, 10000));
  EXPECT_EQ(seen_.LastDone().error, 0);

  client_.SystemAsync();
  ASSERT_TRUE(seen_.WaitDone(3, 10000));
  EXPECT_EQ(seen_.LastDone().error, 0) << seen_.LastDone().lastResponse;
  EXPECT_EQ(seen_.LastDone().statusCode, 215);

  client_.HostDirName = "/pub";
  client_.HostFileName = "data.bin";
  client_.FileSizeAsync();
  ASSERT_TRUE(seen_.WaitDone(4, 10000));
  EXPECT_EQ(seen_.LastDone().type, ftpSizeAsync);
  EXPECT_EQ(seen_.LastDone().error, 0) << seen_.LastDone().lastResponse;
  EXPECT_EQ(client_.GetRemoteFileSize(), 12345);
  EXPECT_EQ(seen_.DisplayText().find(server_.Password()), std::string::npos);
}

TEST_F(PyFtpdTest, WrongPasswordFailsWith530) {
  // Replaces the password SetUp stored. Connect is the blocking form, so its result can be checked
  // without pumping the loop here.
  client_.PassWord = "wrong";
  EXPECT_FALSE(client_.Connect());
  EXPECT_EQ(client_.GetStatusCode(), 530);
}

}  // namespace
}  // namespace zavli::test
