#pragma once

#include <string>
#include <string_view>

#include "platform/forms/control.h"
#include "platform/loop/message_window.h"

namespace zavli {

// A top-level window: the model of the window, its controls being the
// components it owns. It gets its native window from the application's window
// system when it is first shown.
class TForm : public TControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  const char* ClassName() const noexcept override { return "TForm"; }

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;

  std::string FontName = "Sans";
  int FontHeight = -11;
  std::string Icon;  // the name of an embedded image resource, or empty
  bool Resizable = true;

  // Runs OnCreate; called by TApplication::CreateForm once the form is fully
  // constructed and the caller's reference to it is set.
  void AfterConstruction();

  // Shows the form: its OnShow handler runs first (an exception from it goes
  // to the application's exception box), then the window appears unless the
  // handler hid or closed it. From start-up or any handler.
  void Show();
  // Hides at once; from any handler.
  void Hide();
  // Queues a hide that takes effect after the current show has completed, as
  // a show-window request on the platform does; from any handler.
  void HideAsync();
  // Hides the form; closing the application's main form ends the application.
  void Close();

  bool IsOnScreen() const;

  bool SetProperty(const std::string& name, const TPropertyValue& value) override;

 protected:
  // Reads the stored description named after ClassName() (an embedded
  // resource) into this form; called by a descendant's constructor.
  void ReadComponentResource();
  void ChildChanged(TControl& control, TControlChange change) override;

  // The owned component of that name and class, or nullptr.
  template <class T>
  T* FindOwned(const char* name) const {
    return dynamic_cast<T*>(FindComponent(name));
  }

 private:
  void HandleMessage(TMessage& message);

  TWindowSystem* FWindowSystem = nullptr;  // set once the native window exists
  HWND FMessageWindow = 0;
};

// Reads a stored description (see description_parser.h) into a form. The
// first object describes the form itself and must be of the form's class; the
// others are created through the class registry, owned by the form, placed on
// it when they are controls, named and given their stored values, in order.
// An object whose class is not registered in this program is skipped, so the
// form's reference to it stays null. Raises EReadError for a fault.
void ReadFormDescription(TForm& form, std::string_view text);

}  // namespace zavli
