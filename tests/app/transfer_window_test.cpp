// A transfer on a real window (Xvfb): close-when-done ends the run after the
// report; without it the window stays open on the report until it is closed.
// During a slow download the info label shows a changing byte count, and
// Abort ends the request with 426 while the window stays open.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/run_report_reader.h"
#include "tests/fixtures/pyftpd_server.h"
#include "tests/fixtures/server_process.h"
#include "tests/support/binary_copy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_child.h"
#include "tests/support/x_session.h"

namespace zavli {
namespace {

using testing::FindProgram;
using testing::ReadFile;
using testing::RunOnDisplay;
using testing::Screenshot;
using testing::WindowGeometry;
using testing::XProcess;
using testing::XvfbServer;

const std::string kContent = "on the window\r\n";

// A run of the tool on a window of its own display, downloading from a
// pyftpdlib server that sends at most sendBytesPerSecond (0: at full speed).
class WindowRun : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  explicit WindowRun(int sendBytesPerSecond)
      : BinaryCopy(ZAVLI_FTP_BINARY), server("zavli", "s3cret-Pw", false, sendBytesPerSecond) {}

  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
      if (FindProgram(tool).empty()) GTEST_SKIP() << tool << " is missing (Debian packages xvfb, xdotool, imagemagick)";
    }
    if (!server.Available()) GTEST_SKIP() << server.WhyUnavailable();
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
  }

  std::unique_ptr<XProcess> StartGet(const std::string& file, const std::string& closeWhenDone,
                                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return std::make_unique<XProcess>(
        program,
        std::vector<std::string>{"window run", "127.0.0.1:" + server.PortText(), server.User(), server.Password(),
                                 "/pub", file, file, "get", "1", "0", "0", closeWhenDone},
        Work(), xvfb.Display(), env);
  }

  // Waits up to 20 seconds for the request's report on standard output, to
  // its last line (the request's number), which comes after the result file
  // is written.
  static void WaitForTheReport(XProcess& tool) {
    const auto told = [&tool] {
      const std::string out = tool.Out();
      const std::size_t report = out.find("\nRequest 6 Done.\n");
      return report != std::string::npos && out.find("\n6\n", report) != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!told() && tool.Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The window with the run's caption, waited for up to 20 seconds; 0 when
  // none appears.
  unsigned long FindWindow() { return testing::FindVisibleWindow(xvfb.Display(), "window run"); }

  test::PyFtpdServer server;
  XvfbServer xvfb;
};

class TransferOnWindow : public WindowRun {
 protected:
  TransferOnWindow() : WindowRun(0) {}
  void SetUp() override {
    WindowRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server.WriteFile("pub/shown.txt", kContent);
  }
  std::unique_ptr<XProcess> StartGet(const std::string& closeWhenDone) {
    return WindowRun::StartGet("shown.txt", closeWhenDone);
  }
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
  // The result file holds a provisional 426 while the run goes on.
  WaitForTheReport(*tool);
  EXPECT_EQ(ReadFile(ResultFile()), "0");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(tool->Running()) << "the window closed by itself";
  ASSERT_TRUE(testing::SendCloseRequest(xvfb.Display(), window));
  EXPECT_EQ(tool->Wait(10000), 0) << "the request had ended without error";
  EXPECT_NE(tool->Out().find("\nNo error\n6\n"), std::string::npos) << tool->Out();
}

// With no request running, SIGTERM closes the window, which ends the run as
// the close box does.
TEST_F(TransferOnWindow, ASignalAfterTheReportClosesTheWindow) {
  auto tool = StartGet("0");
  ASSERT_NE(FindWindow(), 0u) << tool->Out() << tool->Err();
  WaitForTheReport(*tool);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(tool->Running()) << "the window closed by itself";
  tool->Signal(SIGTERM);
  EXPECT_EQ(tool->Wait(10000), 0) << "the request had ended without error";
  EXPECT_EQ(ReadFile(ResultFile()), "0");
  EXPECT_EQ(ReadFile(Work() + "/shown.txt"), kContent);
}

// A download of 2 MiB from a server that sends about 256 kB a second: it
// lasts several seconds, time enough to watch the window and to click on it.
class SlowTransferOnWindow : public WindowRun {
 protected:
  static constexpr std::size_t kSize = 2 * 1024 * 1024;
  static constexpr std::uint32_t kFace = 0xD4D0C8;

  SlowTransferOnWindow() : WindowRun(256 * 1000) {}
  void SetUp() override {
    WindowRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string content(kSize, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    server.WriteFile("pub/slow.bin", content);
  }

  // Finds the run's window and where it lies; false when none appeared.
  bool FindItsWindow() {
    id = FindWindow();
    if (id != 0) window = testing::GeometryOf(xvfb.Display(), id);
    return id != 0 && window.width > 0;
  }

  // The pixels of the info label's strip: one text line high from the
  // label's left edge (147,416) to the window's right edge. Empty when the
  // screen could not be read.
  std::vector<std::uint32_t> LabelStrip() {
    const Screenshot shot = testing::TakeScreenshot(xvfb.Display(), dir.File("screen.ppm"));
    std::vector<std::uint32_t> strip;
    if (shot.pixels.empty()) return strip;
    for (int y = 414; y < 432; ++y) {
      for (int x = 147; x < window.width - 4; ++x) strip.push_back(shot.At(window.x + x, window.y + y));
    }
    return strip;
  }
  static bool HasText(const std::vector<std::uint32_t>& strip) {
    for (const std::uint32_t pixel : strip) {
      if (pixel != kFace) return true;
    }
    return false;
  }

  // The label's strip once it first shows a count, waited for up to 20
  // seconds while the tool runs; empty when it never did.
  std::vector<std::uint32_t> FirstCount(XProcess& tool) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tool.Running() && std::chrono::steady_clock::now() < deadline) {
      std::vector<std::uint32_t> strip = LabelStrip();
      if (HasText(strip)) return strip;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  // The bytes on the disk so far: the download goes into a hidden file of its
  // own beside slow.bin, which becomes slow.bin once it is whole.
  std::uintmax_t LocalSize() {
    std::uintmax_t size = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Work())) {
      const std::string name = entry.path().filename();
      std::error_code error;
      if (name == "slow.bin" || name.rfind(".slow.bin.", 0) == 0) size += entry.file_size(error);
    }
    return size;
  }

  unsigned long id = 0;
  WindowGeometry window;
};

