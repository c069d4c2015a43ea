#include "app/host_and_port.h"

namespace zavli {

bool SplitHostAndPort(const std::string& Text, std::string& Host, std::string& Port) {
  const std::size_t colon = Text.find(':');
  if (colon == std::string::npos || colon == 0 || Text.find(':', colon + 1) != std::string::npos) return false;
  const std::string digits = Text.substr(colon + 1);
  // Five digits at most, so that the value cannot overflow; leading zeros are
  // allowed ("021" is port 21).
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  Host = Text.substr(0, colon);
  Port = std::to_string(value);
  return true;
}

}  // namespace zavli
