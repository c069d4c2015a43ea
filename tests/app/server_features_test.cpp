// What a FEAT reply offers: the replies of real servers, and the forms some
// servers bend.
#include "app/server_features.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavli {
namespace {

// proftpd 1.3.8 with mod_digest, after the log-in.
const std::vector<std::string> kProftpd = {
    "211-Features:",
    " CLNT",
    " EPRT",
    " EPSV",
    " HASH CRC32;MD5;SHA-1*;SHA-256;SHA-512;",
    " LANG C.UTF-8*",
    " MDTM",
    " MFF modify;UNIX.group;UNIX.mode;",
    " MFMT",
    " MLST modify*;perm*;size*;type*;unique*;",
    " RANG STREAM",
    " REST STREAM",
    " SIZE",
    " TVFS",
    " UTF8",
    " XCRC",
    " XMD5",
    " XSHA",
    " XSHA1",
    " XSHA256",
    " XSHA512",
    "211 End",
};

// vsftpd 3.0.
const std::vector<std::string> kVsftpd = {
    "211-Features:", " EPRT", " EPSV", " MDTM", " PASV", " REST STREAM", " SIZE", " TVFS", "211 End",
};

// The expected values are read off the two recorded replies above, so a change to either list has
// to be matched here.
TEST(ServerFeatures, TheRepliesOfRealServers) {
  const TServerFeatures proftpd = ParseFeatures(kProftpd);
  EXPECT_TRUE(proftpd.Answered);
  EXPECT_TRUE(proftpd.Size && proftpd.Mdtm && proftpd.Mfmt && proftpd.RestStream);
  // Vector equality checks order too: CRC32 first and SHA-512 last, as the HASH line lists them.
  // The star on SHA-1 and the closing semicolon must add no entry.
  EXPECT_EQ(proftpd.HashAlgorithms, (std::vector<TFtpDigestAlgorithm>{ftpDigestCrc32, ftpDigestMd5, ftpDigestSha1,
                                                                      ftpDigestSha256, ftpDigestSha512}));
  // The star in "SHA-1*" marks the algorithm in use, which need not be the strongest one offered.
  EXPECT_EQ(proftpd.HashSelected, ftpDigestSha1);
  EXPECT_EQ(proftpd.StrongestHash(), ftpDigestSha512);
  EXPECT_EQ(proftpd.StrongestXDigest(), ftpDigestSha512);
  // The loop relies on the enumerators running upwards from SHA-512 to CRC32 and on XDigest being
  // indexed by them. With the order reversed it would run zero times and check nothing.
  for (int a = ftpDigestSha512; a <= ftpDigestCrc32; ++a) EXPECT_TRUE(proftpd.XDigest[a]) << a;
  // The reply has "MLST", so the lookup ignores case; MLSD is not inferred from it.
  EXPECT_TRUE(proftpd.Offers("mlst"));
  EXPECT_FALSE(proftpd.Offers("MLSD"));
  // The opening and closing 211 lines are not features: 22 reply lines leave 20. This is an ASSERT
  // because the next checks index Lines.
  ASSERT_EQ(proftpd.Lines.size(), kProftpd.size() - 2);
  EXPECT_EQ(proftpd.Lines[3].Name, "HASH");
  // Parameters stay as sent, star and last semicolon included; the split result is in
  // HashAlgorithms.
  EXPECT_EQ(proftpd.Lines[3].Parameters, "CRC32;MD5;SHA-1*;SHA-256;SHA-512;");

  const TServerFeatures vsftpd = ParseFeatures(kVsftpd);
  EXPECT_TRUE(vsftpd.Answered);
  EXPECT_TRUE(vsftpd.Size && vsftpd.Mdtm && vsftpd.RestStream);
  EXPECT_FALSE(vsftpd.Mfmt);
  EXPECT_TRUE(vsftpd.HashAlgorithms.empty());
  EXPECT_EQ(vsftpd.StrongestHash(), ftpDigestNone);
  EXPECT_EQ(vsftpd.StrongestXDigest(), ftpDigestNone);
}

TEST(ServerFeatures, FormsOfTheList) {
  const struct {
    const char* what;
    std::vector<std::string> reply;
    // Depends on the 211 code, not on features being found: "211 No features." counts, while a
    // list under 214 does not, and its SIZE line is then ignored.
    bool answered;
    bool size;
    TFtpDigestAlgorithm hash;      // the strongest offered
    // Stays ftpDigestNone when no known algorithm carries the star: "SHA-3*;MD5" offers MD5 but
    // selects nothing.
    TFtpDigestAlgorithm selected;  // the one in use
    // A bare XSHA does not count as SHA-1 here, so the row with only " XSHA" expects
    // ftpDigestNone.
    TFtpDigestAlgorithm x;         // the strongest X command
  } cases[] = {
      {"refused", {"500 'FEAT': command not understood"}, false, false, ftpDigestNone, ftpDigestNone, ftpDigestNone},
      {"not implemented", {"502 Command not implemented."}, false, false, ftpDigestNone, ftpDigestNone, ftpDigestNone},
      {"no reply at all", {}, false, false, ftpDigestNone, ftpDigestNone, ftpDigestNone},
      {"a list under another code",
       {"214-Features:", " SIZE", "214 End"},
       false,
       false,
       ftpDigestNone,
       ftpDigestNone,
       ftpDigestNone},
      {"one line, nothing offered", {"211 No features."}, true, false, ftpDigestNone, ftpDigestNone, ftpDigestNone},
      {"the code on every line, names in lower case",
       {"211-Extensions supported:", "211-size", "211-hash sha-256*;md5", "211-xmd5", "211 END"},
       true,
       true,
       ftpDigestSha256,
       ftpDigestSha256,
       ftpDigestMd5},
      {"no indentation, tabs, blanks at the ends",
       {"211-Features", "SIZE  ", "\tHASH  SHA-512 ; SHA-1 * ", "XCRC", "211 End"},
       true,
       true,
       ftpDigestSha512,
       ftpDigestSha1,
       ftpDigestCrc32},
      {"algorithms we do not know are passed over, none marked",
       {"211-Features:", " HASH BLAKE2b;SHA-384;CRC32", " XSHA", "211 End"},
       true,
       false,
       ftpDigestCrc32,
       ftpDigestNone,
       ftpDigestNone},
      {"the marked one unknown",
       {"211-Features:", " HASH SHA-3*;MD5", "211 End"},
       true,
       false,
       ftpDigestMd5,
       ftpDigestNone,
       ftpDigestNone},
      {"a feature that only starts like one",
       {"211-Features:", " SIZES", " HASHES SHA-1", " XSHA1X", "211 End"},
       true,
       false,
       ftpDigestNone,
       ftpDigestNone,
       ftpDigestNone},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since every row fails at the same lines.
    SCOPED_TRACE(c.what);
    const TServerFeatures features = ParseFeatures(c.reply);
    EXPECT_EQ(features.Answered, c.answered);
    EXPECT_EQ(features.Size, c.size);
    EXPECT_EQ(features.StrongestHash(), c.hash);
    EXPECT_EQ(features.HashSelected, c.selected);
    EXPECT_EQ(features.StrongestXDigest(), c.x);
  }
}

// REST alone is not enough: its parameter must be STREAM, in any case.
TEST(ServerFeatures, RestStreamIsTheStreamModeOnly) {
  EXPECT_TRUE(ParseFeatures({"211-Features:", " rest stream", "211 End"}).RestStream);
  EXPECT_FALSE(ParseFeatures({"211-Features:", " REST", "211 End"}).RestStream);
  EXPECT_FALSE(ParseFeatures({"211-Features:", " REST BLOCK", "211 End"}).RestStream);
}

TEST(ServerFeatures, TheDigestCommands) {
  EXPECT_STREQ(XDigestCommand(ftpDigestSha512), "XSHA512");
  EXPECT_STREQ(XDigestCommand(ftpDigestSha256), "XSHA256");
  EXPECT_STREQ(XDigestCommand(ftpDigestSha1), "XSHA1");
  EXPECT_STREQ(XDigestCommand(ftpDigestMd5), "XMD5");
  EXPECT_STREQ(XDigestCommand(ftpDigestCrc32), "XCRC");
  // EXPECT_STREQ tells a null pointer from "", so no digest has to give an empty string.
  EXPECT_STREQ(XDigestCommand(ftpDigestNone), "");
}

}  // namespace
}  // namespace zavli