TEST_F(SlowTransferOnWindow, TheInfoLabelCountsTheBytesWhileTheyArrive) {
  auto tool = StartGet("slow.bin", "1");
  ASSERT_TRUE(FindItsWindow()) << tool->Out() << tool->Err();

  const std::vector<std::uint32_t> first = FirstCount(*tool);
  ASSERT_FALSE(first.empty()) << "no byte count appeared during the transfer\n" << tool->Out() << tool->Err();
  const std::uintmax_t sizeAtFirst = LocalSize();
  EXPECT_LT(sizeAtFirst, kSize) << "the count appeared only after the transfer";

  // While the data keeps coming the label changes, and only to another
  // count: it never goes blank in between.
  bool changed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!changed && tool->Running() && LocalSize() < kSize && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<std::uint32_t> later = LabelStrip();
    if (later.empty()) continue;
    EXPECT_TRUE(HasText(later)) << "the label went blank during the transfer";
    changed = later != first;
  }
  EXPECT_TRUE(changed) << "the byte count did not change while the file arrived";

  EXPECT_EQ(tool->Wait(60000), 0) << tool->Out() << tool->Err();
  EXPECT_EQ(LocalSize(), kSize);
  EXPECT_NE(tool->Out().find("\n! " + std::to_string(kSize) + " bytes received/sent in "), std::string::npos)
      << tool->Out();
  EXPECT_EQ(ReadFile(ResultFile()), "0");
}

