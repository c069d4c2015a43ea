/*
 * Keeps the owner's list and each component's owner pointer in step. The constructor joins the
 * list and the destructor leaves it, and both changes are announced down the owner's tree, except
 * for a removal while the owner itself is being destroyed.
 */
#include "platform/vcl/component.h"

#include <algorithm>

namespace zavli {

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  destroying_ = true;
  while (!components_.empty()) {
    TComponent* last = components_.back();
    components_.pop_back();
    last->owner_ = nullptr;  // freed by its owner: no notice goes back
    delete last;
  }
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // Name starts empty, so an empty search would otherwise match the first unnamed component.
  if (name.empty()) return nullptr;
  for (TComponent* component : components_) {
    if (component->Name == name) return component;
  }
  return nullptr;
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // Walk a copy: a component told of a removal may free others.
  const std::vector<TComponent*> owned = components_;
  for (TComponent* component : owned) {
    if (component != AComponent) component->Notification(AComponent, Operation);
  }
}

void TComponent::InsertComponent(TComponent* component) {
  component->owner_ = this;
  components_.push_back(component);
  // Sent from within the new component's base constructor: its derived part is not built yet and
  // its Name is still empty.
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find(components_.begin(), components_.end(), component);
  if (it == components_.end()) return;
  components_.erase(it);
  component->owner_ = nullptr;
  if (!destroying_) Notification(component, TOperation::opRemove);
}

}  // namespace zavli
