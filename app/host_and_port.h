#pragma once

#include <string>

namespace zavli {

// Splits "host:port", where port is a decimal number from 1 to 65535 and the
// text holds exactly one colon, into host and port (the port as a plain
// decimal). Returns false, leaving both untouched, for any other text: a host
// name without a port, an IPv6 address, a port out of range or not decimal.
bool SplitHostAndPort(const std::string& Text, std::string& Host, std::string& Port);

}  // namespace zavli
