/*
 * Carries out the client side of a SOCKS 4, 4A or 5 handshake without touching a socket. Start
 * appends the first message to out, and the caller sends it and passes what the server answers to
 * Feed. Feed gathers the reply of the current phase, and Step judges it and either appends the
 * next message or ends the exchange. SOCKS 4 and 4A take one reply; SOCKS 5 goes through method
 * choice, an optional log-in and a connect reply read in two parts. Requests should pass Validate
 * first, since Start does not check them itself.
 */
#include "platform/wsocket/socks_client.h"

#include <arpa/inet.h>

#include "platform/wsocket/wsocket.h"

namespace zavli {

namespace {

constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodUserPassword = 0x02;
constexpr uint8_t kNoAcceptableMethod = 0xFF;
constexpr uint8_t kAtypIPv4 = 0x01;
constexpr uint8_t kAtypDomain = 0x03;
constexpr uint8_t kAtypIPv6 = 0x04;

// Takes only four decimal parts, so a short form such as "127.1" counts as a name.
bool IsDottedIPv4(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool IsIPv6Literal(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// High byte first, as the protocol wants it: port 8080 is 0x1F90 and goes out as 0x1F, 0x90.
void AppendPort(std::string& out, uint16_t port) {
  out.push_back(static_cast<char>(port >> 8));
  out.push_back(static_cast<char>(port & 0xFF));
}

// The host must already be known as dotted IPv4, since the result of the conversion is not looked
// at. The four bytes are in network order and are copied as they lie.
void AppendIPv4(std::string& out, const std::string& host) {
  in_addr address{};
  inet_pton(AF_INET, host.c_str(), &address);
  out.append(reinterpret_cast<const char*>(&address.s_addr), 4);
}

int Socks5ReplyError(uint8_t code) {
  switch (code) {
    case 1: return socksErrGeneralFailure;
    case 2: return socksErrNotAllowed;
    case 3: return socksErrNetworkUnreachable;
    case 4: return socksErrHostUnreachable;
    case 5: return socksErrConnectionRefused;
    case 6: return socksErrTtlExpired;
    case 7: return socksErrCommandNotSupported;
    case 8: return socksErrAddressTypeNotSupported;
    default: return socksErrBadReply;
  }
}

int Socks4ReplyError(uint8_t code) {
  switch (code) {
    case 91: return socksErrRequestRejected;
    case 92: return socksErrIdentdUnreachable;
    case 93: return socksErrIdentdMismatch;
    default: return socksErrBadReply;
  }
}

}  // namespace

// Returns the first objection found, or an empty text when the request can be sent.
std::string SocksClient::Validate(const Request& request) {
  const bool dotted = IsDottedIPv4(request.host);
  if (request.host.empty()) return "no destination host";
  if (request.level != Level::kSocks5 && IsIPv6Literal(request.host)) {
    return "SOCKS 4 and 4A cannot reach an IPv6 address; use SOCKS 5";
  }
  if (request.level == Level::kSocks4 && !dotted) return "SOCKS 4 needs a numeric destination address";
  // SOCKS 5 gives the length of a name in one byte, so 255 is the most; the limit is applied to
  // every level.
  if (request.host.size() > 255) return "destination host name too long for SOCKS";
  if (request.host.find('\0') != std::string::npos) return "destination host name contains a NUL";
  // A NUL ends the user id in SOCKS 4, so one inside it would make the server take the rest for
  // the next field. SOCKS 5 sends lengths instead and needs no such check.
  if (request.level != Level::kSocks5 && request.usercode.find('\0') != std::string::npos) {
    return "SOCKS 4 user id contains a NUL";
  }
  if (request.level == Level::kSocks5 && request.authenticate &&
      (request.usercode.size() > 255 || request.password.size() > 255)) {
    return "SOCKS user code or password too long";
  }
  return {};
}

// Begins a new reply at the start of reply_; bytes counts the whole reply, not what is added to an
// earlier one.
void SocksClient::Expect(Phase phase, std::size_t bytes) {
  phase_ = phase;
  have_ = 0;
  wanted_ = bytes;
}

SocksClient::Progress SocksClient::Fail(int error) {
  phase_ = Phase::kDone;
  error_ = error;
  return Progress::kFailed;
}

// Resets the error and sets the first phase, so the same object can serve another exchange. The
// message is appended, and what out already holds stays.
void SocksClient::Start(const Request& request, std::string& out) {
  request_ = request;
  // RFC 1929 knows no empty user name: without one, SOCKS 5 offers no log-in.
  if (request_.level == Level::kSocks5 && request_.usercode.empty()) request_.authenticate = false;
  error_ = 0;
  if (request.level == Level::kSocks5) {
    // The greeting is version, number of methods, methods: 05 02 00 02 with a log-in, 05 01 00
    // without.
    out.push_back(0x05);
    if (request_.authenticate) {
      out.append({0x02, static_cast<char>(kMethodNone), static_cast<char>(kMethodUserPassword)});
    } else {
      out.append({0x01, static_cast<char>(kMethodNone)});
    }
    Expect(Phase::kMethodReply, 2);
    return;
  }
  // SOCKS 4 and 4A: VN CD DSTPORT DSTIP USERID NUL [HOST NUL]. 4A marks the
  // address 0.0.0.1 and sends the name after the user id.
  const bool byName = request.level == Level::kSocks4A && !IsDottedIPv4(request.host);
  out.append({0x04, 0x01});
  AppendPort(out, request.port);
  if (byName) {
    out.append({0, 0, 0, 1});
  } else {
    AppendIPv4(out, request.host);
  }
  // Without a log-in the user id is empty, but the NUL that ends it is still sent.
  if (request.authenticate) out.append(request.usercode);
  out.push_back('\0');
  if (byName) {
    out.append(request.host);
    out.push_back('\0');
  }
  Expect(Phase::kSocks4Reply, 8);
}

// Called from two places in Step, after the method choice when no log-in is needed and after an
// accepted log-in. The host goes out as 4 bytes, 16 bytes or a name with its length, whichever
// fits its text.
void SocksClient::AppendSocks5Connect(std::string& out) const {
  out.append({0x05, 0x01, 0x00});
  in6_addr v6{};
  if (IsDottedIPv4(request_.host)) {
    out.push_back(static_cast<char>(kAtypIPv4));
    AppendIPv4(out, request_.host);
  } else if (inet_pton(AF_INET6, request_.host.c_str(), &v6) == 1) {
    out.push_back(static_cast<char>(kAtypIPv6));
    out.append(reinterpret_cast<const char*>(v6.s6_addr), 16);
  } else {
    out.push_back(static_cast<char>(kAtypDomain));
    // Validate's limit of 255 is what makes the length fit this byte.
    out.push_back(static_cast<char>(request_.host.size()));
    out.append(request_.host);
  }
  AppendPort(out, request_.port);
}

// Accepts the reply in pieces of any size. An IPv4 connect reply of 10 bytes in one call runs Step
// after byte 5 and again after byte 10; when only 3 bytes come, they are kept and the call returns
// kWaiting.
SocksClient::Progress SocksClient::Feed(const uint8_t* data, std::size_t length, std::string& out) {
  // Data before Start or after the end of the exchange has no reply to belong to.
  if (phase_ == Phase::kIdle || phase_ == Phase::kDone) return Fail(socksErrBadReply);
  while (length > 0) {
    const std::size_t take = length < Wanted() ? length : Wanted();
    for (std::size_t i = 0; i < take; ++i) reply_[have_ + i] = data[i];
    have_ += take;
    data += take;
    length -= take;
    if (have_ < wanted_) return Progress::kWaiting;
    const Progress progress = Step(out);
    if (progress != Progress::kWaiting) {
      // Bytes beyond the end of the exchange were never asked for.
      if (progress == Progress::kDone && length > 0) return Fail(socksErrBadReply);
      return progress;
    }
  }
  return Progress::kWaiting;
}

// Runs when the reply of the current phase is complete; either moves to the
// next phase (sending its message) or ends the exchange.
SocksClient::Progress SocksClient::Step(std::string& out) {
  switch (phase_) {
    case Phase::kSocks4Reply:
      if (reply_[0] != 0x00) return Fail(socksErrBadVersion);
      // 90 means granted. The other six bytes of the reply are read but not used.
      if (reply_[1] != 90) return Fail(Socks4ReplyError(reply_[1]));
      phase_ = Phase::kDone;
      return Progress::kDone;

    case Phase::kMethodReply:
      if (reply_[0] != 0x05) return Fail(socksErrBadVersion);
      if (reply_[1] == kNoAcceptableMethod) return Fail(socksErrNoAcceptableMethod);
      // The log-in is sent only if it was offered; a server that picks it unasked falls through to
      // the unofferedMethod failure below.
      if (reply_[1] == kMethodUserPassword && request_.authenticate) {
        out.push_back(0x01);
        out.push_back(static_cast<char>(request_.usercode.size()));
        out.append(request_.usercode);
        out.push_back(static_cast<char>(request_.password.size()));
        out.append(request_.password);
        Expect(Phase::kAuthReply, 2);
        return Progress::kWaiting;
      }
      if (reply_[1] != kMethodNone) return Fail(socksErrUnofferedMethod);
      AppendSocks5Connect(out);
      // Five bytes are enough to work out the length of each kind of reply.
      Expect(Phase::kConnectReplyHead, 5);
      return Progress::kWaiting;

    case Phase::kAuthReply:
      // RFC 1929 says version 1; some servers answer with 5. Either is fine.
      if (reply_[0] != 0x01 && reply_[0] != 0x05) return Fail(socksErrBadVersion);
      if (reply_[1] != 0x00) return Fail(socksErrAuthenticationFailed);
      AppendSocks5Connect(out);
      Expect(Phase::kConnectReplyHead, 5);
      return Progress::kWaiting;

    case Phase::kConnectReplyHead: {
      // VER REP RSV ATYP and the first byte of the bound address, which for a
      // name is its length.
      if (reply_[0] != 0x05) return Fail(socksErrBadVersion);
      if (reply_[1] != 0x00) return Fail(Socks5ReplyError(reply_[1]));
      // What is left of the address after its first byte, plus two bytes of port. IPv4 leaves 5,
      // for 10 in all; IPv6 leaves 17, for 22; a name of 11 characters leaves 13, for 18.
      std::size_t rest = 0;
      switch (reply_[3]) {
        case kAtypIPv4: rest = 3 + 2; break;
        case kAtypIPv6: rest = 15 + 2; break;
        case kAtypDomain: rest = static_cast<std::size_t>(reply_[4]) + 2; break;
        default: return Fail(socksErrBadReply);
      }
      phase_ = Phase::kConnectReplyTail;
      // Expect is not used here, as it would set have_ back to 0. The tail is stored behind the
      // head, so reply_ needs room for 5 + 255 + 2 = 262 bytes.
      wanted_ = have_ + rest;
      return Progress::kWaiting;
    }

    case Phase::kConnectReplyTail:
      // The bound address is not used; it is read to the end so that the next byte on the
      // connection belongs to the destination.
      phase_ = Phase::kDone;
      return Progress::kDone;

    case Phase::kIdle:
    case Phase::kDone:
      break;
  }
  return Fail(socksErrBadReply);
}

// Records the failure in whatever phase the exchange is, a finished one included, so it is meant
// for a close during the handshake.
SocksClient::Progress SocksClient::PeerClosed() { return Fail(socksErrServerClosed); }

}  // namespace zavli
