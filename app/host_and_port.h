#pragma once

#include <string>

namespace zavli {

// Reads parameter 2 into a host and a port (the port as a plain decimal):
//   "host:port", with exactly one colon and a decimal port from 1 to 65535;
//   "[IPv6 address]" (port 21) and "[IPv6 address]:port", the brackets of a
//   URL, around an IPv6 address with an optional "%zone".
// Returns false, leaving both untouched, for any other text, which is the
// host name as it stands on port 21: a name or address without a port, an
// IPv6 address without brackets ("::1", "2001:db8::1"), a port out of range
// or not decimal.
bool SplitHostAndPort(const std::string& Text, std::string& Host, std::string& Port);

// A decimal port from 1 to 65535 (five digits at most), into Port as a plain
// decimal ("021" is "21"); false for any other text.
bool ReadDecimalPort(const std::string& Digits, std::string& Port);

// IPv6 address text, with an optional non-empty "%zone".
bool IsIPv6Address(const std::string& Text);

}  // namespace zavli
