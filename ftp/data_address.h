#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zavli {

// The address and port named by a 227 reply to PASV.
struct TPasvAddress {
  std::string Addr;   // "a.b.c.d", the four pieces exactly as the server wrote them
  uint16_t Port = 0;  // (p1 << 8) + p2, wrapped to 16 bits
};

// Reads "... (a,b,c,d,p1,p2) ..." the way the client always has: everything up
// to the first "(" is dropped, the four address pieces are taken untrimmed and
// unchecked, and the port is p1 * 256 + p2 modulo 65536. Nothing when the text
// has fewer than five commas after the "(", no ")" after the fifth, or a port
// piece that is not a decimal number (blanks before its digits are skipped).
std::optional<TPasvAddress> ParsePasvReply(const std::string& Reply);

// The PORT command that announces a listening data port. A control connection
// made to 127.0.0.1 always announces 127,0,0,1; otherwise the four octets of
// the control connection's local address, first octet first.
std::string PortCommandText(bool ControlToLoopback, const std::array<uint8_t, 4>& LocalAddr, uint16_t DataPort);

}  // namespace zavli
