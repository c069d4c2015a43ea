/*
 * Pins down the small runtime helpers with tables of input and exact output: number parsing and
 * formatting, path and date text, the program's parameters, and the escaping of control bytes.
 * Most tests loop over a local table and print the failing entry. The command line tests build a
 * writable argv in their fixture, since hiding a parameter overwrites it in place.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/rtl/command_line.h"
#include "platform/rtl/escape_controls.h"
#include "platform/rtl/sysutils.h"
#include "platform/vcl/exceptions.h"

namespace zavli {
namespace {

struct Accepted {
  const char* text;
  int32_t value;
};

TEST(StrToInt, AcceptsTheLibraryForms) {
  // Leading blanks are skipped, a sign goes with decimal digits, and $, x or 0x in either case
  // starts a hex number. Leading zeros do not count towards overflow, and both ends of the 32-bit
  // range are accepted.
  const Accepted cases[] = {
      {"0", 0},           {"1", 1},          {" 1", 1},       {"   42", 42},      {"-1", -1},
      {"+7", 7},          {"007", 7},        {"$1", 1},       {"x1", 1},        {"X1", 1},
      {"0x1", 1},         {"0X1f", 31},      {"$7FFFFFFF", 2147483647},         {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},            {" $ff", 255},   {"00000000000000000000001", 1},
  };
  for (const Accepted& c : cases) {
    EXPECT_EQ(StrToInt(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(StrToInt, RefusesEverythingElseWithTheLibraryMessage) {
  // Near misses of the accepted forms: blanks at the end, a tab in front, a prefix or sign without
  // digits, a sign before hex, and values one past either limit. $80000000 is refused too, not
  // wrapped to a negative number.
  const char* refused[] = {
      "",     " ",     "1 ",          "abc",         "1.0",        "1,0",         "- 1",  "--1",
      "+",    "-",     "$",           "x",           "0x",         "$g",          "0x1 ", "\t1",
      "1e3",  "2147483648",           "-2147483649", "$80000000",  "99999999999999999999",
      "-$1",  "+0x1",  "1x",
  };
  for (const char* text : refused) {
    try {
      StrToInt(text);
      // Reached only if nothing was thrown. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << "accepted \"" << text << '"';
    } catch (const EConvertError& e) {
      // The message quotes the text exactly as passed, blanks included.
      EXPECT_EQ(e.Message, std::string("'") + text + "' is not a valid integer value");
      EXPECT_STREQ(e.ClassName(), "EConvertError");
    }
  }
}

TEST(SysUtils, IntToStrAndExtractFilePath) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-12), "-12");
  EXPECT_EQ(IntToStr(65535), "65535");
  // Everything up to and including the last slash is kept; without a slash the result is empty.
  EXPECT_EQ(ExtractFilePath("/usr/local/bin/zavli_ftp"), "/usr/local/bin/");
  EXPECT_EQ(ExtractFilePath("/zavli_ftp"), "/");
  EXPECT_EQ(ExtractFilePath("zavli_ftp"), "");
  EXPECT_EQ(ExtractFilePath("dir/"), "dir/");
}

// Builds the time in the local zone, so the expected date strings hold wherever the test runs. The
// tm fields count years from 1900 and months from 0: January 2003 is 103 and 0.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value makes mktime work out whether summer time applies; 0 would shift summer dates
  // by an hour where it does.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

TEST(SysUtils, FormatDateTimePadsEveryField) {
  // Minutes are nn because mm is the month.
  EXPECT_EQ(FormatDateTime("dd-mm-yyyy hh:nn:ss", LocalTime(2003, 1, 5, 14, 7, 9)), "05-01-2003 14:07:09");
  EXPECT_EQ(FormatDateTime("dd-mm-yyyy hh:nn:ss", LocalTime(1999, 12, 31, 0, 0, 0)), "31-12-1999 00:00:00");
  // A single letter prints without padding, and yy keeps two digits: 2002 gives 02.
  EXPECT_EQ(FormatDateTime("d/m/yy h-n-s", LocalTime(2002, 9, 12, 3, 4, 5)), "12/9/02 3-4-5");
}

class CommandLineTest : public ::testing::Test {
 protected:
  // Writable copies, as the kernel hands them to main.
  char** Argv(std::vector<std::string> args) {
    storage_ = std::move(args);
    pointers_.clear();
    // The pointers lead into storage_, so it must be filled first and not changed while argv is in
    // use; a second call of Argv invalidates the earlier result.
    for (std::string& arg : storage_) pointers_.push_back(arg.data());
    // argv ends with a null pointer that the argument count leaves out.
    pointers_.push_back(nullptr);
    return pointers_.data();
  }
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

TEST_F(CommandLineTest, SkipsEmptyArgumentsAndKeepsBlanks) {
  char** argv = Argv({"prog", "a b", "", " ", "  ", "", "last"});
  // Of the six arguments after the program name two are empty, so argv[1], [3], [4] and [6] become
  // parameters 1 to 4.
  SetCommandLine(7, argv);
  ASSERT_EQ(ParamCount(), 4);
  EXPECT_EQ(ParamStr(1), "a b");
  EXPECT_EQ(ParamStr(2), " ");
  EXPECT_EQ(ParamStr(3), "  ");
  EXPECT_EQ(ParamStr(4), "last");
  EXPECT_EQ(ParamStr(5), "");
  EXPECT_EQ(ParamStr(-1), "");
  // The real path of this test program, whatever argv[0] said.
  EXPECT_EQ(ParamStr(0).front(), '/');
  EXPECT_NE(ParamStr(0).find("test"), std::string::npos);
}

TEST_F(CommandLineTest, HidesAParameterInArgvButKeepsItsValue) {
  char** argv = Argv({"prog", "host", "", "secret", "next"});
  SetCommandLine(5, argv);
  // Parameter 2 is argv[3], because the empty argv[2] has no number; hiding has to map back to the
  // original position.
  HideParamInProcessList(2);
  // Overwritten in place with as many x as the value had letters, while ParamStr below still
  // returns the real value.
  EXPECT_STREQ(argv[3], "xxxxxx");
  EXPECT_STREQ(argv[1], "host");
  EXPECT_STREQ(argv[4], "next");
  EXPECT_EQ(ParamStr(2), "secret");
  HideParamInProcessList(9);  // out of range: nothing happens
}

TEST(EscapeControls, ShowsEveryControlAndNothingElse) {
  struct Case {
    // A std::string, so that a text can hold a zero byte when built with its length. Literals such
    // as "\x9b" "2J" are split because a hex escape would otherwise swallow the 2.
    std::string text;
    std::string shown;
  } cases[] = {
      {"226 Transfer complete", "226 Transfer complete"},
      {"", ""},
      {"a\tb", "a\tb"},
      {"226 done\rRequest 6 Done.", "226 done\\x0dRequest 6 Done."},
      {"one\ntwo\r\n", "one\\x0atwo\\x0d\\x0a"},
      {"\x1b[2J\x1b[31mred\a\b", "\\x1b[2J\\x1b[31mred\\x07\\x08"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1f\x7f ~", "\\x1f\\x7f ~"},
      // A backslash is doubled, so a text that spells an escape stays text.
      {"C:\\dir \\x1b", "C:\\\\dir \\\\x1b"},
      // UTF-8 stays, continuation bytes 0x80-0x9F included (U+00E9, U+0100,
      // U+20AC, U+1F600).
      {"caf\xc3\xa9 \xc4\x80 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xc4\x80 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // C1 controls as characters (U+0085, U+009B CSI) and as lone bytes.
      {"\xc2\x85\xc2\x9b" "2J", "\\xc2\\x85\\xc2\\x9b" "2J"},
      {"\x9b" "2J \x80", "\\x9b" "2J \\x80"},
      // Latin-1 letters and broken UTF-8 stay, only their C1 range goes.
      {"caf\xe9 \xc3", "caf\xe9 \xc3"},
      {"\xe2\x82", "\xe2\\x82"},
      {"\xc0\x9b \xed\xa0\x80", "\xc0\\x9b \xed\xa0\\x80"},
  };
  for (const Case& c : cases) {
    // In a broken sequence the bytes are judged one by one: E2 82 lacks its third byte, so E2
    // stays, but 82 lies in 80 to 9F and is escaped.
    EXPECT_EQ(EscapeControls(c.text), c.shown) << c.shown;
  }
}

// For JSON: every byte that starts no well-formed UTF-8 character is
// escaped too, so the result is always UTF-8.
TEST(EscapeControls, ToUtf8EscapesEveryStrayByteAsWell) {
  struct Case {
    std::string text;
    std::string shown;
    // Describes the input, not whether it needs escaping: C2 85 is well-formed and still escaped,
    // as a control character.
    bool utf8;  // the text as it came
  } cases[] = {
      {"226 Transfer complete", "226 Transfer complete", true},
      {"", "", true},
      {"a\tb\r\n\\", "a\tb\\x0d\\x0a\\\\", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"\xc2\x85", "\\xc2\\x85", true},
      {"caf\xe9 \xff\xfe", "caf\\xe9 \\xff\\xfe", false},
      {"\xe2\x82", "\\xe2\\x82", false},
      {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80", false},
      {"\x9b" "2J", "\\x9b" "2J", false},
  };
  for (const Case& c : cases) {
    // Unlike EscapeControls, this also escapes stray bytes above 9F: a lone E9 becomes \xe9.
    // Overlong forms, surrogates and values past U+10FFFF are escaped byte by byte.
    EXPECT_EQ(EscapeControlsToUtf8(c.text), c.shown) << c.shown;
    EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.shown;
    EXPECT_TRUE(IsUtf8(EscapeControlsToUtf8(c.text))) << c.shown;
  }
}

}  // namespace
}  // namespace zavli
