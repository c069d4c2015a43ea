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
      // Without a parenthesis the whole text is read.
      {"227 =1,2,3,4,0,21)", "227 =1.2.3.4", 21},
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
