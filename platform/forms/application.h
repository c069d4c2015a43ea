#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/forms/form.h"
#include "platform/forms/window_system.h"
#include "platform/loop/message_window.h"
#include "platform/vcl/component.h"
#include "platform/vcl/exceptions.h"

namespace zavli {

class TCloseSignals;

// The application object: it owns the forms and the window system, runs the
// one event loop until it is terminated, and shows the exceptions that reach
// it in its message box, captioned with its Title.
class TApplication : public TComponent {
 public:
  explicit TApplication(std::unique_ptr<TWindowSystem> windowSystem);
  ~TApplication() override;

  const char* ClassName() const noexcept override { return "TApplication"; }

  std::string Title;
  // Called from the loop for a signal that asks the program to end (SIGTERM
  // and the others of TCloseSignals) while Run runs (a second one ends the
  // program at once). Unassigned, the main form is closed, which ends the
  // run.
  std::function<void(int Signal)> OnTerminateSignal;

  // Joins the window system to the loop, registers the standard controls and
  // routes exceptions that stop at the loop to the message box. From main,
  // before the first form is created.
  void Initialize();

  // Creates a form owned by the application. Reference is set before the
  // form's OnCreate runs; the first form created becomes the main form.
  // From main.
  template <class T>
  void CreateForm(T*& Reference) {
    T* form = new T(this);
    Reference = form;
    if (FMainForm == nullptr) FMainForm = form;
    form->AfterConstruction();
  }

  // Shows the main form, then runs the loop until the application is
  // terminated (the main form was closed). From main.
  void Run();
  // Ends Run after the pass in progress; from any handler.
  void Terminate();
  bool GetTerminated() const { return FTerminated; }

  // Runs what is pending on the loop without waiting; a quit message taken
  // there terminates the application. From any handler.
  void ProcessMessages();

  // The message box for an exception: the message, a full stop appended
  // unless it ends in one, the Title as caption, a stop icon, an OK button.
  void ShowException(const Exception& E);
  // Shows the exception being handled; only from inside a catch block.
  void HandleException(TObject* Sender);

  TForm* GetMainForm() const { return FMainForm; }
  TWindowSystem& WindowSystem() { return *FWindowSystem; }

  // Queues the hiding of the application's own window (its task-bar entry),
  // which takes effect after the current show has completed.
  void HideAsync();

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void ShowExceptionPtr(std::exception_ptr error);
  void HandleMessage(TMessage& message);

  std::unique_ptr<TWindowSystem> FWindowSystem;
  std::unique_ptr<TCloseSignals> FCloseSignals;
  TForm* FMainForm = nullptr;
  bool FTerminated = false;
  HWND FMessageWindow = 0;
};

// The one application object while it exists (set by its constructor).
extern TApplication* Application;

}  // namespace zavli
