// A transfer on a real window (Xvfb): close-when-done ends the run after the
// report; without it the window stays open on the report until it is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/fixtures/pyftpd_server.h"
#include "tests/support/binary_copy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_session.h"

namespace zavli {
namespace {

using testing::FindProgram;
using testing::ReadFile;
using testing::RunOnDisplay;
using testing::XProcess;
using testing::XvfbServer;

const std::string kContent = "on the window\r\n";

class TransferOnWindow : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  TransferOnWindow() : BinaryCopy(ZAVLI_FTP_BINARY) {}

  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool"}) {
      if (FindProgram(tool).empty()) GTEST_SKIP() << tool << " is missing (Debian packages xvfb, xdotool)";
    }
    if (!server.Available()) GTEST_SKIP() << server.WhyUnavailable();
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    server.WriteFile("pub/shown.txt", kContent);
  }

  std::unique_ptr<XProcess> StartGet(const std::string& closeWhenDone) {
    return std::make_unique<XProcess>(
        program,
        std::vector<std::string>{"window run", "127.0.0.1:" + server.PortText(), server.User(), server.Password(),
                                 "/pub", "shown.txt", "shown.txt", "get", "1", "0", "0", closeWhenDone},
        Work(), xvfb.Display());
  }

  // The window with the run's caption, waited for up to 20 seconds; 0 when
  // none appears.
  unsigned long FindWindow() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      int status = -1;
      const std::string out = RunOnDisplay(xvfb.Display(), FindProgram("xdotool"),
                                           {"search", "--onlyvisible", "--name", "^window run$"}, 10000, &status);
      if (status == 0 && !out.empty()) return std::stoul(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
  }

  test::PyFtpdServer server;
  XvfbServer xvfb;
};

TEST_F(TransferOnWindow, CloseWhenDoneEndsTheRunAfterTheReport) {
  auto tool = StartGet("1");
  EXPECT_EQ(tool->Wait(20000), 0) << tool->Out() << tool->Err();
  EXPECT_NE(tool->Out().find("\nNo error\n6\n"), std::string::npos) << tool->Out();
  EXPECT_EQ(ReadFile(ResultFile()), "0");
  EXPECT_EQ(ReadFile(Work() + "/shown.txt"), kContent);
}

TEST_F(TransferOnWindow, WithoutCloseWhenDoneTheWindowStaysOnTheReport) {
  auto tool = StartGet("0");
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << tool->Out() << tool->Err();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadFile(ResultFile()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ReadFile(ResultFile()), "0");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(tool->Running()) << "the window closed by itself";
  ASSERT_TRUE(testing::SendCloseRequest(xvfb.Display(), window));
  EXPECT_EQ(tool->Wait(10000), 0) << "the request had ended without error";
  EXPECT_NE(tool->Out().find("\nNo error\n6\n"), std::string::npos) << tool->Out();
}

}  // namespace
}  // namespace zavli
