#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vcl/property_value.h"

namespace zavli {

// One object of a stored component description: its name, its class and its
// property values in the order they were written.
struct TObjectDescription {
  std::string Name;
  std::string ClassName;
  std::vector<std::pair<std::string, TPropertyValue>> Properties;
  int Line = 0;  // where the object starts, for error messages
};

// Parses the description format of our form files:
//
//   # a comment; blank lines are ignored
//   object ZavliFtpForm: TZavliFtpForm
//     Caption = "ZAVLI_FTP"      a string: \" \\ and \n are its escapes
//     Left = 460                 a number, optionally signed
//     Visible = false            an identifier (true, false, enumeration members)
//     Options = [ftpAcceptLF]    a set of identifiers, comma-separated
//
// Objects follow each other in declaration order; a property line belongs to
// the object above it. Raises EReadError naming the line for anything else.
std::vector<TObjectDescription> ParseDescription(std::string_view text);

}  // namespace zavli
