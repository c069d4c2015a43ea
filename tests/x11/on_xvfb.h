#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/x11/x11_window_system.h"
#include "tests/support/x_session.h"

namespace zavli::testing {

// A test on an Xvfb of its own, with the window system open on it. The
// toolkit keeps the first display it opened (and what it made on it) for the
// life of the process, so a test binary holds one such test.
class OnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FindProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is missing (Debian package xvfb)";
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    windows = TX11WindowSystem::Open();
    ASSERT_NE(windows, nullptr);
  }

  XvfbServer xvfb;
  std::unique_ptr<TX11WindowSystem> windows;
};

}  // namespace zavli::testing
