#pragma once

#include "platform/vcl/component.h"

namespace zavli {

// The base of an object that a form designer shows as one expandable
// property of a component, its own published properties nested below it.
// At run time it is a plain object; nothing here depends on a designer.
class TClassProperty : public TObject {
 public:
  TClassProperty() = default;
  TClassProperty(const TClassProperty&) = delete;
  TClassProperty& operator=(const TClassProperty&) = delete;

  const char* ClassName() const noexcept override { return "TClassProperty"; }
};

}  // namespace zavli
