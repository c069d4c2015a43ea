/*
 * Follows the notices and deletions that pass between components, using a probe that logs its own
 * name on destruction and the name of each component whose removal it hears about. One test
 * deletes an owner and reads the order of destruction from a shared list; another deletes a child
 * and reads what its owner and sibling were told. The last throws an exception and reads its name
 * and text through the base class.
 */
#include "platform/vcl/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/exceptions.h"

namespace zavli {
namespace {

// Points at a list local to the running test, which must clear it again before that list goes out
// of scope. While it is null, dying probes log nothing.
std::vector<std::string>* g_freed = nullptr;

class Probe : public TComponent {
 public:
  Probe(TComponent* owner, std::string name) : TComponent(owner) { Name = std::move(name); }
  ~Probe() override {
    if (g_freed) g_freed->push_back(Name);
  }
  TComponent* watched = nullptr;
  std::vector<std::string> removed;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove) {
      removed.push_back(component->Name);
      // Without this reset the pointer would dangle once the watched component is gone.
      if (component == watched) watched = nullptr;
    }
  }
};

TEST(Component, OwnerFreesItsComponentsNewestFirst) {
  std::vector<std::string> freed;
  g_freed = &freed;
  auto* owner = new Probe(nullptr, "owner");
  new Probe(owner, "first");
  new Probe(owner, "second");
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->FindComponent("second")->Name, "second");
  delete owner;
  g_freed = nullptr;
  // The owner's own destructor body runs first, then it frees what it owns.
  EXPECT_EQ(freed, (std::vector<std::string>{"owner", "second", "first"}));
}

TEST(Component, FreeingAnOwnedComponentNotifiesTheOwnerAndItsSiblings) {
  Probe owner(nullptr, "owner");
  auto* socket = new Probe(&owner, "socket");
  auto* sibling = new Probe(&owner, "sibling");
  owner.watched = socket;
  delete socket;
  EXPECT_EQ(owner.watched, nullptr);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.removed, (std::vector<std::string>{"socket"}));
  EXPECT_EQ(sibling->removed, (std::vector<std::string>{"socket"}));
}

TEST(Exceptions, CarryTheirClassNameAndMessage) {
  try {
    throw EConvertError("'x' is not a valid integer value");
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EConvertError");
    EXPECT_EQ(e.Message, "'x' is not a valid integer value");
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
  }
}

}  // namespace
}  // namespace zavli
