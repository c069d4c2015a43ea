#pragma once

#include <map>
#include <memory>

#include "platform/forms/window_system.h"

namespace zavli {

class TControl;
class TForm;
class TControlView;
class TFormWindowWidget;

// The X11 window of one form and the widgets of its controls. Every control
// of the form gets a view that mirrors the model's values; a hidden control's
// widget stays hidden and is never drawn. User input goes back into the model
// (a press runs TButton::Click, the close box TForm::Close) from the loop.
// Created and used on the loop's thread only, with the display open.
class TFormWindow {
 public:
  explicit TFormWindow(TForm& form);
  ~TFormWindow();
  TFormWindow(const TFormWindow&) = delete;
  TFormWindow& operator=(const TFormWindow&) = delete;

  // Maps the window (once mapped, it is raised again by a later call).
  void Show();
  void Hide();
  bool IsShown() const;

  // A value of the form or of one of its controls changed in the model.
  void ControlChanged(TControl& control, TControlChange change);

 private:
  void AddView(TControl& control);

  TForm& FForm;
  std::unique_ptr<TFormWindowWidget> FWindow;
  std::map<const TControl*, std::unique_ptr<TControlView>> FViews;
};

}  // namespace zavli
