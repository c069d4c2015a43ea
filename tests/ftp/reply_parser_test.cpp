// The reply-line splitter and the readers of a reply's parts, fed one byte
// at a time as a slow server would send them.
#include "ftp/reply_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/command_line.h"

namespace zavli {
namespace {

// Feeds the stream in pieces of the given size into a 4096-byte buffer, as
// the reader does, and returns every line cut from it.
std::vector<std::string> Split(const std::string& stream, bool acceptLF, std::size_t piece, std::string* rest = nullptr) {
  // The one byte beyond kMaxReplyLine stays unfilled, because the room below is measured against
  // kMaxReplyLine and not against the array.
  char buffer[kMaxReplyLine + 1] = {};
  std::size_t len = 0;
  // Lives across the calls to CutReplyLine: once an overlong line has been cut, the rest of it may
  // arrive in later pieces and must still be thrown away.
  bool dropping = false;
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t room = kMaxReplyLine - len;
    const std::size_t n = std::min({piece, room, stream.size() - at});
    // With no room left nothing could be copied and the loop would not advance, so the parser must
    // free space even when a full buffer holds no line end. The break turns a breach into a failed
    // test instead of a hang.
    EXPECT_GT(n, 0u) << "the buffer must never stay full";
    if (n == 0) break;
    stream.copy(buffer + len, n, at);
    len += n;
    at += n;
    // One piece can complete several lines, so cutting goes on until the parser finds no more.
    // What remains in the buffer is then an unfinished line.
    std::string line;
    while (CutReplyLine(buffer, len, acceptLF, dropping, line) == ReplyCut::kLine) lines.push_back(line);
  }
  // Assigned by length, so a NUL in the tail does not shorten it.
  if (rest != nullptr) rest->assign(buffer, len);
  return lines;
}

struct SplitCase {
  const char* name;
  std::string stream;
  bool acceptLF;
  std::vector<std::string> lines;
  std::string rest;
};

// Test names, not bytes, in the failure reports.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class ReplySplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ReplySplitTest, SameLinesWhateverThePieceSize) {
  const SplitCase& c = GetParam();
  // Pieces of one byte put a break between every two bytes, CR and LF included, while 4096 lets
  // several lines arrive together. The small odd sizes shift the breaks around.
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
    std::string rest;
    EXPECT_EQ(Split(c.stream, c.acceptLF, piece, &rest), c.lines) << c.name << ", pieces of " << piece;
    EXPECT_EQ(rest, c.rest) << c.name << ", pieces of " << piece;
  }
}

// Longer than the 4096-byte buffer: the first 4096 bytes come out as a line, and the other 904 are
// dropped up to the line end.
const std::string kLong(5000, 'x');

