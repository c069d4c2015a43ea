/*
 * Converts between address text and the binary socket addresses of IPv4 and IPv6, and reads the
 * two ends of a socket handle. Parsing tries IPv4 first and goes on to IPv6 only for text with a
 * colon. The handle functions ask the system for a binary address and pass it to the same text and
 * port readers.
 */
#include "platform/wsocket/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace zavli {

namespace {

bool ParseIPv6(const std::string& text, uint16_t port, SocketAddress& address) {
  // getaddrinfo with AI_NUMERICHOST never asks anyone; unlike inet_pton it
  // also takes the zone of a link-local address.
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  std::memcpy(&address.storage, found->ai_addr, found->ai_addrlen);
  address.length = found->ai_addrlen;
  freeaddrinfo(found);
  // No service was given to getaddrinfo, so the port is filled in here, in network byte order.
  reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
  return true;
}

}  // namespace

bool ParseNumericAddress(const std::string& Text, uint16_t Port, SocketAddress& Address) {
  // Starting from a blank address means a failed parse leaves length 0 and no family.
  Address = SocketAddress{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&Address.storage);
  if (inet_pton(AF_INET, Text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(Port);
    Address.length = sizeof(sockaddr_in);
    return true;
  }
  // Turns host names away before getaddrinfo; "fe80::1%eth0" passes and keeps its zone.
  if (!IsIPv6AddressText(Text)) return false;
  return ParseIPv6(Text, Port, Address);
}

std::string NumericAddressText(const sockaddr* Address, socklen_t Length) {
  if (Address == nullptr) return {};
  if (Address->sa_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(Address)->sin_addr, text, sizeof text);
    return text;
  }
  if (Address->sa_family != AF_INET6) return {};
  char text[NI_MAXHOST] = {};
  // getnameinfo rather than inet_ntop, because it also writes the zone of a link-local address.
  if (getnameinfo(Address, Length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return text;
}

uint16_t AddressPort(const SocketAddress& Address) {
  if (Address.Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&Address.storage)->sin_port);
  if (Address.Family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&Address.storage)->sin6_port);
  return 0;
}

namespace {

bool LocalEnd(int handle, SocketAddress& address) {
  address = SocketAddress{};
  // On entry the length is the room available; getsockname replaces it with the size of the
  // address.
  address.length = sizeof address.storage;
  return handle >= 0 && getsockname(handle, address.Get(), &address.length) == 0;
}

}  // namespace

std::string LocalAddressText(int Handle) {
  SocketAddress address;
  return LocalEnd(Handle, address) ? NumericAddressText(address.Get(), address.length) : std::string();
}

std::string PeerAddressText(int Handle) {
  SocketAddress address;
  address.length = sizeof address.storage;
  if (Handle < 0 || getpeername(Handle, address.Get(), &address.length) != 0) return {};
  return NumericAddressText(address.Get(), address.length);
}

int LocalPortOf(int Handle) {
  SocketAddress address;
  if (!LocalEnd(Handle, address)) return -1;
  const int family = address.Family();
  // A Unix-domain socket has a local end but no port; -1 tells that apart from the 0 that
  // AddressPort returns.
  return family == AF_INET || family == AF_INET6 ? AddressPort(address) : -1;
}

}  // namespace zavli
