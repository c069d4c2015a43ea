#pragma once

#include "platform/forms/window_system.h"

namespace zavli {

// The window system of a run without a screen: no window ever appears, so
// nothing is drawn and no form is on screen; a message box, which nobody
// could see or close, becomes one line "<caption>: <text>" on standard error.
class THeadlessWindowSystem : public TWindowSystem {
 public:
  void Attach(EventLoop&) override {}
  void Flush() override {}
  bool CanShowWindows() const override { return false; }

  void CreateWindow(TForm&) override {}
  void DestroyWindow(TForm&) override {}
  void ShowWindow(TForm&) override {}
  void HideWindow(TForm&) override {}
  void HideApplicationWindow() override {}
  bool IsOnScreen(const TForm&) const override { return false; }

  void ControlChanged(TControl&, TControlChange) override {}

  void MessageBox(const std::string& caption, const std::string& text, TMessageBoxIcon icon) override;
};

}  // namespace zavli
