/*
 * Turns value changes on the standard controls into change notices, whether they come from code or
 * by property name. A setter with a notice stores the value before calling Changed, so whoever is
 * told reads the new one. SetProperty overrides take their own names and pass the rest to
 * TControl, whose answer becomes theirs.
 */
#include "platform/forms/std_controls.h"

#include "platform/vcl/class_registry.h"

namespace zavli {

TMemo::TMemo(TComponent* AOwner) : TControl(AOwner) {
  // Capturing this works because FLines is a member and dies with the memo.
  FLines.SetOwnerHook([this](bool lineAdded) {
    Changed(lineAdded ? TControlChange::ccLineAdded : TControlChange::ccLinesReset);
  });
}

bool TMemo::SetProperty(const std::string& name, const TPropertyValue& value) {
  if (name == "Lines") {
    FLines.SetText(value.AsString(name));
  } else if (name == "ReadOnly") {
    // ReadOnly, WordWrap and ScrollBars are plain fields, so assigning them raises no Changed.
    ReadOnly = value.AsBoolean(name);
  } else if (name == "WordWrap") {
    WordWrap = value.AsBoolean(name);
  } else if (name == "ScrollBars") {
    ScrollBars = value.AsBoolean(name);
  } else {
    return TControl::SetProperty(name, value);
  }
  return true;
}

void TEdit::SetText(const std::string& value) {
  // An equal value ends here, so no notice is sent for it.
  if (FText == value) return;
  FText = value;
  Changed(TControlChange::ccText);
}

bool TEdit::SetProperty(const std::string& name, const TPropertyValue& value) {
  if (name != "Text") return TControl::SetProperty(name, value);
  SetText(value.AsString(name));
  return true;
}

void TCheckBox::SetChecked(bool value) {
  if (FChecked == value) return;
  FChecked = value;
  Changed(TControlChange::ccChecked);
}

bool TCheckBox::SetProperty(const std::string& name, const TPropertyValue& value) {
  if (name != "Checked") return TControl::SetProperty(name, value);
  SetChecked(value.AsBoolean(name));
  return true;
}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

namespace {

template <class T>
void RegisterControl(const char* name) {
  RegisterComponentClass<T>(name, [](TComponent* component, const std::string& property, const TPropertyValue& value) {
    // The cast is unchecked: component must really be a T.
    return static_cast<T*>(component)->SetProperty(property, value);
  });
}

}  // namespace

void RegisterStandardControls() {
  RegisterControl<TMemo>("TMemo");
  RegisterControl<TLabel>("TLabel");
  RegisterControl<TEdit>("TEdit");
  RegisterControl<TCheckBox>("TCheckBox");
  RegisterControl<TButton>("TButton");
}

}  // namespace zavli
