/*
 * Runs a form's life from its stored description to its native window. A descendant's constructor
 * fills the model through ReadComponentResource, the first Show creates the window from it, and
 * from then on ChildChanged forwards changes to the window system. Hiding can be immediate or
 * queued through the form's own message window.
 */
#include "platform/forms/form.h"

#include "platform/forms/application.h"
#include "platform/vcl/class_registry.h"
#include "platform/vcl/description_parser.h"
#include "platform/vcl/exceptions.h"
#include "platform/vcl/resources.h"

namespace zavli {

namespace {

// Handled only by the form's own message window, so the application's use of the same number does
// not clash.
constexpr uint32_t kHideMessage = WM_USER + 100;

// A setter answers false for an unknown property, which becomes an EReadError naming the component
// and the property.
void SetStored(TComponent& component, const std::string& property, const TPropertyValue& value,
               const TPropertySetter& setter) {
  if (!setter(&component, property, value)) {
    throw EReadError("Error reading " + component.Name + "." + property + ": Property " + property +
                     " does not exist");
  }
}

}  // namespace

TForm::TForm(TComponent* AOwner) : TControl(AOwner) {
  FVisible = false;
  FMessageWindow = AllocateHWnd([this](TMessage& message) { HandleMessage(message); });
}

TForm::~TForm() {
  DeallocateHWnd(FMessageWindow);
  if (FWindowSystem != nullptr) FWindowSystem->DestroyWindow(*this);
}

void TForm::AfterConstruction() {
  if (!OnCreate) return;
  // An exception from the handler ends here, so the form stays constructed and CreateForm returns
  // normally.
  try {
    OnCreate(this);
  } catch (...) {
    Application->HandleException(this);
  }
}

void TForm::Show() {
  if (FWindowSystem == nullptr) {
    FWindowSystem = &Application->WindowSystem();
    FWindowSystem->CreateWindow(*this);
  }
  // Set before OnShow runs: a Hide or Close in the handler clears it again, and the test at the
  // end then leaves the window unshown. Set later, that Hide would return early and have no
  // effect.
  FVisible = true;
  if (OnShow) {
    try {
      OnShow(this);
    } catch (...) {
      // As the platform's show processing does: the box, then the window is
      // shown normally.
      Application->HandleException(this);
    }
  }
  if (FVisible) FWindowSystem->ShowWindow(*this);
}

void TForm::Hide() {
  if (!FVisible) return;
  FVisible = false;
  if (FWindowSystem != nullptr) FWindowSystem->HideWindow(*this);
}

void TForm::HideAsync() { PostMessage(FMessageWindow, kHideMessage, 0, 0); }

void TForm::Close() {
  Hide();
  // Reached even when the form was already hidden, so closing a hidden main form still ends the
  // run.
  if (Application != nullptr && Application->GetMainForm() == this) Application->Terminate();
}

bool TForm::IsOnScreen() const { return FWindowSystem != nullptr && FWindowSystem->IsOnScreen(*this); }

bool TForm::SetProperty(const std::string& name, const TPropertyValue& value) {
  if (name == "Font.Name") {
    FontName = value.AsString(name);
  } else if (name == "Font.Height") {
    FontHeight = value.AsInteger(name);
  } else if (name == "Icon") {
    Icon = value.AsString(name);
  } else if (name == "Resizable") {
    Resizable = value.AsBoolean(name);
  } else {
    return TControl::SetProperty(name, value);
  }
  return true;
}

void TForm::ReadComponentResource() {
  // Called from a descendant's constructor, ClassName() gives the name of the class whose
  // constructor is running, not of one derived further.
  if (!HasResource(ClassName())) throw EReadError(std::string("Resource ") + ClassName() + " not found");
  ReadFormDescription(*this, FindResource(ClassName()));
}

void TForm::ChildChanged(TControl& control, TControlChange change) {
  // Before the first Show there is no window system, and changes stay in the model alone.
  if (FWindowSystem != nullptr) FWindowSystem->ControlChanged(control, change);
}

void TForm::HandleMessage(TMessage& message) {
  if (message.Msg == kHideMessage) Hide();
}

void ReadFormDescription(TForm& form, std::string_view text) {
  const std::vector<TObjectDescription> objects = ParseDescription(text);
  // Checked before the form is touched, so a description of another class changes nothing.
  if (objects.empty() || objects.front().ClassName != form.ClassName()) {
    throw EReadError(std::string("Form description does not start with an object of class ") + form.ClassName());
  }
  const TPropertySetter formSetter = [](TComponent* component, const std::string& property,
                                        const TPropertyValue& value) {
    return static_cast<TForm*>(component)->SetProperty(property, value);
  };
  form.Name = objects.front().Name;
  for (const auto& [property, value] : objects.front().Properties) SetStored(form, property, value, formSetter);

  for (std::size_t i = 1; i < objects.size(); ++i) {
    const TObjectDescription& object = objects[i];
    const TRegisteredClass* registered = TClassRegistry::Instance().Find(object.ClassName);
    if (registered == nullptr) continue;  // a class this program does not carry (yet)
    TComponent* component = registered->Create(&form);
    // Named before its properties are stored, because SetStored puts the name in its error text.
    component->Name = object.Name;
    // Components that are not controls have no Parent to set. For controls the link comes before
    // the stored values, so their change notices can reach the form.
    if (auto* control = dynamic_cast<TControl*>(component)) control->Parent = &form;
    for (const auto& [property, value] : object.Properties) {
      SetStored(*component, property, value, registered->SetProperty);
    }
  }
}

}  // namespace zavli
