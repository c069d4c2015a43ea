// The X11 canvas draws the 3D frame and progress bar pixel for pixel as the
// raster canvas does (text aside, whose faces differ): the gallery's window
// on Xvfb against the same controls rendered in memory.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "components/frame3d.h"
#include "components/progress_bar3d.h"
#include "platform/graphics/raster_surface.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_session.h"

namespace zavli {
namespace {

using namespace zavli::testing;

TEST(Gallery, X11CanvasDrawsTheFrameAndBarAsTheRasterCanvasDoes) {
  for (const char* tool : {"Xvfb", "xdotool", "import"}) {
    if (FindProgram(tool).empty()) GTEST_SKIP() << tool << " is missing (Debian packages xvfb, xdotool, imagemagick)";
  }
  XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start());
  TempDir dir;
  XProcess gallery(ZAVLI_GALLERY_BINARY, {"--still"}, dir.Path().string(), xvfb.Display());
  std::string id;
  for (int i = 0; i < 100 && id.empty(); ++i) {
    id = RunOnDisplay(xvfb.Display(), FindProgram("xdotool"), {"search", "--onlyvisible", "--name", "^zavli_ftp gallery$"});
    if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(id.empty()) << gallery.Err();
  std::string shell = RunOnDisplay(xvfb.Display(), FindProgram("xdotool"), {"getwindowgeometry", "--shell", id});
  const int wx = std::stoi(shell.substr(shell.find("X=") + 2));
  const int wy = std::stoi(shell.substr(shell.find("Y=") + 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Screenshot shot = TakeScreenshot(xvfb.Display(), dir.File("gallery.ppm"));
  ASSERT_GT(shot.width, 0);

  // The same controls as the gallery's, in memory.
  TRasterSurface surface(640, 300, clSilver);
  CFrame3D frame(nullptr);
  frame.SetBounds(16, 16, 200, 60);
  CProgressBar3D bar(nullptr);
  bar.SetBounds(16, 96, 204, 24);
  frame.SetParent(&surface);
  bar.SetParent(&surface);
  bar.SetPosition(50);
  surface.PaintControl(frame);
  surface.PaintControl(bar);

  int compared = 0, differing = 0;
  for (int y = 10; y < 130; ++y) {
    for (int x = 10; x < 230; ++x) {
      // The percentage text in the bar's middle is drawn in another face.
      if (y >= 96 && y < 120 && x >= 16 + 2 + 100 - 24 && x < 16 + 2 + 100 + 24) continue;
      const TColor c = surface.Raster.Pixel(x, y);
      const std::uint32_t expected = (std::uint32_t{GetRValue(c)} << 16) | (GetGValue(c) << 8) | GetBValue(c);
      ++compared;
      if (shot.At(wx + x, wy + y) != expected) {
        if (++differing <= 5) ADD_FAILURE() << "pixel " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(differing, 0) << "of " << compared;
  EXPECT_NE(gallery.Out().find("C:\\  "), std::string::npos) << "the drive answers start with drive C";

  // The close box ends the gallery cleanly: nothing is touched after it went.
  ASSERT_TRUE(testing::SendCloseRequest(xvfb.Display(), std::stoul(id)));
  EXPECT_EQ(gallery.Wait(10000), 0);
  EXPECT_EQ(gallery.Err().find("runtime error"), std::string::npos) << gallery.Err();
  EXPECT_EQ(gallery.Err().find("AddressSanitizer"), std::string::npos) << gallery.Err();
}

}  // namespace
}  // namespace zavli
