/*
 * Turns the replies to PASV and EPSV into an address or a port, and a listening port into the text
 * of PORT or EPRT. The readers return nothing when the text does not fit, so a caller must test
 * the result before using it. A PASV reply with a parenthesis is cut up piece by piece with few
 * checks; one without goes to a stricter scan that limits each number to 255. No function here
 * keeps state or touches a socket.
 */
#include "ftp/data_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>

namespace zavli {

namespace {

// A whole piece as a decimal integer with optional leading blanks and an
// optional sign, as the run-time's string-to-integer conversion accepts it.
std::optional<int32_t> DecimalPiece(const std::string& text) {
  // The min matters for an empty or all-blank piece: find_first_not_of gives npos there, and
  // substr would throw on it.
  const std::string piece = text.substr(std::min(text.find_first_not_of(' '), text.size()));
  std::size_t start = 0;
  if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) start = 1;
  if (start == piece.size()) return std::nullopt;
  int32_t value = 0;
  const char* first = piece.data() + start;
  const char* last = piece.data() + piece.size();
  const auto [end, error] = std::from_chars(first, last, value);
  // The digits must run to the end of the piece, so "19x" and "19 " are both refused.
  if (error != std::errc() || end != last) return std::nullopt;
  return piece[0] == '-' ? -value : value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Six numbers of 0 to 255 joined by commas (blanks may follow a comma) from
// Reply[At], which must be a digit that no digit precedes.
std::optional<TPasvAddress> SixNumbersAt(const std::string& Reply, std::size_t At) {
  uint32_t numbers[6] = {};
  std::size_t pos = At;
  for (int n = 0; n < 6; ++n) {
    if (n > 0) {
      if (pos >= Reply.size() || Reply[pos] != ',') return std::nullopt;
      ++pos;
      while (pos < Reply.size() && Reply[pos] == ' ') ++pos;
    }
    const std::size_t first = pos;
    // Stopping after four digits keeps the number far from overflow, while a value such as 2560
    // still fails the test against 255.
    while (pos < Reply.size() && IsDigit(Reply[pos]) && pos - first < 4) {
      numbers[n] = numbers[n] * 10 + static_cast<uint32_t>(Reply[pos] - '0');
      ++pos;
    }
    if (pos == first || numbers[n] > 255) return std::nullopt;
  }
  TPasvAddress result;
  for (int n = 0; n < 4; ++n) result.Addr += (n > 0 ? "." : "") + std::to_string(numbers[n]);
  result.Port = static_cast<uint16_t>((numbers[4] << 8) + numbers[5]);
  return result;
}

// The form without parentheses: the first six numbers after the reply code.
std::optional<TPasvAddress> ScanPasvReply(const std::string& Reply) {
  std::size_t pos = 0;
  while (pos < Reply.size() && IsDigit(Reply[pos])) ++pos;
  for (; pos < Reply.size(); ++pos) {
    // A number is tried only from its first digit; otherwise 310,0,0,5,19,137 would fail at 310
    // and then pass as 10,0,0,5,19,137.
    if (!IsDigit(Reply[pos]) || (pos > 0 && IsDigit(Reply[pos - 1]))) continue;
    if (auto address = SixNumbersAt(Reply, pos)) return address;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TPasvAddress> ParsePasvReply(const std::string& Reply) {
  std::string rest = Reply;
  const auto open = rest.find('(');
  if (open == std::string::npos) return ScanPasvReply(Reply);
  rest.erase(0, open + 1);

  TPasvAddress result;
  for (int piece = 0; piece < 4; ++piece) {
    const auto comma = rest.find(',');
    if (comma == std::string::npos) return std::nullopt;
    if (piece > 0) result.Addr += '.';
    result.Addr.append(rest, 0, comma);
    rest.erase(0, comma + 1);
  }

  const auto comma = rest.find(',');
  if (comma == std::string::npos) return std::nullopt;
  const auto high = DecimalPiece(rest.substr(0, comma));
  rest.erase(0, comma + 1);
  const auto close = rest.find(')');
  if (!high || close == std::string::npos) return std::nullopt;
  const auto low = DecimalPiece(rest.substr(0, close));
  if (!low) return std::nullopt;
  // Unsigned arithmetic wraps exactly as the 16-bit port of the original did.
  result.Port = static_cast<uint16_t>((static_cast<uint32_t>(*high) << 8) + static_cast<uint32_t>(*low));
  return result;
}

std::optional<uint16_t> ParseEpsvReply(const std::string& Reply) {
  for (std::size_t open = Reply.find('('); open != std::string::npos; open = Reply.find('(', open + 1)) {
    const std::size_t first = open + 1;
    // A later parenthesis would leave even less text, so the search can end here.
    if (first + 3 >= Reply.size()) return std::nullopt;
    const char d = Reply[first];
    if (d < '!' || d > '~' || (d >= '0' && d <= '9') || Reply[first + 1] != d || Reply[first + 2] != d) continue;
    std::size_t pos = first + 3;
    uint32_t port = 0;
    std::size_t digits = 0;
    // Six digits are enough to show a port above 65535, and they cannot overflow 32 bits.
    while (pos < Reply.size() && Reply[pos] >= '0' && Reply[pos] <= '9' && digits < 6) {
      port = port * 10 + static_cast<uint32_t>(Reply[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || port == 0 || port > 65535) continue;
    if (pos + 1 >= Reply.size() || Reply[pos] != d || Reply[pos + 1] != ')') continue;
    return static_cast<uint16_t>(port);
  }
  return std::nullopt;
}

std::string EprtCommandText(const std::string& LocalAddr, uint16_t DataPort) {
  std::string address = LocalAddr.substr(0, LocalAddr.find('%'));
  bool ipv6 = address.find(':') != std::string::npos;
  in6_addr mapped{};
  if (ipv6 && inet_pton(AF_INET6, address.c_str(), &mapped) == 1 && IN6_IS_ADDR_V4MAPPED(&mapped)) {
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &mapped.s6_addr[12], dotted, sizeof dotted);
    address = dotted;
    ipv6 = false;
  }
  return std::string("EPRT |") + (ipv6 ? "2" : "1") + "|" + address + "|" + std::to_string(DataPort) + "|";
}

std::string PortCommandText(bool ControlToLoopback, const std::array<uint8_t, 4>& LocalAddr, uint16_t DataPort) {
  const std::array<uint8_t, 4> loopback = {127, 0, 0, 1};
  const auto& octets = ControlToLoopback ? loopback : LocalAddr;
  std::string text = "PORT ";
  for (uint8_t octet : octets) text += std::to_string(octet) + ",";
  // The high byte goes first: 5001 is sent as 19,137, since 19 * 256 + 137 = 5001.
  text += std::to_string(DataPort >> 8) + "," + std::to_string(DataPort & 0xFF);
  return text;
}

}  // namespace zavli
