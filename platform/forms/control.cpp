/*
 * Holds a control's values and passes changes of visibility and caption upwards: Changed starts at
 * the control itself, and ChildChanged climbs the Parent links until an override takes the notice
 * or the chain ends.
 */
#include "platform/forms/control.h"

namespace zavli {

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

void TControl::SetVisible(bool value) {
  // An equal value sends no notice.
  if (FVisible == value) return;
  FVisible = value;
  Changed(TControlChange::ccVisible);
}

void TControl::SetCaption(const std::string& value) {
  if (FCaption == value) return;
  FCaption = value;
  Changed(TControlChange::ccCaption);
}

bool TControl::SetProperty(const std::string& name, const TPropertyValue& value) {
  if (name == "Left") {
    // Position and size are plain fields, so storing them sends no change notice.
    Left = value.AsInteger(name);
  } else if (name == "Top") {
    Top = value.AsInteger(name);
  } else if (name == "Width") {
    Width = value.AsInteger(name);
  } else if (name == "Height") {
    Height = value.AsInteger(name);
  } else if (name == "Visible") {
    SetVisible(value.AsBoolean(name));
  } else if (name == "Caption") {
    SetCaption(value.AsString(name));
  } else {
    return false;
  }
  return true;
}

void TControl::Changed(TControlChange change) { ChildChanged(*this, change); }

void TControl::ChildChanged(TControl& control, TControlChange change) {
  if (Parent != nullptr) Parent->ChildChanged(control, change);
}

}  // namespace zavli
