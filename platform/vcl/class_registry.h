#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/vcl/component.h"
#include "platform/vcl/property_value.h"

namespace zavli {

// Creates a component of one class, owned by AOwner.
using TComponentFactory = std::function<TComponent*(TComponent* AOwner)>;
// Sets one property of a component of that class from its stored value.
// Returns false for a property the class does not have; raises EReadError
// for a value of the wrong kind.
using TPropertySetter = std::function<bool(TComponent* Component, const std::string& Property,
                                           const TPropertyValue& Value)>;

struct TRegisteredClass {
  TComponentFactory Create;
  TPropertySetter SetProperty;
};

// Class name -> factory and property setter. Any library registers its
// component classes here (the component palette of the class library), and
// the form description reader creates the stored components through it.
// Used from the one thread, before and while forms are created.
class TClassRegistry {
 public:
  static TClassRegistry& Instance();

  // Registers (or replaces) a class.
  void Register(const std::string& ClassName, TRegisteredClass entry);
  // The class of that name, or nullptr while none is registered.
  const TRegisteredClass* Find(const std::string& ClassName) const;

 private:
  std::map<std::string, TRegisteredClass> classes_;
};

// Registers class T with a factory that calls `new T(owner)`.
template <class T>
void RegisterComponentClass(const std::string& ClassName, TPropertySetter setter) {
  TClassRegistry::Instance().Register(
      ClassName, TRegisteredClass{[](TComponent* owner) -> TComponent* { return new T(owner); }, std::move(setter)});
}

}  // namespace zavli
