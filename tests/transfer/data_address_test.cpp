#include "ftp/data_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/display_lines.h"

namespace zavli {
namespace {

struct PasvCase {
  const char* reply;
  const char* addr;  // nullptr: the reply cannot be read
  uint16_t port;
};

TEST(PasvReply, ReadsTheAddressAndPortAsTheClientAlwaysHas) {
  const PasvCase cases[] = {
      {"227 Entering Passive Mode (10,0,0,5,19,137).", "10.0.0.5", 5001},
      {"227 Entering Passive Mode (127,0,0,1,4,1)", "127.0.0.1", 1025},
      // Commas before the parenthesis are dropped with it.
      {"227 Mode, passive, (1,2,3,4,0,21)", "1.2.3.4", 21},
      // Without a parenthesis, the first six numbers after the code count.
      {"227 =1,2,3,4,0,21)", "1.2.3.4", 21},
      {"227 Entering Passive Mode 127,0,0,1,151,123", "127.0.0.1", 151 * 256 + 123},
      {"227 =127,0,0,1,151,123", "127.0.0.1", 151 * 256 + 123},
      {"227 Entering Passive Mode. 10, 0, 0, 5, 19, 137.", "10.0.0.5", 5001},
      {"227 Mode 2, port 1,2 at 010,0,0,5,19,137", "10.0.0.5", 5001},
      {"227 Entering Passive Mode 10,0,0,5,19,256", nullptr, 0},
      {"227 Entering Passive Mode 1,2,3,4,5", nullptr, 0},
      {"227 Entering Passive Mode", nullptr, 0},
      {"227 (192,168,0,5,255,255)", "192.168.0.5", 65535},
      // A first port number above 255 wraps modulo 65536.
      {"227 (1,2,3,4,257,3)", "1.2.3.4", 259},
      {"227 (1,2,3,4,256,0)", "1.2.3.4", 0},
      // The address pieces are taken as they stand, untrimmed and unchecked.
      {"227 ( 1, x,3,999,0,1)", " 1. x.3.999", 1},
      {"227 (1,2,3,4,+1,-1)", "1.2.3.4", 255},
      // The port numbers may have blanks before them, as the conversion skips.
      {"227 Entering Passive Mode (127,0,0,1, 196, 207)", "127.0.0.1", 196 * 256 + 207},
      {"227 (1,2,3,4,5, 6)", "1.2.3.4", 5 * 256 + 6},
      {"227 (1,2,3,4,  -1,  +2)", "1.2.3.4", 65282},
      // Unreadable: too few commas, no ")", a port piece that is no number.
      {"227 Entering Passive Mode (1,2,3,4,5)", nullptr, 0},
      {"227 Entering Passive Mode (1,2,3,4,5,6", nullptr, 0},
      {"227 (1,2,3,4,x,6)", nullptr, 0},
      {"227 (1,2,3,4,5,6x)", nullptr, 0},
      {"227 (1,2,3,4,,6)", nullptr, 0},
      {"227 (1,2,3,4, ,6)", nullptr, 0},
      {"227 (1,2,3,4,5,6 )", nullptr, 0},
      {"227 (1,2,3,4,5,\t6)", nullptr, 0},
      {"227 (1,2,3,4,99999999999,6)", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto parsed = ParsePasvReply(c.reply);
    if (c.addr == nullptr) {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->Addr, c.addr);
    EXPECT_EQ(parsed->Port, c.port);
  }
}

TEST(PasvReply, ReadsEveryPrefixOfAGoodReplyWithoutFault) {
  // Each prefix is either unreadable or, from the ")" on, the full answer.
  const std::string reply = "227 Entering Passive Mode (10,0,0,5,19,137).";
  for (std::size_t n = 0; n <= reply.size(); ++n) {
    const auto parsed = ParsePasvReply(reply.substr(0, n));
    if (n <= reply.find(')')) {
      EXPECT_FALSE(parsed.has_value()) << n;
    } else {
      ASSERT_TRUE(parsed.has_value()) << n;
      EXPECT_EQ(parsed->Port, 5001);
    }
  }
}

TEST(EpsvReply, ReadsThePortBetweenAnyThreeAndOneDelimiters) {
  struct Case {
    const char* reply;
    int port;  // -1: the reply cannot be read
  };
  const Case cases[] = {
      {"229 Entering Extended Passive Mode (|||6446|)", 6446},
      {"229 Entering Extended Passive Mode (|||6446|).", 6446},
      {"229 (!!!1!)", 1},
      {"229 (~~~65535~)", 65535},
      {"229 (###021#)", 21},
      // A parenthesis earlier in the text does no harm.
      {"229 Entering (extended) passive mode (|||6446|)", 6446},
      {"229 (a) (b) (|||80|)", 80},
      // Unreadable: no text in parentheses, a port out of range or missing,
      // delimiters that differ, too few of them, a digit or a blank as the
      // delimiter, an address in the address field, nothing after the port.
      {"229 Entering Extended Passive Mode", -1},
      {"229 Entering Extended Passive Mode (|||0|)", -1},
      {"229 Entering Extended Passive Mode (|||65536|)", -1},
      {"229 Entering Extended Passive Mode (|||999999999|)", -1},
      {"229 Entering Extended Passive Mode (||||)", -1},
      {"229 Entering Extended Passive Mode (|!|6446|)", -1},
      {"229 Entering Extended Passive Mode (|||6446!)", -1},
      {"229 Entering Extended Passive Mode (||6446|)", -1},
      {"229 Entering Extended Passive Mode (1116446)", -1},
      {"229 Entering Extended Passive Mode (   6446 )", -1},
      {"229 Entering Extended Passive Mode (|2|::1|6446|)", -1},
      {"229 Entering Extended Passive Mode (|||6446|", -1},
      {"229 Entering Extended Passive Mode (|||6446", -1},
      {"229 Entering Extended Passive Mode (|||-1|)", -1},
      {"229 Entering Extended Passive Mode (|||+80|)", -1},
      {"229 (", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto port = ParseEpsvReply(c.reply);
    if (c.port < 0) {
      EXPECT_FALSE(port.has_value()) << *port;
    } else {
      ASSERT_TRUE(port.has_value());
      EXPECT_EQ(*port, c.port);
    }
  }
  // Every prefix of a good reply is unreadable until its ")" has come.
  const std::string reply = "229 Entering Extended Passive Mode (|||6446|)";
  for (std::size_t n = 0; n < reply.size(); ++n) EXPECT_FALSE(ParseEpsvReply(reply.substr(0, n)).has_value()) << n;
}

TEST(EprtCommand, NamesTheFamilyTheAddressWithoutItsZoneAndThePort) {
  EXPECT_EQ(EprtCommandText("::1", 6446), "EPRT |2|::1|6446|");
  EXPECT_EQ(EprtCommandText("2001:db8::7", 65535), "EPRT |2|2001:db8::7|65535|");
  EXPECT_EQ(EprtCommandText("fe80::1%eth0", 1025), "EPRT |2|fe80::1|1025|");
  EXPECT_EQ(EprtCommandText("10.1.2.3", 5001), "EPRT |1|10.1.2.3|5001|");
  // An IPv4-mapped address is an IPv4 connection on the wire: the server
  // knows it by its IPv4 address only.
  EXPECT_EQ(EprtCommandText("::ffff:127.0.0.1", 1025), "EPRT |1|127.0.0.1|1025|");
  EXPECT_EQ(EprtCommandText("::FFFF:10.1.2.3", 5001), "EPRT |1|10.1.2.3|5001|");
  EXPECT_EQ(EprtCommandText("::ffff:7f00:1", 5001), "EPRT |1|127.0.0.1|5001|");
  EXPECT_EQ(EprtCommandText("::127.0.0.1", 5001), "EPRT |2|::127.0.0.1|5001|");
}

TEST(PortCommand, NamesTheLoopbackOrTheLocalAddress) {
  EXPECT_EQ(PortCommandText(true, {10, 1, 2, 3}, 1025), "PORT 127,0,0,1,4,1");
  EXPECT_EQ(PortCommandText(false, {10, 1, 2, 3}, 5001), "PORT 10,1,2,3,19,137");
  EXPECT_EQ(PortCommandText(false, {192, 168, 255, 0}, 65535), "PORT 192,168,255,0,255,255");
  EXPECT_EQ(PortCommandText(false, {0, 0, 0, 0}, 0), "PORT 0,0,0,0,0,0");
}

std::vector<std::string> Pieces(std::string_view chunk) {
  std::vector<std::string> pieces;
  ForEachDisplayLine(chunk, [&](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

TEST(DisplayLines, CutsAChunkAtCarriageReturnsAndLineFeeds) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Pieces("ab\r\ncd"), (V{"ab", "cd"}));
  EXPECT_EQ(Pieces("ab\r\n\r\ncd\r\n"), (V{"ab", "cd"})) << "a blank line raises nothing";
  EXPECT_EQ(Pieces("\nab"), (V{"", "ab"})) << "a chunk that starts with LF raises an empty text first";
  EXPECT_EQ(Pieces("\r\n"), (V{""}));
  EXPECT_EQ(Pieces("abc"), (V{"abc"})) << "a line cut by the chunk's end";
  EXPECT_EQ(Pieces("a\rb\nc"), (V{"a", "b", "c"}));
  EXPECT_EQ(Pieces(""), V{});
  EXPECT_EQ(Pieces(std::string_view("a\0b\n", 4)), (V{std::string("a\0b", 3)})) << "NUL bytes are data";
}

}  // namespace
}  // namespace zavli
