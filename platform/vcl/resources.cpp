#include "platform/vcl/resources.h"

#include <map>

namespace zavli {

namespace {

std::map<std::string, std::string_view>& Table() {
  // Built on first use, so that registration from any static object works
  // whatever the order in which the objects are constructed.
  static std::map<std::string, std::string_view> table;
  return table;
}

}  // namespace

void RegisterResource(const std::string& name, std::string_view bytes) { Table()[name] = bytes; }

std::string_view FindResource(const std::string& name) {
  auto it = Table().find(name);
  return it == Table().end() ? std::string_view() : it->second;
}

bool HasResource(const std::string& name) { return Table().count(name) != 0; }

}  // namespace zavli
