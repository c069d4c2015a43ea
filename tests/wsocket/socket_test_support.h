#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/loop/clock.h"
#include "platform/loop/event_loop.h"
#include "platform/wsocket/wsocket.h"
#include "tests/fixtures/loopback_listener.h"

namespace zavli::testing {

// Pumps the calling thread's loop until the condition holds or the time is
// up; returns the condition's last value.
inline bool RunUntil(const std::function<bool()>& done, uint64_t timeoutMs = 10000) {
  EventLoop& loop = EventLoop::Current();
  const uint64_t deadline = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() > deadline) return false;
    loop.AddTimer(2, [] { PostQuitMessage(0); });
    loop.Run();
  }
  return true;
}

// Pumps the loop for a while, to show that nothing more happens.
inline void RunFor(uint64_t ms) {
  const uint64_t until = GetTickCount64() + ms;
  RunUntil([&] { return GetTickCount64() >= until; }, ms + 1000);
}

inline int LocalPort(TWSocket& socket) {
  sockaddr_in address{};
  int length = sizeof address;
  if (socket.GetSockName(address, length) != 0) return -1;
  return ntohs(address.sin_port);
}

// A TWSocket listening on a loopback port the system chose (of 127.0.0.1,
// or of the address given, ::1 say).
inline void ListenOnLoopback(TWSocket& listener, const std::string& address = "127.0.0.1") {
  listener.SetProto("tcp");
  listener.SetAddr(address);
  listener.SetPort("0");
  listener.Listen();
}

using test::IPv6LoopbackWorks;

// The descriptors this process has open, for checks that a socket left none
// behind.
inline int OpenDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// A loopback port on which nothing listens (bound, then closed again).
inline int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A connected pair: the client TWSocket connects to a listener, whose
// OnSessionAvailable hands the accepted handle to the server TWSocket.
struct SocketPair {
  TWSocket listener{nullptr};
  TWSocket client{nullptr};
  TWSocket server{nullptr};
  int connected = -1;

  // Returns once both ends are connected (or the time is up).
  bool Open() {
    ListenOnLoopback(listener);
    listener.OnSessionAvailable = [this](TObject*, uint16_t) {
      server.Dup(listener.Accept());
      listener.Close();
    };
    client.OnSessionConnected = [this](TObject*, uint16_t error) { connected = error; };
    client.SetAddr("127.0.0.1");
    client.SetPort(std::to_string(LocalPort(listener)));
    client.Connect();
    return RunUntil([this] { return connected >= 0 && server.State() == wsConnected; }) && connected == 0;
  }
};

}  // namespace zavli::testing
