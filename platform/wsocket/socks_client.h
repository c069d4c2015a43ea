#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zavli {

// The client side of a SOCKS 4, 4A or 5 CONNECT exchange, as a pure state
// machine: it does no I/O. The socket hands it the bytes it reads and sends
// the bytes it produces. It asks for exactly the bytes of the reply it waits
// for (Wanted), so that the socket never reads past the end of the exchange
// and the first bytes of the tunnelled protocol stay in the kernel for the
// socket's data event.
class SocksClient {
 public:
  enum class Level { kSocks4, kSocks4A, kSocks5 };

  struct Request {
    Level level = Level::kSocks5;
    // Dotted IPv4 address, for SOCKS 5 an IPv6 address too, or, for 4A and 5,
    // a host name the server resolves.
    std::string host;
    uint16_t port = 0;
    bool authenticate = false;  // SOCKS 5: offer RFC 1929 user/password
    std::string usercode;       // SOCKS 4 user id; SOCKS 5 user name
    std::string password;
  };

  enum class Progress { kWaiting, kDone, kFailed };

  // Checks what the exchange cannot carry (a name or credential longer than
  // 255 bytes, a host name for SOCKS 4, an IPv6 address for SOCKS 4 and 4A).
  // Returns an empty text when usable, otherwise why not.
  static std::string Validate(const Request& request);

  // Begins the exchange; appends the first message to out.
  void Start(const Request& request, std::string& out);

  // How many more bytes the reply being waited for needs (never 0 while
  // waiting).
  std::size_t Wanted() const { return wanted_ - have_; }

  // Takes received bytes (at most Wanted()); may append the next message to
  // out. On kFailed, Error() holds the SOCKS error word.
  Progress Feed(const uint8_t* data, std::size_t length, std::string& out);

  // The exchange met the end of the stream before it finished.
  Progress PeerClosed();

  int Error() const { return error_; }

 private:
  enum class Phase { kIdle, kSocks4Reply, kMethodReply, kAuthReply, kConnectReplyHead, kConnectReplyTail, kDone };

  Progress Fail(int error);
  Progress Step(std::string& out);
  void Expect(Phase phase, std::size_t bytes);
  void AppendSocks5Connect(std::string& out) const;

  Request request_;
  Phase phase_ = Phase::kIdle;
  // The reply being assembled; the longest is a SOCKS 5 reply with a 255-byte
  // name: 4 + 1 + 255 + 2 bytes.
  uint8_t reply_[262] = {};
  std::size_t have_ = 0;
  std::size_t wanted_ = 0;
  int error_ = 0;
};

}  // namespace zavli
