/*
 * Holds one process-wide map, built on first use, that Register fills and Find reads.
 */
#include "platform/vcl/class_registry.h"

namespace zavli {

TClassRegistry& TClassRegistry::Instance() {
  static TClassRegistry registry;
  return registry;
}

void TClassRegistry::Register(const std::string& ClassName, TRegisteredClass entry) {
  classes_[ClassName] = std::move(entry);
}

const TRegisteredClass* TClassRegistry::Find(const std::string& ClassName) const {
  auto it = classes_.find(ClassName);
  // A map node stays put, so later registrations leave this pointer valid.
  return it == classes_.end() ? nullptr : &it->second;
}

}  // namespace zavli
