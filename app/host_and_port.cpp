/*
 * Splits a host and port written as one text, with an IPv6 address in brackets. Both forms check
 * their port through ReadDecimalPort, and Host and Port are set only once everything has passed,
 * so a false result leaves them as they were.
 */
#include "app/host_and_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace zavli {

namespace {

bool SplitBracketed(const std::string& Text, std::string& Host, std::string& Port) {
  const std::size_t close = Text.find(']');
  if (close == std::string::npos) return false;
  const std::string address = Text.substr(1, close - 1);
  if (!IsIPv6Address(address)) return false;
  std::string port = "21";
  // Without anything after the bracket the port stays 21, but "[::1]:" is refused, as its port is
  // empty.
  if (close + 1 < Text.size() && (Text[close + 1] != ':' || !ReadDecimalPort(Text.substr(close + 2), port))) {
    return false;
  }
  Host = address;
  Port = port;
  return true;
}

}  // namespace

bool ReadDecimalPort(const std::string& Digits, std::string& Port) {
  // Five digits at most, so that the value cannot overflow.
  if (Digits.empty() || Digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : Digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  // Written anew from the value, so leading zeros go: "00021" becomes "21".
  Port = std::to_string(value);
  return true;
}

bool IsIPv6Address(const std::string& Text) {
  const std::size_t zone = Text.find('%');
  if (zone != std::string::npos && zone + 1 == Text.size()) return false;
  in6_addr parsed{};
  // Only the part before "%" is checked as an address; without a zone, npos takes the whole text.
  return inet_pton(AF_INET6, Text.substr(0, zone).c_str(), &parsed) == 1;
}

bool SplitHostAndPort(const std::string& Text, std::string& Host, std::string& Port) {
  if (!Text.empty() && Text[0] == '[') return SplitBracketed(Text, Host, Port);
  const std::size_t colon = Text.find(':');
  // A second colon is refused, so a bare "::1" is never cut into host and port.
  if (colon == std::string::npos || colon == 0 || Text.find(':', colon + 1) != std::string::npos) return false;
  std::string port;
  if (!ReadDecimalPort(Text.substr(colon + 1), port)) return false;
  Host = Text.substr(0, colon);
  Port = port;
  return true;
}

}  // namespace zavli
