#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/forms/window_system.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/message_window.h"

namespace zavli {

class TFormWindow;

// The window system of a run with an X display, on the FLTK toolkit, driven
// from our one event loop (never the toolkit's own): the display connection
// is one more descriptor of the loop, and its events are handled when it is
// readable and before the loop waits. Drawing is coalesced to the display's
// refresh (at most about 60 frames a second), so that a stream of model
// changes (the progress count of a transfer) never slows the work behind it.
class TX11WindowSystem : public TWindowSystem {
 public:
  // Opens the display named by the environment; nullptr when none can be
  // opened. From main, before the application object exists.
  static std::unique_ptr<TX11WindowSystem> Open();
  ~TX11WindowSystem() override;

  void Attach(EventLoop& loop) override;
  void Flush() override;
  bool CanShowWindows() const override { return true; }

  void CreateWindow(TForm& form) override;
  void DestroyWindow(TForm& form) override;
  // Maps the window from the loop, after the messages already queued: a hide
  // queued by the form's show handler thus wins, and a hidden run never
  // flashes its window on the screen.
  void ShowWindow(TForm& form) override;
  void HideWindow(TForm& form) override;
  // The window itself carries the task-bar entry on X, so hiding the form
  // has hidden it already.
  void HideApplicationWindow() override {}
  bool IsOnScreen(const TForm& form) const override;

  void ControlChanged(TControl& control, TControlChange change) override;

  // Pumps our loop while the box is open; a quit message taken meanwhile
  // closes the box and is queued again for the outer pump.
  void MessageBox(const std::string& caption, const std::string& text, TMessageBoxIcon icon) override;

 private:
  TX11WindowSystem() = default;

  void HandleMessage(TMessage& message);
  void DisplayReadable();
  void Draw();
  void UpdateToolkitTimer();
  TFormWindow* Find(const TForm& form) const;

  EventLoop* FLoop = nullptr;
  std::unique_ptr<IoWatcher> FDisplayWatcher;
  HWND FMessageWindow = 0;
  std::map<const TForm*, std::unique_ptr<TFormWindow>> FWindows;
  uint64_t FLastDrawTick = 0;
  EventLoop::TimerId FDrawTimer = 0;
  EventLoop::TimerId FToolkitTimer = 0;
};

}  // namespace zavli
