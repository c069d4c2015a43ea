#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavli {

// One stored property value of a component description, as written: a quoted
// string, a number, an identifier (true, false, an enumeration member) or a
// set of identifiers. The As... readers raise EReadError for the wrong kind,
// naming the property.
struct TPropertyValue {
  enum class TKind { pvString, pvNumber, pvIdent, pvSet };

  TKind Kind = TKind::pvString;
  std::string Text;                // the string, the number's digits or the identifier
  std::vector<std::string> Items;  // the members of a set

  const std::string& AsString(const std::string& property) const;
  int32_t AsInteger(const std::string& property) const;
  bool AsBoolean(const std::string& property) const;
  const std::string& AsIdent(const std::string& property) const;
  const std::vector<std::string>& AsSet(const std::string& property) const;
};

}  // namespace zavli
