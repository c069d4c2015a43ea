/*
 * Pins how a transfer size is read out of an FTP server's reply text, and how that size is then
 * judged against the bytes received. AnnouncedTransferSize is fed complete, malformed and
 * truncated replies, some with the requested file name, since a name may itself look like a size.
 * IsAnnouncedSize is given the announced size, the bytes received and the restart offset.
 */
#include "ftp/announced_size.h"

#include <gtest/gtest.h>

#include <string>

namespace zavli {
namespace {

// A size of -1 means that none was found, which keeps it apart from the 0 announced for an empty
// file.
struct SizeCase {
  const char* reply;
  int64_t size;
  const char* file = "";  // the name the RETR asked for
};

TEST(AnnouncedSize, ReadsTheUsualFormAndNothingElse) {
  const SizeCase cases[] = {
      {"150 Opening BINARY mode data connection for f.bin (1000000 bytes).", 1000000},
      {"125 Data connection already open; transfer starting (0 bytes)", 0},
      {"150 Opening BINARY mode data connection for f.bin (12 Bytes)", 12},
      {"150 (4294967296 BYTES)", 4294967296},
      {"150 (9223372036854775807 bytes)", INT64_MAX},
      // A file name that holds the pattern comes before the real size.
      {"150 Opening BINARY mode data connection for a (5 bytes) b (70 bytes).", 70},
      {"150 Opening data connection for odd(3 bytes) name", 3},
      // A group inside the echoed name is the name's, not a size.
      {"150 Opening BINARY mode data connection for a (5 bytes).bin.", -1, "a (5 bytes).bin"},
      {"150 Opening BINARY mode data connection for a (5 bytes).bin (1461 bytes).", 1461, "a (5 bytes).bin"},
      {"150 Opening BINARY mode data connection for a (5 bytes).bin.", -1, "pub/a (5 bytes).bin"},
      {"150 Opening BINARY mode data connection for x (5 bytes)/f.bin.", -1, "x (5 bytes)/f.bin"},
      {"150 Opening BINARY mode data connection for f.bin (5 bytes).", 5, "g (5 bytes).bin"},
      {"150 Opening data connection for 12 bytes) (12 bytes)", 12, "12 bytes)"},
      // Not the form: no size.
      {"150 File status okay. About to open data connection.", -1},
      {"150 Here comes the directory listing.", -1},
      {"150 (bytes)", -1},
      {"150 ( 12 bytes)", -1},
      {"150 (12  bytes)", -1},
      {"150 (12bytes)", -1},
      {"150 (12 bytes", -1},
      {"150 (12 byte)", -1},
      {"150 (-12 bytes)", -1},
      {"150 (1.5 bytes)", -1},
      {"150 (9223372036854775808 bytes)", -1},
      {"150 (12 kbytes)", -1},
      {"(", -1},
      {"", -1},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(AnnouncedTransferSize(c.reply, c.file), c.size);
  }
}

TEST(AnnouncedSize, EveryPrefixOfAReplyIsReadWithoutFault) {
  const std::string reply = "150 Opening BINARY mode data connection for f (1234 bytes).";
  for (std::size_t n = 0; n <= reply.size(); ++n) {
    const int64_t size = AnnouncedTransferSize(reply.substr(0, n));
    // A prefix of n characters holds the bracket only when n is greater than its index. The size
    // must therefore appear exactly when the bracket does: "(12" gives -1 rather than 12, and the
    // final full stop changes nothing.
    EXPECT_EQ(size, n > reply.find(')') ? 1234 : -1) << n;
  }
}

TEST(AnnouncedSize, AResumedTransferCountsFromItsOffset) {
  EXPECT_TRUE(IsAnnouncedSize(1000, 1000, 0));
  EXPECT_FALSE(IsAnnouncedSize(1000, 999, 0));
  EXPECT_FALSE(IsAnnouncedSize(1000, 1001, 0));
  // The whole file announced (vsftpd), or what is left of it.
  EXPECT_TRUE(IsAnnouncedSize(1000, 700, 300));
  // At offset 300, 700 received bytes match an announced 1000 (700 + 300) as well as an announced
  // 700.
  EXPECT_TRUE(IsAnnouncedSize(700, 700, 300));
  EXPECT_FALSE(IsAnnouncedSize(1000, 600, 300));
  // 500 is not 700, and 500 + 300 = 800 is not 700 either, so both readings fail.
  EXPECT_FALSE(IsAnnouncedSize(700, 500, 300));
}

}  // namespace
}  // namespace zavli