TEST_F(SlowTransferOnWindow, AbortEndsTheDownloadWith426AndTheWindowStaysOpen) {
  auto tool = StartGet("slow.bin", "0");
  ASSERT_TRUE(FindItsWindow()) << tool->Out() << tool->Err();
  ASSERT_FALSE(FirstCount(*tool).empty()) << "the transfer never got under way\n" << tool->Out();

  // The middle of the Abort button (8,16, 121 x 25).
  RunOnDisplay(xvfb.Display(), FindProgram("xdotool"),
               {"mousemove", std::to_string(window.x + 8 + 60), std::to_string(window.y + 16 + 12), "click", "1"});
  WaitForTheReport(*tool);
  EXPECT_EQ(ReadFile(ResultFile()), "426");
  // The download went into a file of its own, which the abort removed.
  EXPECT_FALSE(std::filesystem::exists(Work() + "/slow.bin"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Work()), std::filesystem::directory_iterator()), 0);

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(tool->Running()) << "the window closed by itself";
  ASSERT_TRUE(testing::SendCloseRequest(xvfb.Display(), id));
  EXPECT_EQ(tool->Wait(10000), 1) << "the request had ended with an error";
  EXPECT_EQ(tool->Err(), "zavli_ftp: get 127.0.0.1:" + server.PortText() +
                            "/pub/slow.bin failed: 426 Operation aborted.\n");

  // The abort closes the control connection and the sequence ends at once:
  // no QUIT, no statistics line, and the last reply is the server's
  // preliminary one to RETR, left as the abort found it.
  const std::string out = tool->Out();
  static const std::regex report(
      "\n> RETR slow\\.bin\n"
      "< (125|150) [^\\n]*\n"
      "Session Closed, error = 0\n"
      "Request 6 Done\\.\n"
      "StatusCode = \\1\n"
      "LastResponse was : \"\\1 [^\"\\n]*\"\n"
      "Error = 426 \\(426 Operation aborted\\.\\)\n"
      "6\n$");
  EXPECT_TRUE(std::regex_search(out, report)) << out;
}

