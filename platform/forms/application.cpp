#include "platform/forms/application.h"

#include "platform/forms/close_signals.h"
#include "platform/forms/std_controls.h"
#include "platform/loop/event_loop.h"
#include "platform/rtl/escape_controls.h"

namespace zavli {

TApplication* Application = nullptr;

namespace {

constexpr uint32_t kHideMessage = WM_USER + 100;

}  // namespace

TApplication::TApplication(std::unique_ptr<TWindowSystem> windowSystem)
    : TComponent(nullptr), FWindowSystem(std::move(windowSystem)) {
  Application = this;
  FMessageWindow = AllocateHWnd([this](TMessage& message) { HandleMessage(message); });
}

TApplication::~TApplication() {
  FCloseSignals.reset();
  // The forms go first, while the window system they were drawn by exists.
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  DeallocateHWnd(FMessageWindow);
  EventLoop::Current().SetExceptionHandler(nullptr);
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  RegisterStandardControls();
  FWindowSystem->Attach(EventLoop::Current());
  EventLoop::Current().SetExceptionHandler([this](std::exception_ptr error) { ShowExceptionPtr(error); });
}

void TApplication::Run() {
  if (FMainForm == nullptr) return;
  // A terminal's Ctrl+C, a kill or a lost session closes the main window,
  // which ends the program the ordinary way, unless the program says what
  // such a signal means to it.
  FCloseSignals = std::make_unique<TCloseSignals>([this](int Signal) {
    if (OnTerminateSignal) {
      OnTerminateSignal(Signal);
    } else if (FMainForm != nullptr) {
      FMainForm->Close();
    }
  });
  FMainForm->Show();
  EventLoop& loop = EventLoop::Current();
  while (!FTerminated) {
    FWindowSystem->Flush();
    if (loop.RunOnce()) FTerminated = true;
  }
  FCloseSignals.reset();
}

void TApplication::Terminate() {
  FTerminated = true;
  // Wakes a pass that would otherwise wait for the next descriptor event.
  PostQuitMessage(0);
}

void TApplication::ProcessMessages() {
  if (EventLoop::Current().ProcessPending()) FTerminated = true;
  FWindowSystem->Flush();
}

void TApplication::ShowException(const Exception& E) {
  // A message may quote what came from outside (a parameter that is not a
  // number): the box, or the line on standard error without a screen, takes
  // no orders from it.
  std::string text = EscapeControls(E.Message);
  if (!text.empty() && text.back() != '.') text += '.';
  FWindowSystem->MessageBox(Title, text, TMessageBoxIcon::mbIconStop);
}

void TApplication::HandleException(TObject*) { ShowExceptionPtr(std::current_exception()); }

void TApplication::ShowExceptionPtr(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    ShowException(e);
  } catch (const std::exception& e) {
    ShowException(Exception(e.what()));
  } catch (...) {
    ShowException(Exception("Unknown exception"));
  }
}

void TApplication::HideAsync() { PostMessage(FMessageWindow, kHideMessage, 0, 0); }

void TApplication::HandleMessage(TMessage& message) {
  if (message.Msg == kHideMessage) FWindowSystem->HideApplicationWindow();
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FMainForm) FMainForm = nullptr;
}

}  // namespace zavli
