// The tool's window on a real X server (Xvfb): what it shows, what its
// buttons and its close box do, the error box, and runs that must never map
// a window.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/x_session.h"

namespace zavli {
namespace {

using testing::FindProgram;
using testing::MapWatcher;
using testing::RunOnDisplay;
using testing::Screenshot;
using testing::TakeScreenshot;
using testing::TempDir;
using testing::XProcess;
using testing::XvfbServer;

// Colours here are 0xRRGGBB, the layout in which Screenshot::At returns a pixel, so they compare
// directly with it.
constexpr std::uint32_t kFace = 0xD4D0C8;
constexpr std::uint32_t kWhite = 0xFFFFFF;

// The right and bottom ends are exclusive: Abort starts at 8 and is 121 wide, so 128 is its last
// column and 129 the first one outside.
struct Rect {
  const char* name;
  int left, top, width, height;
};
// The visible controls of the window, in window coordinates.
constexpr Rect kAbort = {"Abort", 8, 16, 121, 25};
// The gaps between the buttons matter to ExpectControlAt: Clear ends at column 210 and Exit starts
// at 216, so the pixel next to either edge is still bare face.
constexpr Rect kClear = {"Clear", 136, 16, 75, 25};
constexpr Rect kExit = {"Exit", 216, 16, 75, 25};
constexpr Rect kMemo = {"DisplayMemo", 8, 48, 305, 361};

using Geometry = testing::WindowGeometry;

// Each test gets a display and a directory of its own. A process held in a test body is destroyed
// before these members, so both outlive it.
class ToolWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
      // GTEST_SKIP returns from SetUp, and the test body then does not run.
      if (FindProgram(tool).empty()) GTEST_SKIP() << tool << " is missing (Debian packages xvfb, xdotool, imagemagick)";
    }
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    program = dir.File("zavli_ftp");
    // A hard link cannot cross file systems. The error_code overload reports that without
    // throwing, and the binary is copied instead.
    std::error_code error;
    std::filesystem::create_hard_link(ZAVLI_FTP_BINARY, program, error);
    if (error) std::filesystem::copy_file(ZAVLI_FTP_BINARY, program);
  }

  std::unique_ptr<XProcess> Start(const std::vector<std::string>& args) {
    return std::make_unique<XProcess>(program, args, dir.Path().string(), xvfb.Display());
  }

  std::string Xdotool(const std::vector<std::string>& args, int* status = nullptr, int timeoutMs = 10000) {
    return RunOnDisplay(xvfb.Display(), FindProgram("xdotool"), args, timeoutMs, status);
  }

  unsigned long FindWindow(const std::string& name, int timeoutMs = 20000) {
    return testing::FindVisibleWindow(xvfb.Display(), name, timeoutMs);
  }
  Geometry GeometryOf(unsigned long window) { return testing::GeometryOf(xvfb.Display(), window); }

  // Takes screen coordinates, not window ones. Move and click go in one xdotool call, so the press
  // lands where the pointer was just put.
  void Click(int x, int y) {
    Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }
  // Aims at the control's centre: with the window at 460,166, Clear is clicked at 460+136+37 = 633
  // and 166+16+12 = 194.
  void ClickControl(const Geometry& window, const Rect& control) {
    Click(window.x + control.left + control.width / 2, window.y + control.top + control.height / 2);
  }

  // The picture is of the whole screen, so callers add the window's origin to every position. Each
  // call writes to the same file name.
  Screenshot Shot() { return TakeScreenshot(xvfb.Display(), dir.File("screen.ppm")); }

  // Pixels of the memo's inside that are not the background.
  static int InkInMemo(const Screenshot& shot, const Geometry& window) {
    int ink = 0;
    // The margin of 4 pixels keeps the memo's frame out of the count. Columns 12 to 308 and rows
    // 52 to 404 remain, and an empty memo gives exactly 0.
    for (int y = kMemo.top + 4; y < kMemo.top + kMemo.height - 4; ++y) {
      for (int x = kMemo.left + 4; x < kMemo.left + kMemo.width - 4; ++x) {
        if (shot.At(window.x + x, window.y + y) != kWhite) ++ink;
      }
    }
    return ink;
  }

  XvfbServer xvfb;
  TempDir dir;
  std::string program;
};

// Comparing colours as six hex digits makes a failure print D4D0C8 rather than a decimal number.
std::string Hex(std::uint32_t color) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", color);
  return text;
}