// Abort during an atomic upload (held back to 1 MiB a second) cuts its data
// connection without closing the session, so that the temporary file is
// deleted on it: the server keeps neither a part of the file nor a
// temporary file.
TEST_F(TransferOnWindow, AbortOfAnAtomicUploadDeletesItsTemporaryFile) {
  std::string content(8 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 11 + i / 509) & 0xFF);
  testing::WriteFile(Work() + "/up.bin", content);
  XProcess tool(program,
                {"window run", "127.0.0.1:" + server.PortText(), server.User(), server.Password(), "/pub", "up.bin",
                 "up.bin", "put", "1", "0", "0", "0"},
                Work(), xvfb.Display(), {{"ZAVLI_FTP_ATOMIC_UPLOAD", "1"}, {"ZAVLI_FTP_MAX_RATE", "1M"}});
  const unsigned long id = FindWindow();
  ASSERT_NE(id, 0u) << tool.Out() << tool.Err();
  const WindowGeometry window = testing::GeometryOf(xvfb.Display(), id);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tool.Out().find("\n> STOR ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  RunOnDisplay(xvfb.Display(), FindProgram("xdotool"),
               {"mousemove", std::to_string(window.x + 8 + 60), std::to_string(window.y + 16 + 12), "click", "1"});
  const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (tool.Out().find("\nRequest 18 Done.\n") == std::string::npos && tool.Running() &&
         std::chrono::steady_clock::now() < waitUntil) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string out = tool.Out();
  EXPECT_TRUE(
      std::regex_search(out, std::regex("\n! Abort requested\n(.*\n)*> DELE \\.up\\.bin\\.zavli-[A-Za-z0-9]{6}\n"
                                        "< 250 [^\n]*\nRequest 18 Done\\.\nStatusCode = 426\n"
                                        "LastResponse was : \"426 Operation aborted\\.\"\n"
                                        "Error = 426 \\(426 Operation aborted\\.\\)\n18\n$")))
      << out;
  EXPECT_EQ(ReadFile(ResultFile()), "426");
  EXPECT_FALSE(std::filesystem::exists(server.Root() + "/pub/up.bin"));
  for (const auto& entry : std::filesystem::directory_iterator(server.Root() + "/pub")) {
    EXPECT_EQ(entry.path().filename().string().rfind(".up.bin.zavli-", 0), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(tool.Running()) << "the window closed by itself";
  ASSERT_TRUE(testing::SendCloseRequest(xvfb.Display(), id));
  EXPECT_EQ(tool.Wait(10000), 1);
}

// Abort during the wait between two attempts ends the run at once, as it
// ends a request, and the window stays open on the report.
TEST_F(TransferOnWindow, AbortEndsTheWaitBeforeTheNextAttempt) {
  const std::string closed = "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
  XProcess tool(program, {"window run", closed, "u", "p", "/pub", "f.bin", "f.bin", "get", "1", "0", "0", "0"}, Work(),
                xvfb.Display(), {{"ZAVLI_FTP_RETRY", "3"}, {"ZAVLI_FTP_RETRY_DELAY", "30"}});
  const unsigned long id = FindWindow();
  ASSERT_NE(id, 0u) << tool.Out() << tool.Err();
  const WindowGeometry window = testing::GeometryOf(xvfb.Display(), id);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tool.Out().find("\n! Attempt 2 of 4 in ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(tool.Out().find("\n! Attempt 2 of 4 in "), std::string::npos) << tool.Out();
  const auto clicked = std::chrono::steady_clock::now();
  RunOnDisplay(xvfb.Display(), FindProgram("xdotool"),
               {"mousemove", std::to_string(window.x + 8 + 60), std::to_string(window.y + 16 + 12), "click", "1"});
  WaitForTheReport(tool);
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(5));
  EXPECT_NE(tool.Out().find("\nError = 426 (426 Operation aborted.)\n6\n"), std::string::npos) << tool.Out();
  EXPECT_EQ(ReadFile(ResultFile()), "426");
  EXPECT_TRUE(tool.Running()) << "the window closed by itself";
  ASSERT_TRUE(testing::SendCloseRequest(xvfb.Display(), id));
  EXPECT_EQ(tool.Wait(10000), 1);
  EXPECT_EQ(tool.Err(), "zavli_ftp: get " + closed + "/pub/f.bin failed: 426 Operation aborted.\n");
}

// Closing the window before the transfer's report ends the run as a failure
// that is told like any other: exit status 1, the provisional 426 left in the
// result file, one line on standard error, and the run's report.
TEST_F(SlowTransferOnWindow, ClosingTheWindowBeforeTheReportIsToldAsAFailure) {
  const std::string reportFile = dir.File("report.json");
  auto tool = StartGet("slow.bin", "0", {{"ZAVLI_FTP_REPORT_FILE", reportFile}});
  ASSERT_TRUE(FindItsWindow()) << tool->Out() << tool->Err();
  ASSERT_FALSE(FirstCount(*tool).empty()) << "the transfer never got under way\n" << tool->Out();
  ASSERT_TRUE(testing::SendCloseRequest(xvfb.Display(), id));
  EXPECT_EQ(tool->Wait(10000), 1);
  EXPECT_EQ(tool->Out().find("Request 6 Done."), std::string::npos) << tool->Out();
  EXPECT_EQ(ReadFile(ResultFile()), "426");
  EXPECT_EQ(tool->Err(), "zavli_ftp: get 127.0.0.1:" + server.PortText() +
                            "/pub/slow.bin failed: 426 Closed before the transfer ended\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Work()), std::filesystem::directory_iterator()), 0)
      << "the download's file was left behind";
  // The attempt under way is told as the close ended it.
  const nlohmann::ordered_json report = testing::ReadReport(reportFile);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["state"], "done");
  EXPECT_EQ(report["result"], 426);
  EXPECT_EQ(report["exit_status"], 1);
  EXPECT_EQ(report["error"], "426 Closed before the transfer ended");
  EXPECT_EQ(report["address"], "127.0.0.1");
  ASSERT_EQ(report["attempts"].size(), 1u);
  EXPECT_EQ(report["attempts"][0]["result"], 426);
  EXPECT_GT(report["attempts"][0]["bytes"].get<int64_t>(), 0) << report;
  EXPECT_EQ(report["bytes"], report["attempts"][0]["bytes"]);
}

// The window shows the count itself: a run on screen draws no progress line,
// even on a terminal.
TEST_F(SlowTransferOnWindow, AWindowOnScreenDrawsNoProgressLineOnTheTerminal) {
  const std::string content(512 * 1024, 'w');
  server.WriteFile("pub/half.bin", content);
  const testing::TerminalResult result = testing::RunOnTerminal(
      program,
      {"window run", "127.0.0.1:" + server.PortText(), server.User(), server.Password(), "/pub", "half.bin",
       "half.bin", "get", "1", "0", "0", "1"},
      Work(), 100, false,
      {{"DISPLAY", xvfb.Display()},
       // Under LeakSanitizer the window libraries' own leaks are not the
       // tool's (see tests/lsan.supp).
       {"LSAN_OPTIONS", "print_suppressions=0:suppressions=" ZAVLI_SOURCE_DIR "/tests/lsan.supp"}});
  EXPECT_EQ(result.status, 0) << result.terminal;
  EXPECT_EQ(ReadFile(Work() + "/half.bin"), content);
  EXPECT_NE(result.terminal.find("\nRequest 6 Done.\n"), std::string::npos) << result.terminal;
  EXPECT_EQ(result.terminal.find('\r'), std::string::npos) << result.terminal;
}

}  // namespace
}  // namespace zavli
