// How a transfer is checked: the plan by what a server offers, the digest in
// the replies of real servers and in the forms others use, and the hidden
// name of an atomic upload.
#include "app/verification.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "app/remote_temporary_name.h"

namespace zavli {
namespace {

// Wraps the given lines in the frame of a FEAT reply and sends them through ParseFeatures, so the
// plan is tested on parsed features and not on a struct filled in by hand. {"XMD5"} becomes
// "211-Features:", " XMD5", "211 End"; the blank in front is how FEAT marks a feature line.
TServerFeatures Offering(const std::vector<std::string>& Lines) {
  std::vector<std::string> reply = {"211-Features:"};
  for (const std::string& line : Lines) reply.push_back(" " + line);
  reply.push_back("211 End");
  return ParseFeatures(reply);
}

TEST(Verification, ThePlanTakesTheStrongestDigestOffered) {
  using enum TVerifyMethod;
  // Strength decides first, the kind of command second: "HASH CRC32;MD5" beside XSHA1 gives XSHA1,
  // but SHA-256 offered both ways goes to HASH. The star on SHA-1 in a HASH list does not sway the
  // choice, and a bare XSHA counts as no digest. With nothing usable, kDigest ends in kNone while
  // kAuto falls back to kSize, even where the server lists only MDTM.
  const struct {
    const char* what;
    TVerifyMode mode;
    std::vector<std::string> features;
    TVerifyMethod method;
    TFtpDigestAlgorithm algorithm;
  } cases[] = {
      {"off", TVerifyMode::kOff, {"HASH SHA-512", "SIZE"}, kNone, ftpDigestNone},
      {"size, whatever is offered", TVerifyMode::kSize, {"HASH SHA-512"}, kSize, ftpDigestNone},
      {"HASH's strongest", TVerifyMode::kDigest, {"HASH CRC32;MD5;SHA-1*;SHA-256;SHA-512;"}, kHash, ftpDigestSha512},
      {"HASH before the X commands", TVerifyMode::kDigest, {"HASH SHA-256", "XSHA256", "XMD5"}, kHash, ftpDigestSha256},
      {"a stronger X command", TVerifyMode::kDigest, {"HASH CRC32;MD5", "XSHA1"}, kXDigest, ftpDigestSha1},
      {"X commands only", TVerifyMode::kDigest, {"XMD5", "XCRC"}, kXDigest, ftpDigestMd5},
      {"CRC32 at least", TVerifyMode::kAuto, {"XCRC", "SIZE"}, kXDigest, ftpDigestCrc32},
      {"digest, none offered", TVerifyMode::kDigest, {"SIZE", "MDTM", "XSHA"}, kNone, ftpDigestNone},
      {"auto, none offered", TVerifyMode::kAuto, {"MDTM"}, kSize, ftpDigestNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TVerifyPlan plan = PlanVerification(c.mode, Offering(c.features));
    EXPECT_EQ(plan.Method, c.method);
    EXPECT_EQ(plan.Algorithm, c.algorithm);
  }
  // A server that refused FEAT offers nothing.
  EXPECT_EQ(PlanVerification(TVerifyMode::kDigest, TServerFeatures{}).Method, kNone);
  // The size fallback needs no SIZE line among the features.
  EXPECT_EQ(PlanVerification(TVerifyMode::kAuto, TServerFeatures{}).Method, kSize);
}

TEST(Verification, TheDigestInAReply) {
  using enum TVerifyMethod;
  // In lower case, because that is the form DigestInReply gives back even when the server answers
  // in upper case.
  const std::string sha1 = "22596363b3de40b06f981fb85d82312e8c0ed511";
  // An empty digest means the reply proves nothing. Only a CRC32 may be short: "83b2d" has five
  // digits and is padded to "00083b2d", while a SHA-1 of 39 digits or an MD5 of 33 is refused. In
  // "250 cafe af083b2d" the file name could itself pass for a short CRC, so the word of full
  // length has to win. A HASH reply must also name the algorithm of the plan.
  const struct {
    const char* what;
    TVerifyPlan plan;
    std::string reply;
    std::string digest;
  } cases[] = {
      // proftpd's mod_digest.
      {"HASH", {kHash, ftpDigestSha1}, "213 SHA-1 0-12 22596363b3de40b06f981fb85d82312e8c0ed511 hello.txt", sha1},
      {"HASH CRC32", {kHash, ftpDigestCrc32}, "213 CRC32 0-12 af083b2d hello.txt", "af083b2d"},
      {"XSHA1 in upper case", {kXDigest, ftpDigestSha1}, "250 22596363B3DE40B06F981FB85D82312E8C0ED511", sha1},
      {"XCRC", {kXDigest, ftpDigestCrc32}, "250 AF083B2D", "af083b2d"},
      // Other servers.
      {"XCRC without its leading zeros", {kXDigest, ftpDigestCrc32}, "250 83b2d", "00083b2d"},
      {"the name first",
       {kXDigest, ftpDigestMd5},
       "213 cafe.bin 6f5902ac237024bdd0c176cb93063dc4",
       "6f5902ac237024bdd0c176cb93063dc4"},
      {"a name like a short CRC first", {kXDigest, ftpDigestCrc32}, "250 cafe af083b2d", "af083b2d"},
      {"HASH with a name of blanks", {kHash, ftpDigestSha1}, "213 SHA-1 0-12 " + sha1 + " my file.txt", sha1},
      // Replies that give none.
      {"HASH of another algorithm", {kHash, ftpDigestSha512}, "213 SHA-1 0-12 " + sha1 + " hello.txt", ""},
      {"HASH refused", {kHash, ftpDigestSha1}, "550 hello.txt: No such file or directory", ""},
      {"a digest too short", {kXDigest, ftpDigestSha1}, "250 22596363b3de40b06f981fb85d82312e8c0ed51", ""},
      {"a digest too long", {kXDigest, ftpDigestMd5}, "250 6f5902ac237024bdd0c176cb93063dc4a", ""},
      {"not hexadecimal", {kXDigest, ftpDigestMd5}, "250 6f5902ac237024bdd0c176cb93063dcg", ""},
      {"a 1xx", {kXDigest, ftpDigestMd5}, "150 6f5902ac237024bdd0c176cb93063dc4", ""},
      {"no digest at all", {kXDigest, ftpDigestMd5}, "250 OK", ""},
      {"SIZE has none", {kSize, ftpDigestNone}, "213 12", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DigestInReply(c.plan, c.reply), c.digest);
  }
}

TEST(Verification, NamesAndModes) {
  EXPECT_EQ(MethodName({TVerifyMethod::kSize, ftpDigestNone}), "SIZE");
  EXPECT_EQ(MethodName({TVerifyMethod::kHash, ftpDigestSha256}), "HASH SHA-256");
  EXPECT_EQ(MethodName({TVerifyMethod::kXDigest, ftpDigestCrc32}), "XCRC");
  // Carried from row to row, so "size" finds kOff here and has to overwrite it.
  TVerifyMode mode = TVerifyMode::kOff;
  // std::pair deduces const char* for each name, whatever its length, which gives the list the
  // single element type it needs.
  for (const auto& [name, expected] :
       {std::pair{"off", TVerifyMode::kOff}, std::pair{"size", TVerifyMode::kSize},
        std::pair{"digest", TVerifyMode::kDigest}, std::pair{"auto", TVerifyMode::kAuto}}) {
    EXPECT_TRUE(VerifyModeFromName(name, mode)) << name;
    EXPECT_EQ(mode, expected) << name;
  }
  // Names match exactly: case counts, and neither a number nor the name of an algorithm stands for
  // a mode.
  for (const char* bad : {"", "Size", "sha256", "on", "1"}) EXPECT_FALSE(VerifyModeFromName(bad, mode)) << bad;
}

TEST(Verification, TheTemporaryNameStaysInTheFolder) {
  // The dot and the suffix go on the last component only, so the rename that ends the upload stays
  // within one folder.
  EXPECT_EQ(TemporaryRemoteName("sales.csv", "Ab3xYz"), ".sales.csv.zavli-Ab3xYz");
  EXPECT_EQ(TemporaryRemoteName("in/sales.csv", "Ab3xYz"), "in/.sales.csv.zavli-Ab3xYz");
  EXPECT_EQ(TemporaryRemoteName("/srv/in/a b.txt", "000000"), "/srv/in/.a b.txt.zavli-000000");
  const std::string tag = RandomTemporaryTag();
  ASSERT_EQ(tag.size(), 6u);
  // The cast matters: std::isalnum is undefined for a negative char.
  for (char c : tag) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << tag;
  // Fails only if two fresh tags both equal the first, so a single chance repeat does no harm
  // while a constant tag is still caught.
  EXPECT_NE(RandomTemporaryTag() + RandomTemporaryTag(), tag + tag);
}

}  // namespace
}  // namespace zavli
