#pragma once

#include <string>

#include "platform/forms/window_system.h"
#include "platform/vcl/component.h"
#include "platform/vcl/property_value.h"

namespace zavli {

// The base of everything drawn on a form. Its values are the model; a change
// of a drawn value is passed up to the form, which tells its window system.
class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);

  const char* ClassName() const noexcept override { return "TControl"; }

  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  // The control this one sits on: its form, or nullptr for a form.
  TControl* Parent = nullptr;

  bool GetVisible() const { return FVisible; }
  void SetVisible(bool value);
  const std::string& GetCaption() const { return FCaption; }
  void SetCaption(const std::string& value);

  // Sets a stored property from a form description; false for a property the
  // class does not have. Descendants handle theirs and pass the rest on.
  virtual bool SetProperty(const std::string& name, const TPropertyValue& value);

 protected:
  // Tells the window system, through the form, that a value changed.
  void Changed(TControlChange change);
  // A control on this one changed; a form passes it to its window system.
  virtual void ChildChanged(TControl& control, TControlChange change);

  bool FVisible = true;
  std::string FCaption;
};

}  // namespace zavli
