#include "app/failure_summary.h"

#include <gtest/gtest.h>

namespace zavli {
namespace {

TEST(FailureSummary, NamesTheTargetWithOneSlashWhereThePartsMeet) {
  const struct {
    const char* host;
    const char* dir;
    const char* file;
    const char* target;
  } cases[] = {
      {"ftp.example.org", "/pub", "report.pdf", "ftp.example.org/pub/report.pdf"},
      {"ftp.example.org:2121", "/pub/", "/report.pdf", "ftp.example.org:2121/pub/report.pdf"},
      {"h", "/", "f", "h/f"},
      {"h", "//", "//f", "h/f"},
      {"h", "pub", "f", "h/pub/f"},
      {"h", "/a//b/", "f", "h/a//b/f"},
      {"h", "/pub", "sub/f", "h/pub/sub/f"},
      {"h", " ", "f", "h/ /f"},
      {"::1", "/pub", "f", "::1/pub/f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TransferTarget(c.host, c.dir, c.file), c.target) << c.host << " " << c.dir << " " << c.file;
  }
}

TEST(FailureSummary, IsOneLineWhateverTheServerSaid) {
  EXPECT_EQ(FailureSummaryLine("get", "h:21/pub/f", 550, "550 f: No such file or directory."),
            "zavli_ftp: get h:21/pub/f failed: 550 f: No such file or directory.");
  EXPECT_EQ(FailureSummaryLine("put", "h/f", 10061, "500 Connection refused (Winsock error #10061)"),
            "zavli_ftp: put h/f failed: 10061 Connection refused (Winsock error #10061)");
  EXPECT_EQ(FailureSummaryLine("get", "h/f", 426, ""), "zavli_ftp: get h/f failed: 426");
  // A reply that would end the line, rewrite it or colour the terminal, and
  // a parameter with a control byte, are shown as text.
  EXPECT_EQ(FailureSummaryLine("get", "h/d\x1b[2J/f", 530, "530 no\r\nzavli_ftp: fake\x1b[31m \\x"),
            "zavli_ftp: get h/d\\x1b[2J/f failed: 530 no\\x0d\\x0azavli_ftp: fake\\x1b[31m \\\\x");
}

}  // namespace
}  // namespace zavli
