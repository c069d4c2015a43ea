/*
 * Runs .netrc texts through ParseNetrc and then asks FindNetrcEntry for the entry that fits a host
 * and a user, with no file or server involved. A single table holds the inputs and the expected
 * outcome, and one loop checks the rows one after the other. Each row is parsed afresh, so no row
 * depends on another. Two results are compared: the line at which parsing stopped, and the
 * password found or its absence.
 */
#include "app/netrc.h"

#include <gtest/gtest.h>

#include <string>

namespace zavli {
namespace {

struct Case {
  const char* what;
  const char* text;
  const char* host;
  const char* user;
  // An empty string is not the same as nullptr here: it demands an entry whose password is present
  // but empty, as the row with password "" does.
  const char* password;  // nullptr: no entry applies, or it has no password
  // Counted from 1, and 0 when the whole text parses. It names the line where the unclosed quote
  // opens, not where the text ends: in "machine h\npassword \"s3cret\nmachine other password x\n"
  // that is 2, though a third line follows.
  int badLine = 0;
};

TEST(Netrc, FindsThePasswordAsFtpAndCurlDo) {
  const Case cases[] = {
      {"one line", "machine ftp.example.org login alice password s3cret\n", "ftp.example.org", "alice", "s3cret"},
      {"tokens over lines and tabs", "machine\tftp.example.org\n\tlogin alice\n\tpassword   s3cret", "ftp.example.org",
       "alice", "s3cret"},
      {"CR LF line ends", "machine h\r\nlogin alice\r\npassword s3cret\r\n", "h", "alice", "s3cret"},
      {"another host", "machine other login alice password s3cret\n", "h", "alice", nullptr},
      {"host names ignore case", "machine FTP.Example.ORG login alice password s3cret\n", "ftp.example.org", "alice",
       "s3cret"},
      {"logins do not", "machine h login Alice password s3cret\n", "h", "alice", nullptr},
      {"the first fitting machine wins", "machine h login alice password first\nmachine h login alice password second\n",
       "h", "alice", "first"},
      {"a machine for another login is passed over",
       "machine h login bob password bobs\nmachine h login alice password alices\n", "h", "alice", "alices"},
      {"a machine without a login fits every user", "machine h password any\n", "h", "alice", "any"},
      {"the default when no machine fits", "machine other password x\ndefault login alice password fallback\n", "h",
       "alice", "fallback"},
      {"a fitting machine wins over a default before it", "default password fallback\nmachine h password own\n", "h",
       "alice", "own"},
      {"a default for another login", "default login bob password bobs\n", "h", "alice", nullptr},
      {"an entry without a password", "machine h login alice\n", "h", "alice", nullptr},
      {"a password at the very end without its value", "machine h login alice password", "h", "alice", nullptr},
      {"account is read past", "machine h login alice account acct password s3cret\n", "h", "alice", "s3cret"},
      {"passwd stands for password", "machine h passwd s3cret\n", "h", "alice", "s3cret"},
      {"keywords ignore case", "MACHINE h Login alice PASSWORD s3cret\n", "h", "alice", "s3cret"},
      {"an unknown keyword is ignored", "machine h port 2121 login alice password s3cret\n", "h", "alice", "s3cret"},
      {"values before any machine are ignored", "login alice password stray\nmachine h\n", "h", "alice", nullptr},
      {"macro text is skipped to the empty line",
       "machine h login alice password real\nmacdef init\nmachine h password evil\ncd /pub\n\nmachine other\n", "h",
       "alice", "real"},
      {"a macro before the machine", "macdef init\ndefault password evil\n\nmachine h password real\n", "h", "alice",
       "real"},
      {"a macro ends at an empty CR LF line", "macdef init\r\nmachine h password evil\r\n\r\nmachine h password real\r\n",
       "h", "alice", "real"},
      {"a line of blanks does not end a macro", "macdef init\n  \nmachine h password evil\n", "h", "alice", nullptr},
      {"a quoted password with blanks and escapes", "machine h password \"pa ss\\\"wo\\\\rd\\t!\"\n", "h", "alice",
       "pa ss\"wo\\rd\t!"},
      {"an escaped letter stands for itself", "machine h password \"\\a\\b\"\n", "h", "alice", "ab"},
      {"a quoted empty password", "machine h login alice password \"\"\n", "h", "alice", ""},
      {"a quoted machine name", "machine \"h\" password s3cret\n", "h", "alice", "s3cret"},
      {"a comment where a keyword belongs", "# machine h password evil\nmachine h password real # the real one\n", "h",
       "alice", "real"},
      {"# in the place of a value is the value", "machine h password #s3cret\n", "h", "alice", "#s3cret"},
      {"an empty file", "", "h", "alice", nullptr},
      {"an unclosed quote stops the reading", "machine h\npassword \"s3cret\nmachine other password x\n", "h", "alice",
       nullptr, 2},
      {"entries before the bad line stay", "machine h password good\nmachine x password \"bad\n", "h", "alice", "good",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TNetrc netrc = ParseNetrc(c.text);
    // Checked in every row, so a row that leaves badLine out also demands that its text parses to
    // the end.
    EXPECT_EQ(netrc.BadLine, c.badLine);
    const TNetrcEntry* entry = FindNetrcEntry(netrc, c.host, c.user);
    if (c.password == nullptr) {
      // No entry and an entry without a password both pass. The message dereferences entry only
      // when the check fails, and then both the entry and its password exist.
      EXPECT_TRUE(entry == nullptr || !entry->Password) << *entry->Password;
    } else {
      // A failed ASSERT leaves the whole test, so later rows are not run; it guards the
      // dereferences below.
      ASSERT_NE(entry, nullptr);
      ASSERT_TRUE(entry->Password.has_value());
      EXPECT_EQ(*entry->Password, c.password);
    }
  }
}

}  // namespace
}  // namespace zavli
