#pragma once

#include <string>

#include "platform/forms/control.h"
#include "platform/forms/strings.h"

namespace zavli {

// The standard controls of a form. Each is a small model object; what is
// drawn of it, and how, is the window system's business.

// A multi-line text box.
class TMemo : public TControl {
 public:
  explicit TMemo(TComponent* AOwner);
  const char* ClassName() const noexcept override { return "TMemo"; }

  TStrings& Lines() { return FLines; }
  const TStrings& Lines() const { return FLines; }

  bool ReadOnly = false;
  bool WordWrap = true;
  bool ScrollBars = false;

  bool SetProperty(const std::string& name, const TPropertyValue& value) override;

 private:
  TStrings FLines;
};

// A line of text that the user cannot change.
class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* AOwner) : TControl(AOwner) {}
  const char* ClassName() const noexcept override { return "TLabel"; }
};

// A one-line edit.
class TEdit : public TControl {
 public:
  explicit TEdit(TComponent* AOwner) : TControl(AOwner) {}
  const char* ClassName() const noexcept override { return "TEdit"; }

  const std::string& GetText() const { return FText; }
  void SetText(const std::string& value);

  bool SetProperty(const std::string& name, const TPropertyValue& value) override;

 private:
  std::string FText;
};

// A check box with its caption.
class TCheckBox : public TControl {
 public:
  explicit TCheckBox(TComponent* AOwner) : TControl(AOwner) {}
  const char* ClassName() const noexcept override { return "TCheckBox"; }

  bool GetChecked() const { return FChecked; }
  void SetChecked(bool value);

  bool SetProperty(const std::string& name, const TPropertyValue& value) override;

 private:
  bool FChecked = false;
};

// A push button.
class TButton : public TControl {
 public:
  explicit TButton(TComponent* AOwner) : TControl(AOwner) {}
  const char* ClassName() const noexcept override { return "TButton"; }

  // Runs OnClick when it is assigned; from the loop (a press) or from code.
  void Click();

  TNotifyEvent OnClick;
};

// Makes the standard controls known to the class registry, so that a form
// description can create them. Safe to call more than once.
void RegisterStandardControls();

}  // namespace zavli
