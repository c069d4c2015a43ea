#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace zavli {

// A socket address of either family, as the system calls take it. The rest
// of the system speaks of addresses as text: dotted IPv4 ("127.0.0.1") or
// IPv6 text ("::1", "fe80::1%eth0" with its zone); this is the one place
// where text and the binary form meet.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int Family() const { return storage.ss_family; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// Reads a numeric address: dotted IPv4 exactly as inet_pton takes it (four
// decimal parts, nothing else), or IPv6 text with an optional "%zone". Host
// names and every other text fail; nothing is ever looked up.
bool ParseNumericAddress(const std::string& Text, uint16_t Port, SocketAddress& Address);

// The text of an address: dotted IPv4, or IPv6 text with its zone when it
// has one. Empty for any other family.
std::string NumericAddressText(const sockaddr* Address, socklen_t Length);
uint16_t AddressPort(const SocketAddress& Address);

// True for the text of an IPv6 address (IPv4 text never holds a colon).
inline bool IsIPv6AddressText(const std::string& Text) { return Text.find(':') != std::string::npos; }

// The local and the remote end of a socket handle, as text; empty when the
// handle has none (not a socket, not connected).
std::string LocalAddressText(int Handle);
std::string PeerAddressText(int Handle);
// The local port of a handle, -1 when it has none.
int LocalPortOf(int Handle);

}  // namespace zavli
