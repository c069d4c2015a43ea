// The surface window of drawn controls on a real X server (Xvfb), in this
// process: its paint cycle and what it does with a control that fails.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/graphics/graphic_control.h"
#include "platform/loop/clock.h"
#include "platform/loop/event_loop.h"
#include "platform/x11/surface_window.h"
#include "platform/x11/x11_window_system.h"
#include "tests/x11/on_xvfb.h"

namespace zavli {
namespace {

// Counts its paints; the first ones raise when asked to.
class TCountingControl : public TGraphicControl {
 public:
  explicit TCountingControl(int failures = 0) : TGraphicControl(nullptr), FFailures(failures) {}
  void Paint() override {
    ++Paints;
    if (FFailures > 0) {
      --FFailures;
      throw std::runtime_error("paint failed");
    }
  }
  int Paints = 0;

 private:
  int FFailures;
};

using SurfaceWindow = testing::OnXvfb;

TEST_F(SurfaceWindow, AFailingPaintReachesTheLoopAndTheOtherControlsArePainted) {
  EventLoop& loop = EventLoop::Current();
  windows->Attach(loop);
  std::vector<std::string> reported;
  loop.SetExceptionHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported.emplace_back(e.what());
    }
  });

  {
    // The controls outlive the window they are on.
    TCountingControl failing(1);
    failing.SetBounds(0, 0, 40, 40);
    TCountingControl after;
    after.SetBounds(50, 0, 40, 40);
    TSurfaceWindow window("surface", 120, 80, clSilver);
    window.Add(failing);
    window.Add(after);
    window.Show();

    // A timer keeps every pass short, so that the wait is bounded.
    const uint64_t deadline = GetTickCount64() + 10000;
    while ((after.Paints == 0 || reported.empty()) && GetTickCount64() < deadline) {
      const EventLoop::TimerId wake = loop.AddTimer(20, [] {});
      ASSERT_NO_THROW(windows->Flush()) << "the failure unwound through the toolkit";
      loop.RunOnce();
      loop.CancelTimer(wake);
    }
    EXPECT_GE(failing.Paints, 1);
    EXPECT_GE(after.Paints, 1) << "a failing control kept the next one from being painted";
    EXPECT_EQ(reported, std::vector<std::string>{"paint failed"});
  }
  loop.SetExceptionHandler(nullptr);
  windows.reset();
}

}  // namespace
}  // namespace zavli
