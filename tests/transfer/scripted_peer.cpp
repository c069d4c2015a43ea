#include "tests/transfer/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace zavli::testing {

namespace {

constexpr int kWaitMs = 5000;

int ListenOnLoopback(int& port, int backlog = 4) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, backlog);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, kWaitMs) == 1;
}

}  // namespace

ScriptedPeer::ScriptedPeer(Script script) {
  listen_ = ListenOnLoopback(port_);
  thread_ = std::thread([this, script = std::move(script)] {
    try {
      if (!Readable(listen_)) Fail("no client came");
      control_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      script(*this);
    } catch (const Stop&) {
    }
    if (control_ >= 0) ::close(control_);
    control_ = -1;
  });
}

ScriptedPeer::~ScriptedPeer() {
  Finish();
  ::close(listen_);
  if (dataListen_ >= 0) ::close(dataListen_);
}

std::string ScriptedPeer::Finish() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

std::vector<std::string> ScriptedPeer::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void ScriptedPeer::Fail(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_ += why + "\n";
  }
  throw Stop{};
}

void ScriptedPeer::Send(const std::string& bytes) {
  if (::send(control_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    Fail("could not send: " + bytes);
  }
}

std::string ScriptedPeer::Expect(const std::string& prefix) {
  for (;;) {
    const auto end = pending_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 2);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
      }
      if (line.rfind(prefix, 0) != 0) Fail("expected " + prefix + ", got " + line);
      return line;
    }
    char buffer[512];
    if (!Readable(control_)) Fail("no line came; expected " + prefix);
    const ssize_t n = ::recv(control_, buffer, sizeof buffer, 0);
    if (n <= 0) Fail("the client closed; expected " + prefix);
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void ScriptedPeer::ExpectClosed() {
  for (;;) {
    if (pending_.find("\r\n") != std::string::npos) Fail("a line came; expected the close: " + pending_);
    char buffer[512];
    if (!Readable(control_)) Fail("the client kept the control connection open");
    const ssize_t n = ::recv(control_, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void ScriptedPeer::CloseControl() {
  ::close(control_);
  control_ = -1;
}

void ScriptedPeer::Login() {
  Send("220 scripted\r\n");
  Expect("USER");
  Send("331 password\r\n");
  Expect("PASS");
  Send("230 in\r\n");
  Expect("TYPE");
  Send("200 type\r\n");
}

std::string ScriptedPeer::ListenForData(const std::string& host, int backlog) {
  int port = 0;
  dataListen_ = ListenOnLoopback(port, backlog);
  return "(" + host + "," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF) + ")";
}

int ScriptedPeer::AcceptData() {
  if (!Readable(dataListen_)) Fail("no data connection came");
  return ::accept4(dataListen_, nullptr, nullptr, SOCK_CLOEXEC);
}

int ScriptedPeer::ConnectData(const std::string& portLine) {
  int h1, h2, h3, h4, p1, p2;
  if (std::sscanf(portLine.c_str(), "PORT %d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2) != 6) {
    Fail("unreadable " + portLine);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(p1 * 256 + p2));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("cannot connect to " + portLine);
  return fd;
}

void ScriptedPeer::SendData(int fd, const std::string& bytes) {
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    Fail("could not send data");
  }
}

void ScriptedPeer::DeliverAndQuit(int data, const std::string& firstReply, const std::string& bytes) {
  Send(firstReply + "\r\n");
  SendData(data, bytes);
  CloseData(data);
  Send("226 Transfer complete.\r\n");
  Expect("QUIT");
  Send("221 Goodbye.\r\n");
}

std::string ScriptedPeer::ReadDataToEnd(int fd) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    if (!Readable(fd)) Fail("the data connection stayed open");
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

void ScriptedPeer::CloseData(int fd) { ::close(fd); }

void ScriptedPeer::ResetData(int fd) {
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

void ScriptedPeer::Pause(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }

}  // namespace zavli::testing
