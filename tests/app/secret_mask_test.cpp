#include "app/secret_mask.h"

#include <gtest/gtest.h>

namespace zavli {
namespace {

TEST(SecretMask, HidesEverySecretInAnyCaseWhereverItStands) {
  TSecretMask mask;
  mask.Add("Zq9SecretPW");
  mask.Add("a\\b\x1b" "c");  // a backslash and ESC: escaped on the way out
  mask.Add("abc");            // too short to be masked
  mask.Add("Zq9S\xc3\xa9" "cret");  // UTF-8: a server may write it back in Latin-1, or encode it once more
  mask.Add("p\xe4ss\xe9");       // Latin-1: a server may write it back in UTF-8
  const struct {
    const char* line;
    const char* shown;
  } cases[] = {
      {"530 Login incorrect for Zq9SecretPW", "530 Login incorrect for ********"},
      {"530 LOGIN INCORRECT FOR ZQ9SECRETPW.", "530 LOGIN INCORRECT FOR ********."},
      {"< 230 user:zq9secretpw@host, again Zq9SecretPW", "< 230 user:********@host, again ********"},
      // Overlapping or touching occurrences are one mask.
      {"Zq9SecretPWZq9SecretPW", "********"},
      {"Zq9SecretPZq9SecretPW", "Zq9SecretP********"},
      {"raw a\\b\x1b" "c and escaped a\\\\b\\x1bc", "raw ******** and escaped ********"},
      {"abc Zq9Secret", "abc Zq9Secret"},
      {"530 for Zq9S\xc3\xa9" "cret", "530 for ********"},
      {"530 for ZQ9S\xe9" "CRET", "530 for ********"},
      {"530 for Zq9S\xc3\x83\xc2\xa9" "cret", "530 for ********"},
      {"530 for p\xe4ss\xe9 and p\xc3\xa4ss\xc3\xa9", "530 for ******** and ********"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask.Mask(c.line), c.shown) << c.line;
}

TEST(SecretMask, ShownTextMasksThenEscapes) {
  SecretMask.Clear();
  SecretMask.Add("s3cr\x07t");
  EXPECT_EQ(ShownText("530 no \x1b[2J for s3CR\x07T"), "530 no \\x1b[2J for ********");
  SecretMask.Clear();
  EXPECT_EQ(ShownText("530 no for s3cr\x07t"), "530 no for s3cr\\x07t");
}

}  // namespace
}  // namespace zavli
