/*
 * Hands out a parsed value as the type the caller asks for. Each accessor checks the kind the
 * parser set and raises EReadError naming the property on a mismatch, so Text or Items is returned
 * only when it holds what was asked for.
 */
#include "platform/vcl/property_value.h"

#include "platform/rtl/sysutils.h"
#include "platform/vcl/exceptions.h"

namespace zavli {

namespace {

[[noreturn]] void WrongKind(const std::string& property, const char* expected) {
  throw EReadError("Invalid property value for " + property + ": " + expected + " expected");
}

}  // namespace

const std::string& TPropertyValue::AsString(const std::string& property) const {
  if (Kind != TKind::pvString) WrongKind(property, "a string");
  return Text;
}

int32_t TPropertyValue::AsInteger(const std::string& property) const {
  int32_t value = 0;
  // Kind is tested first, so the quoted string "12" is refused although its text is a number.
  if (Kind != TKind::pvNumber || !TryStrToInt(Text, value)) WrongKind(property, "an integer");
  return value;
}

bool TPropertyValue::AsBoolean(const std::string& property) const {
  // The match is exact: True is refused.
  if (Kind == TKind::pvIdent && Text == "true") return true;
  if (Kind == TKind::pvIdent && Text == "false") return false;
  WrongKind(property, "true or false");
}

const std::string& TPropertyValue::AsIdent(const std::string& property) const {
  if (Kind != TKind::pvIdent) WrongKind(property, "an identifier");
  return Text;
}

const std::vector<std::string>& TPropertyValue::AsSet(const std::string& property) const {
  if (Kind != TKind::pvSet) WrongKind(property, "a set");
  return Items;
}

}  // namespace zavli