// The frame of each control lies exactly on its rectangle: the pixel just
// outside each edge is the window's face, the edge pixel itself is not.
void ExpectControlAt(const Screenshot& shot, const Geometry& w, const Rect& r) {
  // Adds the control's name to each failure below, since the same checks run for several controls.
  SCOPED_TRACE(r.name);
  const int midY = w.y + r.top + r.height / 2;
  const int midX = w.x + r.left + r.width / 2;
  const struct {
    int outsideX, outsideY, edgeX, edgeY;
  } edges[] = {
      {w.x + r.left - 1, midY, w.x + r.left, midY},
      {w.x + r.left + r.width, midY, w.x + r.left + r.width - 1, midY},
      {midX, w.y + r.top - 1, midX, w.y + r.top},
      {midX, w.y + r.top + r.height, midX, w.y + r.top + r.height - 1},
  };
  // Each edge is probed at its middle only. For Clear in a window at x 460, the left pair is 595
  // (face) and 596 (frame), the right pair 671 and 670.
  for (const auto& e : edges) {
    EXPECT_EQ(Hex(shot.At(e.outsideX, e.outsideY)), Hex(kFace)) << "outside at " << e.outsideX << "," << e.outsideY;
    EXPECT_NE(Hex(shot.At(e.edgeX, e.edgeY)), Hex(kFace)) << "edge at " << e.edgeX << "," << e.edgeY;
  }
}

TEST_F(ToolWindow, ShowsItsLayoutAndClearAndExitWork) {
  auto tool = Start({});  // no parameters: the usage text, and the window stays open
  const unsigned long window = FindWindow("ZAVLI_FTP");
  ASSERT_NE(window, 0u) << "out: " << tool->Out() << "err: " << tool->Err();
  const Geometry g = GeometryOf(window);
  EXPECT_EQ(g.x, 460);
  EXPECT_EQ(g.y, 166);
  EXPECT_EQ(g.width, 336);
  EXPECT_EQ(g.height, 471);

  // A window can be found as soon as it is mapped, which may be before its contents are drawn.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Screenshot shot = Shot();
  ASSERT_GT(shot.width, 0) << "import failed";
  for (const Rect& control : {kAbort, kClear, kExit, kMemo}) ExpectControlAt(shot, g, control);
  // Where no visible control is, only the face shows: the hidden controls
  // (all at 0,0) are never drawn.
  for (const auto& [x, y] : {std::pair{1, 1}, {4, 4}, {320, 30}, {4, 440}, {330, 460}, {140, 440}}) {
    EXPECT_EQ(Hex(shot.At(g.x + x, g.y + y)), Hex(kFace)) << "at " << x << "," << y;
  }
  // The memo shows the usage text: dark glyphs on white; its last line is
  // in view, so the lower part of the box carries text as well.
  EXPECT_GT(InkInMemo(shot, g), 2000);
  // Counts only a strip at the left, columns 12 to 107, from the memo's middle row down, where the
  // lines begin.
  int inkLowHalf = 0;
  for (int y = kMemo.top + kMemo.height / 2; y < kMemo.top + kMemo.height - 4; ++y) {
    for (int x = kMemo.left + 4; x < kMemo.left + 100; ++x) inkLowHalf += shot.At(g.x + x, g.y + y) != kWhite;
  }
  EXPECT_GT(inkLowHalf, 200);

  ClickControl(g, kClear);
  // Starts at -1 so that the loop takes at least one picture; starting at 0 would pass without
  // looking. It polls up to 50 times, as the repaint follows the click with some delay.
  int ink = -1;
  for (int i = 0; i < 50 && ink != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ink = InkInMemo(Shot(), g);
  }
  EXPECT_EQ(ink, 0) << "Clear left text in the memo";
  EXPECT_TRUE(tool->Running());

  ClickControl(g, kExit);
  EXPECT_EQ(tool->Wait(10000), 2) << "the usage run ends with the refused-command-line status";
}

TEST_F(ToolWindow, TakesParameterOneAsCaptionAndTheCloseBoxEndsTheRun) {
  auto tool = Start({"my window caption", "127.0.0.1", "u", "p", "/", "f", "l", "xyz", "1"});
  const unsigned long window = FindWindow("my window caption");
  ASSERT_NE(window, 0u) << "out: " << tool->Out() << "err: " << tool->Err();
  // Leaves the tool time to end by itself, so that the check for a running process means
  // something.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(tool->Running()) << "an unknown operation leaves the window open";
  ASSERT_TRUE(testing::SendCloseRequest(xvfb.Display(), window));
  EXPECT_EQ(tool->Wait(10000), 2);
  // Read after Wait, when the process has ended and can write no more.
  EXPECT_NE(tool->Out().find("ZAVLI_FTP Can't understand command xyz"), std::string::npos);
}

