#include "components/register_components.h"

#include "components/frame3d.h"
#include "components/progress_bar3d.h"
#include "components/quick_drives.h"
#include "components/quick_log_file.h"
#include "platform/vcl/class_registry.h"

namespace zavli {

namespace {

// The geometry every drawn control stores.
bool SetBoundsProperty(TGraphicControl* control, const std::string& property, const TPropertyValue& value) {
  if (property == "Left") {
    control->Left = value.AsInteger(property);
  } else if (property == "Top") {
    control->Top = value.AsInteger(property);
  } else if (property == "Width") {
    control->Width = value.AsInteger(property);
  } else if (property == "Height") {
    control->Height = value.AsInteger(property);
  } else if (property == "Visible") {
    control->Visible = value.AsBoolean(property);
  } else {
    return false;
  }
  return true;
}

void RegisterFrame3D() {
  RegisterComponentClass<CFrame3D>(
      "CFrame3D", [](TComponent* component, const std::string& property, const TPropertyValue& value) {
        auto* frame = static_cast<CFrame3D*>(component);
        if (property == "Depth") {
          frame->SetDepth(value.AsInteger(property));
          return true;
        }
        return SetBoundsProperty(frame, property, value);
      });
}

void RegisterProgressBar3D() {
  RegisterComponentClass<CProgressBar3D>(
      "CProgressBar3D", [](TComponent* component, const std::string& property, const TPropertyValue& value) {
        auto* bar = static_cast<CProgressBar3D*>(component);
        if (property == "Depth") {
          bar->SetDepth(value.AsInteger(property));
        } else if (property == "Max") {
          bar->SetMax(value.AsInteger(property));
        } else if (property == "Min") {
          bar->SetMin(value.AsInteger(property));
        } else if (property == "Position") {
          bar->SetPosition(value.AsInteger(property));
        } else if (property == "Step") {
          bar->Step = value.AsInteger(property);
        } else if (property == "PercentVisible") {
          bar->SetPercentageVisible(value.AsBoolean(property));
        } else {
          return SetBoundsProperty(bar, property, value);
        }
        return true;
      });
}

void RegisterQuickDrives() {
  RegisterComponentClass<TQuickDrives>(
      "TQuickDrives", [](TComponent* component, const std::string& property, const TPropertyValue& value) {
        if (property != "Drive") return false;
        static_cast<TQuickDrives*>(component)->SetDrive(value.AsInteger(property));
        return true;
      });
}

}  // namespace

void RegisterSupportComponents() {
  RegisterQuickLogFile();
  RegisterQuickDrives();
  RegisterFrame3D();
  RegisterProgressBar3D();
}

}  // namespace zavli
