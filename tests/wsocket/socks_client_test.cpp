/*
 * Checks the byte-level SOCKS dialogue of SocksClient with no socket involved: the tests play the
 * server by handing over reply bytes and compare what the client wants sent. Start writes the
 * first message into a string, Feed takes reply bytes and writes the next message into the same
 * string, and the returned Progress tells whether to go on. Start has to come before Feed, and the
 * string is emptied between compared messages. Messages are built with an explicit length because
 * they contain zero bytes, at which a plain C string would end.
 */
#include "platform/wsocket/socks_client.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/wsocket/wsocket.h"

namespace zavli {
namespace {

using Level = SocksClient::Level;
using Progress = SocksClient::Progress;

// Feeds a reply one byte at a time, as a slow server would send it.
Progress FeedByBytes(SocksClient& client, const std::string& reply, std::string& out) {
  Progress progress = Progress::kWaiting;
  for (char byte : reply) {
    // The client must still ask for input before each byte. Once it reports success or failure the
    // loop stops, so bytes left in the reply are not offered to it.
    EXPECT_GT(client.Wanted(), 0u);
    const auto value = static_cast<uint8_t>(byte);
    progress = client.Feed(&value, 1, out);
    if (progress != Progress::kWaiting) break;
  }
  return progress;
}

TEST(SocksClientTest, Socks5WithUserPasswordByteByByte) {
  SocksClient client;
  SocksClient::Request request{Level::kSocks5, "ftp.example.org", 21, true, "user", "secret"};
  std::string out;
  client.Start(request, out);
  EXPECT_EQ(out, std::string("\x05\x02\x00\x02", 4));
  out.clear();
  EXPECT_EQ(FeedByBytes(client, std::string("\x05\x02", 2), out), Progress::kWaiting);
  // Choosing method 2 starts the log-in: version 1, then each field behind its length, 1 + 1 + 4 +
  // 1 + 6 = 13 bytes.
  EXPECT_EQ(out, std::string("\x01\x04user\x06secret", 13));
  out.clear();
  EXPECT_EQ(FeedByBytes(client, std::string("\x01\x00", 2), out), Progress::kWaiting);
  // A name goes as address type 3 behind its length, 0x0f for 15 characters, and port 21 ends the
  // request as 0x00 0x15. The literal is split because the f of ftp would otherwise be read as
  // another digit of the escape.
  EXPECT_EQ(out, std::string("\x05\x01\x00\x03\x0f" "ftp.example.org\x00\x15", 22));
  out.clear();
  // A reply that binds a name: its length decides how many bytes follow.
  EXPECT_EQ(FeedByBytes(client, std::string("\x05\x00\x00\x03\x03" "abc\x12\x34", 10), out), Progress::kDone);
  EXPECT_EQ(client.Wanted(), 0u);
}

// RFC 1929 has no empty user name: without one, SOCKS 5 offers no
// authentication alone, and a server that demands a log-in refuses the
// method instead of a user name that was never given.
TEST(SocksClientTest, Socks5WithoutAUserNameOffersNoLogIn) {
  SocksClient client;
  std::string out;
  client.Start({Level::kSocks5, "127.0.0.1", 21, true, "", ""}, out);
  EXPECT_EQ(out, std::string("\x05\x01\x00", 3));
  out.clear();
  EXPECT_EQ(FeedByBytes(client, std::string("\x05\xff", 2), out), Progress::kFailed);
  EXPECT_EQ(client.Error(), socksErrNoAcceptableMethod);
}

// An IPv6 target goes as address type 4 with its sixteen bytes, and a reply
// that binds an IPv6 address is read to its end.
TEST(SocksClientTest, Socks5ToAnIPv6Address) {
  SocksClient client;
  std::string out;
  client.Start({Level::kSocks5, "2001:db8::7", 2121, false, "", ""}, out);
  EXPECT_EQ(out, std::string("\x05\x01\x00", 3));
  out.clear();
  EXPECT_EQ(FeedByBytes(client, std::string("\x05\x00", 2), out), Progress::kWaiting);
  // Port 2121 is 8 * 256 + 73, sent high byte first as 0x08 0x49; with 4 leading bytes and 16 of
  // address that makes 22.
  EXPECT_EQ(out, std::string("\x05\x01\x00\x04"
                             "\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x07"
                             "\x08\x49",
                             22));
  out.clear();
  // Binds ::1 and port 1024. Counting four address bytes, as for IPv4, would end the exchange
  // twelve bytes early and leave the rest to be taken for tunnelled data.
  const std::string reply = std::string("\x05\x00\x00\x04", 4) + std::string(15, '\0') + std::string("\x01\x04\x00", 3);
  EXPECT_EQ(FeedByBytes(client, reply, out), Progress::kDone);
  EXPECT_EQ(client.Wanted(), 0u);
}

TEST(SocksClientTest, Socks4AndSocks4ARequests) {
  struct Case {
    Level level;
    const char* host;
    bool authenticate;
    std::string request;
  };
  const Case cases[] = {
      {Level::kSocks4, "127.0.0.1", false, std::string("\x04\x01\x00\x15\x7f\x00\x00\x01\x00", 9)},
      {Level::kSocks4, "127.0.0.1", true, std::string("\x04\x01\x00\x15\x7f\x00\x00\x01" "bob\x00", 12)},
      {Level::kSocks4A, "localhost", true,
       std::string("\x04\x01\x00\x15\x00\x00\x00\x01" "bob\x00" "localhost\x00", 22)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    SocksClient client;
    std::string out;
    client.Start({c.level, c.host, 21, c.authenticate, "bob", "pw"}, out);
    EXPECT_EQ(out, c.request);
    out.clear();
    EXPECT_EQ(FeedByBytes(client, std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8), out), Progress::kDone);
    // SOCKS 4 has one request and one reply, so the grant must not produce anything more to send.
    EXPECT_TRUE(out.empty());
  }
}

TEST(SocksClientTest, EveryRefusalHasItsWord) {
  struct Case {
    Level level;
    std::string replies;  // the whole answer of the server
    int error;
  };
  const std::string methodOk("\x05\x00", 2);
  // Each SOCKS 5 connect reply here stops after five bytes, where a full one with an IPv4 address
  // has ten: the client has to fail on the version, code or address type without waiting for the
  // rest. Method 2 counts as unoffered because these requests ask for no authentication.
  const Case cases[] = {
      {Level::kSocks4, std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8), socksErrRequestRejected},
      {Level::kSocks4, std::string("\x00\x5c\x00\x00\x00\x00\x00\x00", 8), socksErrIdentdUnreachable},
      {Level::kSocks4, std::string("\x00\x5d\x00\x00\x00\x00\x00\x00", 8), socksErrIdentdMismatch},
      {Level::kSocks4, std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8), socksErrBadReply},
      {Level::kSocks4, std::string("HTTP/1.0", 8), socksErrBadVersion},
      {Level::kSocks5, std::string("\x04\x00", 2), socksErrBadVersion},
      {Level::kSocks5, std::string("\x05\xff", 2), socksErrNoAcceptableMethod},
      {Level::kSocks5, std::string("\x05\x02", 2), socksErrUnofferedMethod},
      {Level::kSocks5, methodOk + std::string("\x05\x01\x00\x01\x00", 5), socksErrGeneralFailure},
      {Level::kSocks5, methodOk + std::string("\x05\x02\x00\x01\x00", 5), socksErrNotAllowed},
      {Level::kSocks5, methodOk + std::string("\x05\x03\x00\x01\x00", 5), socksErrNetworkUnreachable},
      {Level::kSocks5, methodOk + std::string("\x05\x04\x00\x01\x00", 5), socksErrHostUnreachable},
      {Level::kSocks5, methodOk + std::string("\x05\x05\x00\x01\x00", 5), socksErrConnectionRefused},
      {Level::kSocks5, methodOk + std::string("\x05\x06\x00\x01\x00", 5), socksErrTtlExpired},
      {Level::kSocks5, methodOk + std::string("\x05\x07\x00\x01\x00", 5), socksErrCommandNotSupported},
      {Level::kSocks5, methodOk + std::string("\x05\x08\x00\x01\x00", 5), socksErrAddressTypeNotSupported},
      {Level::kSocks5, methodOk + std::string("\x05\x09\x00\x01\x00", 5), socksErrBadReply},
      {Level::kSocks5, methodOk + std::string("\x05\x00\x00\x07\x00", 5), socksErrBadReply},
      {Level::kSocks5, methodOk + std::string("\x01\x00\x00\x01\x00", 5), socksErrBadVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.replies));
    SocksClient client;
    std::string out;
    client.Start({c.level, "127.0.0.1", 21, false, "", ""}, out);
    EXPECT_EQ(FeedByBytes(client, c.replies, out), Progress::kFailed);
    EXPECT_EQ(client.Error(), c.error);
  }
}

