#pragma once

#include <memory>
#include <string>

namespace zavli {

class EventLoop;
class TControl;
class TForm;

// What changed on a control, so that a window system can redraw just that.
enum class TControlChange {
  ccCaption,     // GetCaption() of a form, label, button or check box
  ccText,        // GetText() of an edit
  ccVisible,     // GetVisible()
  ccChecked,     // GetChecked() of a check box
  ccLineAdded,   // one line was added at the end of a memo's Lines (the oldest may have gone)
  ccLinesReset,  // a memo's Lines were cleared or replaced as a whole
};

enum class TMessageBoxIcon { mbIconStop };

// The backend that puts the forms' model objects on a screen. The model never
// asks which backend it has: a form and its controls call these operations
// and the backend draws (or, headless, does nothing). A backend reaches back
// into the model only from the event loop: the close box calls TForm::Close,
// a button press TButton::Click. Every operation runs on the loop's thread.
class TWindowSystem {
 public:
  virtual ~TWindowSystem() = default;

  // Joins the one event loop; called once, before the first form is created.
  // A backend with a display adds the display connection as one more
  // descriptor of the loop and handles its events from there.
  virtual void Attach(EventLoop& loop) = 0;
  // Called before the loop may wait: pending drawing goes to the display.
  virtual void Flush() = 0;
  // Whether windows of this backend can be seen at all (false headless).
  virtual bool CanShowWindows() const = 0;

  // Creates the native window of a form and of all its controls from the
  // model's current values; the window stays hidden until ShowWindow.
  virtual void CreateWindow(TForm& form) = 0;
  virtual void DestroyWindow(TForm& form) = 0;
  virtual void ShowWindow(TForm& form) = 0;
  // The model queues hide requests itself and calls these after the current
  // show has completed, so the backend hides at once.
  virtual void HideWindow(TForm& form) = 0;
  // Hides the application's own presence (its task-bar entry).
  virtual void HideApplicationWindow() = 0;
  // Whether the form's window is on the screen now.
  virtual bool IsOnScreen(const TForm& form) const = 0;

  // A value of a control of a form with a native window changed.
  virtual void ControlChanged(TControl& control, TControlChange change) = 0;

  // A modal message box with one OK button; returns when it was closed.
  virtual void MessageBox(const std::string& caption, const std::string& text, TMessageBoxIcon icon) = 0;
};

// The backend for this run: one that can put windows on a display when
// `windowWanted` and a display can be opened, otherwise the headless one.
// Defined by the X11 library (platform/x11/), which a program links when it
// may open windows, and in a build without X11 by the headless one
// (create_headless_window_system.cpp), which always answers headless.
std::unique_ptr<TWindowSystem> CreateWindowSystem(bool windowWanted);

}  // namespace zavli