// The cases with kMaxReplyLine - 1 letters fill the buffer exactly with the CR, leaving no room
// for the LF, yet the line must come out whole and without its CR. In the last case 4096 letters
// fill it before the CR arrives, and the late CR LF must not yield an extra empty line. The NUL
// case passes its lengths, 16 and 7, because a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReplySplitTest,
    ::testing::Values(
        SplitCase{"crlf", "220 a\r\n230 b\r\n", true, {"220 a", "230 b"}, ""},
        SplitCase{"lf only accepted", "220 a\n230 b\n", true, {"220 a", "230 b"}, ""},
        SplitCase{"lf only without option stays inside", "220 a\n230 b\r\n", false, {"220 a\n230 b"}, ""},
        SplitCase{"incomplete tail kept", "220 a\r\n230 b", true, {"220 a"}, "230 b"},
        SplitCase{"cr waits for its lf", "220 a\r", false, {}, "220 a\r"},
        SplitCase{"trailing cr and lf stripped", "220 a\r\r\n", true, {"220 a"}, ""},
        SplitCase{"empty line", "\r\n220 a\r\n", true, {"", "220 a"}, ""},
        SplitCase{"nul does not hide the end", std::string("220 a\0b\r\n230 c\r\n", 16), true,
                  {std::string("220 a\0b", 7), "230 c"}, ""},
        SplitCase{"long line cut, rest dropped", kLong + "\r\n220 ok\r\n", true,
                  {std::string(kMaxReplyLine, 'x'), "220 ok"}, ""},
        SplitCase{"long line cut without lf option", kLong + "\r\n220 ok\r\n", false,
                  {std::string(kMaxReplyLine, 'x'), "220 ok"}, ""},
        SplitCase{"cut right before crlf", std::string(kMaxReplyLine - 1, 'y') + "\r\n220 ok\r\n", false,
                  {std::string(kMaxReplyLine - 1, 'y'), "220 ok"}, ""},
        SplitCase{"cut between cr and lf", std::string(kMaxReplyLine - 1, 'z') + "\r\n220 ok\r\n", true,
                  {std::string(kMaxReplyLine - 1, 'z'), "220 ok"}, ""},
        SplitCase{"cut splits cr from lf", std::string(kMaxReplyLine - 1, 'w') + "w\r\n220 ok\r\n", false,
                  {std::string(kMaxReplyLine, 'w'), "220 ok"}, ""}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a test name, and the case names
      // contain spaces.
      std::string name = info.param.name;
      for (char& ch : name) {
        // The cast matters because isalnum is undefined for a negative char other than EOF.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(ReplyLineTest, FinalAndIntermediateLines) {
  // A hyphen right after the leading digits marks a line that others follow, so "220-first" is not
  // final but "220ready" is. The code is still read from either kind, and a number too big for
  // int32_t stops at 2147483647 rather than wrapping.
  struct Case {
    std::string line;
    bool final;
    int32_t code;
  } cases[] = {
      {"220 ready", true, 220}, {"220-first", false, 220}, {"220", true, 220},   {"220ready", true, 220},
      {"1234 odd", true, 1234}, {" 220 x", false, 0},      {"", false, 0},       {"abc", false, 0},
      {"2-", false, 2},         {"99999999999 big", true, 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFinalReplyLine(c.line), c.final) << c.line;
    EXPECT_EQ(LeadingReplyCode(c.line), c.code) << c.line;
  }
}

TEST(ReplyLineTest, OnlyThreeDigitCodesFrom100To599AreReplies) {
  // The number of digits counts as well as the value: "0220" is refused although it reads as 220.
  // The refusal quotes the digits as they were sent, and a run of thirteen is shown as its first
  // nine and dots.
  struct Case {
    std::string line;
    bool known;
    std::string text;  // of an unknown one
  } cases[] = {
      {"100 x", true, ""},          {"599", true, ""},
      {"220-first", true, ""},      {"000 x", false, "Invalid reply code 000"},
      {"099 x", false, "Invalid reply code 099"},   {"600 x", false, "Invalid reply code 600"},
      {"0220 x", false, "Invalid reply code 0220"}, {"65536 x", false, "Invalid reply code 65536"},
      {"22 x", false, "Invalid reply code 22"},     {"abc", false, "Invalid reply code "},
      {"1234567890123 x", false, "Invalid reply code 123456789..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasKnownReplyCode(c.line), c.known) << c.line;
    if (!c.known) {
      EXPECT_EQ(UnknownReplyCodeText(c.line), c.text) << c.line;
    }
  }
}

TEST(ReplyLineTest, ExtentNamesTheBoundItPassed) {
  // Both bounds are inclusive: a reply of exactly the largest size gives an empty text, and one
  // line or one byte more names the bound that was passed.
  EXPECT_EQ((ReplyExtent{kMaxReplyLines, kMaxReplyBytes}.Excess()), "");
  EXPECT_EQ((ReplyExtent{kMaxReplyLines + 1, 0}.Excess()), "Reply too long (more than 10000 lines)");
  EXPECT_EQ((ReplyExtent{1, kMaxReplyBytes + 1}.Excess()), "Reply too long (more than 1048576 bytes)");
}

TEST(ReplyTextTest, SkipBlanksAndNumbers) {
  // The result is the index of the first character that is not blank, or the length of the text
  // when there is none.
  EXPECT_EQ(SkipBlanks(" \t\r\nx"), 4u);
  EXPECT_EQ(SkipBlanks(""), 0u);
  EXPECT_EQ(SkipBlanks("   "), 3u);

  struct Case {
    std::string text;
    int64_t value;
    std::size_t end;
  } cases[] = {
      {"213 4096", 213, 3}, {"  +17x", 17, 5}, {"-42", -42, 3}, {"abc", 0, 0}, {"", 0, 0}, {" - ", 0, 2},
  };
  for (const Case& c : cases) {
    // Starts at 99 to show that the value is overwritten with 0 when no digits are found. The end
    // returned is where reading stopped: "  +17x" gives 5, after two blanks, the sign and two
    // digits, and " - " gives 2, after the sign.
    int64_t value = 99;
    EXPECT_EQ(ReplyCodeFromText(c.text, value), c.end) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // The size after the code, large files included.
  int64_t code = 0;
  int64_t size = 0;
  const std::string reply = "213 5368709120";
  // The inner call runs first, stores 213 in code and returns 3, which is where the outer call
  // starts reading. The size here does not fit in 32 bits.
  ReplyCodeFromText(reply, size, ReplyCodeFromText(reply, code));
  EXPECT_EQ(size, 5368709120);
  // Starting at the very end of the text is allowed and resets size to 0, so the size of an
  // earlier reply does not linger.
  ReplyCodeFromText("213", size, 3);
  EXPECT_EQ(size, 0);
}

TEST(ReplyTextTest, QuotedNames) {
  // Inside the quotes a doubled quote stands for one, so the three quotes after "ird" are one
  // quote of the name and then the closing one. A missing closing quote yields the rest of the
  // text.
  struct Case {
    std::string text;
    std::string name;
  } cases[] = {
      {" \"/home/a\" is current", "/home/a"},
      {" \"/we\"\"ird\"\"\" x", "/we\"ird\""},
      {" no quote", ""},
      {" \"unterminated", "unterminated"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The old value must go even when the text has no quoted name.
    std::string name = "old";
    QuotedNameFromText(c.text, name);
    EXPECT_EQ(name, c.name) << c.text;
  }
}

TEST(CommandLineTest, RefusesLineBreaksAndNul) {
  // An empty result means the line may be sent; otherwise the result is the reason for refusing
  // it.
  EXPECT_EQ(UnsafeCommandText("RETR a b.txt"), "");
  EXPECT_NE(UnsafeCommandText("RETR a\r\nDELE b").find("(CR)"), std::string::npos);
  EXPECT_NE(UnsafeCommandText("RETR a\nDELE b").find("(LF)"), std::string::npos);
  EXPECT_NE(UnsafeCommandText(std::string("USER a\0b", 8)).find("NUL"), std::string::npos);
  // The refusal never quotes the line, which may carry a password.
  EXPECT_EQ(UnsafeCommandText("PASS hunter2\r\n").find("hunter2"), std::string::npos);
}

TEST(CommandLineTest, MasksThePasswordInDisplays) {
  // Eight stars stand for a password of seven letters, so the display does not give away its
  // length. The word is matched in any case, after leading blanks, and only as a whole: "PASSWORD
  // x" passes unchanged.
  EXPECT_EQ(CommandForDisplay("PASS hunter2"), "PASS ********");
  EXPECT_EQ(CommandForDisplay("pass hunter2"), "pass ********");
  EXPECT_EQ(CommandForDisplay("  PaSs hunter 2"), "PaSs ********");
  EXPECT_EQ(CommandForDisplay("PASS"), "PASS ********");
  EXPECT_EQ(CommandForDisplay("PASSWORD x"), "PASSWORD x");
  EXPECT_EQ(CommandForDisplay("USER pass"), "USER pass");
}

}  // namespace
}  // namespace zavli
