/*
 * Checks component registration end to end: one registration call fills a shared registry, which
 * the test then asks for a class by name. The entry it gets back creates the object under an owner
 * and sets properties from stored name and value pairs. The results are read back through the
 * typed object, so both the lookup and the conversion of values are covered.
 */
#include "components/register_components.h"

#include <gtest/gtest.h>

#include <memory>

#include "components/progress_bar3d.h"
#include "components/quick_drives.h"
#include "platform/vcl/class_registry.h"

namespace zavli {
namespace {

// The value is held as decimal text beside its kind, so Number(200) carries "200".
TPropertyValue Number(int value) {
  TPropertyValue stored;
  stored.Kind = TPropertyValue::TKind::pvNumber;
  stored.Text = std::to_string(value);
  return stored;
}

// The palette: every support component can be created by its class name and
// takes its stored properties through the registry.
TEST(RegisterSupportComponents, CreatesEachClassByNameWithItsProperties) {
  RegisterSupportComponents();
  TComponent owner(nullptr);
  for (const char* name : {"TQuickLogFile", "TQuickDrives", "CFrame3D", "CProgressBar3D"}) {
    const TRegisteredClass* entry = TClassRegistry::Instance().Find(name);
    ASSERT_NE(entry, nullptr) << name;
    TComponent* component = entry->Create(&owner);
    EXPECT_STREQ(component->ClassName(), name);
  }
  const TRegisteredClass* bar = TClassRegistry::Instance().Find("CProgressBar3D");
  auto* created = static_cast<CProgressBar3D*>(bar->Create(&owner));
  EXPECT_TRUE(bar->SetProperty(created, "Max", Number(200)));
  EXPECT_TRUE(bar->SetProperty(created, "Width", Number(120)));
  EXPECT_FALSE(bar->SetProperty(created, "NoSuchProperty", Number(1)));
  EXPECT_EQ(created->GetMax(), 200);
  EXPECT_EQ(created->Width, 120);
  const TRegisteredClass* drives = TClassRegistry::Instance().Find("TQuickDrives");
  auto* quick = static_cast<TQuickDrives*>(drives->Create(&owner));
  // True means the property was taken, not that the value was kept: 40 goes in and 26 reads back.
  EXPECT_TRUE(drives->SetProperty(quick, "Drive", Number(40)));
  EXPECT_EQ(quick->GetDrive(), 26);
}

}  // namespace
}  // namespace zavli