TEST(SocksClientTest, AuthenticationRefusedAndServerGone) {
  SocksClient client;
  std::string out;
  client.Start({Level::kSocks5, "127.0.0.1", 21, true, "u", "p"}, out);
  // The first two bytes choose the log-in, the next two answer it; a status other than 0 refuses
  // it.
  EXPECT_EQ(FeedByBytes(client, std::string("\x05\x02\x01\x01", 4), out), Progress::kFailed);
  EXPECT_EQ(client.Error(), socksErrAuthenticationFailed);

  SocksClient gone;
  gone.Start({Level::kSocks5, "127.0.0.1", 21, false, "", ""}, out);
  EXPECT_EQ(FeedByBytes(gone, std::string("\x05", 1), out), Progress::kWaiting);
  // One byte of a two-byte reply leaves the client waiting; it takes PeerClosed to turn that into
  // a failure.
  EXPECT_EQ(gone.PeerClosed(), Progress::kFailed);
  EXPECT_EQ(gone.Error(), socksErrServerClosed);
}

TEST(SocksClientTest, RequestsTheExchangeCannotCarryAreRefused) {
  struct Case {
    SocksClient::Request request;
    bool usable;
  };
  // Validate returns an empty text for a usable request. Names of 256 bytes are refused because a
  // SOCKS 5 length field is one byte, 255 at most. Plain SOCKS 4 needs a numeric address, so
  // localhost passes with 4A but not with 4.
  const Case cases[] = {
      {{Level::kSocks4, "localhost", 21, false, "", ""}, false},
      {{Level::kSocks4A, "localhost", 21, false, "", ""}, true},
      {{Level::kSocks5, std::string(256, 'a'), 21, false, "", ""}, false},
      {{Level::kSocks5, "h", 21, true, std::string(256, 'u'), ""}, false},
      {{Level::kSocks5, "", 21, false, "", ""}, false},
      // SOCKS 4 and 4A carry four address bytes only.
      {{Level::kSocks4, "::1", 21, false, "", ""}, false},
      {{Level::kSocks4A, "2001:db8::1", 21, false, "", ""}, false},
      {{Level::kSocks5, "2001:db8::1", 21, false, "", ""}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(SocksClient::Validate(c.request).empty(), c.usable) << c.request.host;
  EXPECT_EQ(SocksClient::Validate({Level::kSocks4A, "::1", 21, false, "", ""}),
            "SOCKS 4 and 4A cannot reach an IPv6 address; use SOCKS 5");
}

}  // namespace
}  // namespace zavli
