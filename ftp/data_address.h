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
// A reply without any "(" ("227 Entering Passive Mode 10,0,0,5,19,137",
// "227 =10,0,0,5,19,137") is scanned after its code for the first six
// numbers from 0 to 255 joined by commas (blanks after a comma allowed), as
// RFC 1123 4.1.2.6 asks of a client; nothing when there are none.
std::optional<TPasvAddress> ParsePasvReply(const std::string& Reply);

// Reads the port of a 229 reply to EPSV, "... (<d><d><d><port><d>) ...",
// where the delimiter d is any printable character but a digit (RFC 2428
// allows any from '!' to '~'; a digit could not be told from the port). The
// first "(" that opens such a text counts, so a parenthesis earlier in the
// reply's text does no harm. Nothing when there is none, or the port is not
// 1 to 65535.
std::optional<uint16_t> ParseEpsvReply(const std::string& Reply);

// The EPRT command that announces a listening data port (RFC 2428):
// "EPRT |2|<IPv6 text>|<port>|", or |1| for an IPv4 address. The zone of a
// link-local address means nothing to the server and is not sent. An
// IPv4-mapped address (::ffff:a.b.c.d) is an IPv4 connection on the wire, so
// the server knows it only as |1|a.b.c.d|.
std::string EprtCommandText(const std::string& LocalAddr, uint16_t DataPort);

// The PORT command that announces a listening data port. A control connection
// made to 127.0.0.1 always announces 127,0,0,1; otherwise the four octets of
// the control connection's local address, first octet first.
std::string PortCommandText(bool ControlToLoopback, const std::array<uint8_t, 4>& LocalAddr, uint16_t DataPort);

}  // namespace zavli