// The label becomes part of the test's name, so it must be unique in its suite and hold only
// letters, digits or underscores.
struct BoxCase {
  const char* what;
  std::vector<std::string> args;
};
// GoogleTest finds this by argument lookup and prints the label instead of the object's raw bytes.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.what; }

class ConversionErrorBox : public ToolWindow, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(ConversionErrorBox, IsModalThenTheWindowShowsAndStaysOpen) {
  auto tool = Start(GetParam().args);
  const unsigned long box = FindWindow("ZAVLI_FTP");
  ASSERT_NE(box, 0u) << tool->Err();
  // The box is titled ZAVLI_FTP and the window takes parameter one, "a", as its caption, so the
  // two can be told apart. The timeout of 0 asks for the present state without waiting.
  EXPECT_EQ(FindWindow("a", 0), 0u) << "the window appears only after the box is closed";
  const Geometry g = GeometryOf(box);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Screenshot shot = Shot();
  ASSERT_GT(shot.width, 0);
  // The stop icon: a red disc left of the message.
  const std::uint32_t icon = shot.At(g.x + 12 + 5, g.y + 12 + 16);
  // Red and green together single out the icon: the grey face has red D4, which passes, but green
  // D0, which does not.
  EXPECT_GT((icon >> 16) & 0xFF, 0xC0u) << Hex(icon);
  EXPECT_LT((icon >> 8) & 0xFF, 0x40u) << Hex(icon);

  Click(g.x + g.width / 2, g.y + g.height - 12 - 11);  // OK
  const unsigned long window = FindWindow("a");
  ASSERT_NE(window, 0u) << "the window is shown after the box";
  EXPECT_EQ(FindWindow("ZAVLI_FTP", 0), 0u) << "the box is gone";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(tool->Running()) << "the window stays open";
  ASSERT_TRUE(testing::SendCloseRequest(xvfb.Display(), window));
  EXPECT_EQ(tool->Wait(10000), 2);
  // An exact match, so any further line on standard output fails the test.
  EXPECT_EQ(tool->Out(), "ZAVLI_FTP version 1.4b  12-09-2002\n");
  EXPECT_EQ(tool->Err(), "") << "the message went to the box, not to standard error";
}

// The bad number is parameter nine in the first case and twelve in the second. The second also has
// "0" as parameter ten, as the hidden runs do, yet its window must still appear.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionErrorBox,
    ::testing::Values(BoxCase{"parameter9", {"a", "b", "c", "d", "e", "f", "g", "get", "abc"}},
                      BoxCase{"parameter12AfterHiding",
                              {"a", "b", "c", "d", "e", "f", "g", "get", "1", "0", "1", "abc"}}),
    [](const auto& info) { return std::string(info.param.what); });

struct HiddenCase {
  const char* what;
  std::vector<std::string> args;
};
void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.what; }

class HiddenRun : public ToolWindow, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(HiddenRun, NeverMapsAWindowAndEndsByItself) {
  // Must be watching before the tool starts, or a window mapped only briefly at startup could be
  // missed.
  MapWatcher watcher(xvfb.Display());
  ASSERT_TRUE(watcher.Ok());
  auto tool = Start(GetParam().args);
  // Any exit status will do here; the test is only about ending without help.
  EXPECT_GE(tool->Wait(30000), 0) << "a hidden run must end by itself";
  // Counted after the exit, so it covers the whole run.
  EXPECT_EQ(watcher.MappedSoFar(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HiddenRun,
    ::testing::Values(HiddenCase{"unknownOperation", {"a", "127.0.0.1", "u", "p", "/", "f", "l", "xyz", "1", "0", "1"}},
                      HiddenCase{"refusedDownload",
                                 {"a", "127.0.0.1:1", "u", "p", "/", "f", "l", "get", "1", "0", "1", "1"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ToolWindow, FallsBackToHeadlessWhenTheDisplayCannotBeOpened) {
  // Built directly because Start always passes the fixture's working display. The top-level name
  // "invalid" is reserved and never resolves, so this display cannot be opened.
  XProcess tool(program, {}, dir.Path().string(), "no-such-host.invalid:7");
  EXPECT_EQ(tool.Wait(10000), 2) << "the usage run ends by itself without a screen";
  EXPECT_NE(tool.Out().find("Command Line Error !"), std::string::npos);
}

}  // namespace
}  // namespace zavli
