#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zavli {

// The root of the class library: an object that knows the name of its class.
class TObject {
 public:
  virtual ~TObject() = default;
  virtual const char* ClassName() const noexcept { return "TObject"; }
};

// The event that carries nothing but its sender. Events are callables; one
// counts as assigned when it is set.
using TNotifyEvent = std::function<void(TObject* Sender)>;

enum class TOperation { opInsert, opRemove };

// A component owns the components created with it as their owner: it frees
// them, newest first, when it is freed itself. When an owned component is
// freed by anyone else, the owner and its other components hear of it through
// Notification(..., opRemove), so that they can forget their references.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const char* ClassName() const noexcept override { return "TComponent"; }

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }
  // The owned component of that name, or nullptr.
  TComponent* FindComponent(const std::string& name) const;

  // Set while the destructor runs, so that code reached from it can tell.
  bool Destroying() const { return destroying_; }

  std::string Name;

 protected:
  // Told about every component inserted into or removed from the owner; the
  // base passes the notice on to the owned components.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  bool destroying_ = false;
};

}  // namespace zavli
