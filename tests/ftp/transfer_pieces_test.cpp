// The pure pieces of a transfer's options: the rate limiter on a clock of
// the test's own, the line-end converter fed at every split of its input,
// and the digests against published values.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "ftp/line_end_converter.h"
#include "ftp/rate_limiter.h"
#include "ftp/transfer_digest.h"

namespace zavli {
namespace {

// --- Rate limiter ---------------------------------------------------------------

// A transfer that always has bytes to move, on a simulated clock: it moves
// what the limiter allows in blocks of at most Block bytes and sleeps for
// the pause it is given when nothing is allowed. Returns when each byte
// moved, as (millisecond, count) pairs.
std::vector<std::pair<uint64_t, int64_t>> Simulate(int64_t rate, int64_t total, int64_t block) {
  RateLimiter limiter;
  uint64_t now = 1000;
  limiter.Start(rate, now);
  std::vector<std::pair<uint64_t, int64_t>> moves;
  for (int64_t moved = 0; moved < total;) {
    const int64_t allowed = limiter.Allowance(now);
    if (allowed == 0) {
      now += limiter.PauseMs();
      continue;
    }
    const int64_t n = std::min({allowed, block, total - moved});
    limiter.Consume(n);
    moves.emplace_back(now - 1000, n);
    moved += n;
  }
  return moves;
}

// The most bytes moved within any window of the given length.
int64_t BusiestWindow(const std::vector<std::pair<uint64_t, int64_t>>& moves, uint64_t windowMs) {
  int64_t best = 0, inWindow = 0;
  std::deque<std::pair<uint64_t, int64_t>> window;
  for (const auto& move : moves) {
    window.push_back(move);
    inWindow += move.second;
    while (window.front().first + windowMs <= move.first) {
      inWindow -= window.front().second;
      window.pop_front();
    }
    best = std::max(best, inWindow);
  }
  return best;
}

TEST(RateLimiter, HoldsEveryWindowToTheRateFromTheFirstSecondOn) {
  struct Case {
    int64_t rate, total, block;
  };
  const Case cases[] = {
      {1 << 20, 4 << 20, 4096},  // a download at 1 MiB/s
      {1 << 20, 4 << 20, 1460},  // an upload's blocks
      {100000, 300000, 4096},    // a rate that is no power of two
      {10, 40, 4096},            // a few bytes a second still move
      {1, 3, 4096},              // one byte a second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " bytes/s");
    const auto moves = Simulate(c.rate, c.total, c.block);
    const uint64_t last = moves.back().first;
    // As long as the rate says, within the 50 ms of one bucket (the first
    // comes at once, the last piece waits for a full one).
    const double seconds = static_cast<double>(c.total) / static_cast<double>(c.rate);
    const double bucketMs = std::max(50.0, 1000.0 / static_cast<double>(c.rate));
    EXPECT_GE(static_cast<double>(last), seconds * 1000 - bucketMs - 1);
    EXPECT_LE(static_cast<double>(last), seconds * 1000 + bucketMs + 1);
    // No second, the first included, and no three seconds hold more than
    // the rate and a burst of 50 ms (one byte at the least).
    const int64_t burst = std::max<int64_t>(c.rate / 20, 1);
    EXPECT_LE(BusiestWindow(moves, 1000), c.rate + burst);
    EXPECT_LE(BusiestWindow(moves, 3000), 3 * c.rate + burst);
    EXPECT_LE(moves.front().second, burst) << "the bucket starts empty";
  }
}

TEST(RateLimiter, PausesLongEnoughToRefillAndTakesBackAnOverdraft) {
  RateLimiter limiter;
  limiter.Start(1 << 20, 0);
  EXPECT_TRUE(limiter.Limited());
  EXPECT_EQ(limiter.Allowance(0), 0) << "nothing before time has passed";
  EXPECT_EQ(limiter.PauseMs(), 50u) << "the whole bucket is the bytes of 50 ms";
  EXPECT_EQ(limiter.Allowance(50), 52428);
  EXPECT_EQ(limiter.Allowance(10000), 52428) << "a long gap earns no more than the bucket";
  // A block that grew after it was granted is paid back before more moves.
  limiter.Consume(52428 + 104857);
  EXPECT_EQ(limiter.Allowance(10000), 0);
  EXPECT_EQ(limiter.PauseMs(), 150u);
  EXPECT_EQ(limiter.Allowance(10099), 0);
  EXPECT_GT(limiter.Allowance(10101), 0);

  limiter.Start(0, 0);
  EXPECT_FALSE(limiter.Limited());
  limiter.Start(-5, 0);
  EXPECT_FALSE(limiter.Limited());
  // Far beyond any link: held to the highest rate, without overflow.
  limiter.Start(INT64_MAX, 0);
  EXPECT_EQ(limiter.Allowance(1000), (RateLimiter::kMaxRate / 20));
}

// --- Line ends ------------------------------------------------------------------

struct LineEndCase {
  const char* what;
  LineEndConverter::Direction way;
  std::string in, out;
};

std::string ConvertInBlocks(LineEndConverter::Direction way, const std::string& in, const std::vector<std::size_t>& cuts) {
  LineEndConverter converter;
  converter.Start(way);
  std::string out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    out.append(converter.Convert(in.data() + from, cut - from));
    from = cut;
  }
  out.append(converter.Convert(in.data() + from, in.size() - from));
  out.append(converter.Finish());
  return out;
}

TEST(LineEndConverter, ConvertsBothWaysWhereverTheBlocksEnd) {
  using Way = LineEndConverter::Direction;
  const LineEndCase cases[] = {
      {"download: lines", Way::kToLocal, "one\r\ntwo\r\n", "one\ntwo\n"},
      {"download: a lone CR stays", Way::kToLocal, "a\rb\r\rc", "a\rb\r\rc"},
      {"download: CR CR LF", Way::kToLocal, "a\r\r\nb", "a\r\nb"},
      {"download: a bare LF stays", Way::kToLocal, "a\nb\n", "a\nb\n"},
      {"download: blank lines", Way::kToLocal, "\r\n\r\n", "\n\n"},
      {"download: no line end at the end", Way::kToLocal, "one\r\nlast", "one\nlast"},
      {"download: a CR at the very end", Way::kToLocal, "one\r\nlast\r", "one\nlast\r"},
      {"download: empty", Way::kToLocal, "", ""},
      {"upload: lines", Way::kToNetwork, "one\ntwo\n", "one\r\ntwo\r\n"},
      {"upload: a CR LF already there", Way::kToNetwork, "one\r\ntwo\n", "one\r\ntwo\r\n"},
      {"upload: a lone CR stays", Way::kToNetwork, "a\rb\r", "a\rb\r"},
      {"upload: CR CR LF", Way::kToNetwork, "a\r\r\nb", "a\r\r\nb"},
      {"upload: blank lines", Way::kToNetwork, "\n\n", "\r\n\r\n"},
      {"upload: no line end at the end", Way::kToNetwork, "one\nlast", "one\r\nlast"},
      {"upload: empty", Way::kToNetwork, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ConvertInBlocks(c.way, c.in, {}), c.out) << "in one block";
    for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
      EXPECT_EQ(ConvertInBlocks(c.way, c.in, {cut}), c.out) << "cut at " << cut;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < c.in.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(ConvertInBlocks(c.way, c.in, everyByte), c.out) << "a byte at a time";
  }
}

TEST(LineEndConverter, StartsEachStreamAfresh) {
  LineEndConverter converter;
  converter.Start(LineEndConverter::Direction::kToLocal);
  EXPECT_EQ(converter.Convert("ab\r", 3), "ab");
  // A new stream forgets the CR the last one held.
  converter.Start(LineEndConverter::Direction::kToLocal);
  EXPECT_EQ(converter.Convert("\nc", 2), "\nc");
  EXPECT_EQ(converter.Finish(), "");
  converter.Start(LineEndConverter::Direction::kToNetwork);
  EXPECT_EQ(converter.Convert("a\r", 2), "a\r");
  converter.Start(LineEndConverter::Direction::kToNetwork);
  EXPECT_EQ(converter.Convert("\n", 1), "\r\n");
  EXPECT_EQ(converter.Finish(), "");
}

// --- Digests --------------------------------------------------------------------

TEST(TransferDigest, GivesThePublishedValuesFedWholeOrByteByByte) {
  struct Case {
    TFtpDigestAlgorithm algorithm;
    std::string input;
    const char* value;
  };
  const Case cases[] = {
      {ftpDigestSha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a"
       "9ac94fa54ca49f"},
      {ftpDigestSha512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a"
       "538327af927da3e"},
      {ftpDigestSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {ftpDigestSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {ftpDigestSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {ftpDigestSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {ftpDigestMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {ftpDigestMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {ftpDigestCrc32, "123456789", "cbf43926"},
      {ftpDigestCrc32, "abc", "352441c2"},
      {ftpDigestCrc32, "", "00000000"},
  };
  TransferDigest digest;  // one object for all, as a client keeps it
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(DigestAlgorithmName(c.algorithm)) + " of \"" + c.input + "\"");
    ASSERT_TRUE(digest.Start(c.algorithm));
    EXPECT_TRUE(digest.Active());
    digest.Update(c.input.data(), c.input.size());
    EXPECT_EQ(digest.Finish(), c.value);
    EXPECT_FALSE(digest.Active());
    ASSERT_TRUE(digest.Start(c.algorithm));
    for (char byte : c.input) digest.Update(&byte, 1);
    EXPECT_EQ(digest.Finish(), c.value) << "a byte at a time";
  }
  // A digest started anew forgets what the unfinished one was fed.
  ASSERT_TRUE(digest.Start(ftpDigestMd5));
  digest.Update("junk", 4);
  ASSERT_TRUE(digest.Start(ftpDigestMd5));
  digest.Update("abc", 3);
  EXPECT_EQ(digest.Finish(), "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_TRUE(digest.Start(ftpDigestNone));
  EXPECT_FALSE(digest.Active());
  EXPECT_EQ(digest.Finish(), "");
}

TEST(TransferDigest, NamesReadInAnyCase) {
  for (TFtpDigestAlgorithm algorithm :
       {ftpDigestSha512, ftpDigestSha256, ftpDigestSha1, ftpDigestMd5, ftpDigestCrc32}) {
    TFtpDigestAlgorithm read = ftpDigestNone;
    EXPECT_TRUE(DigestAlgorithmFromName(DigestAlgorithmName(algorithm), read));
    EXPECT_EQ(read, algorithm);
  }
  TFtpDigestAlgorithm read = ftpDigestNone;
  EXPECT_TRUE(DigestAlgorithmFromName("sha-256", read));
  EXPECT_EQ(read, ftpDigestSha256);
  EXPECT_TRUE(DigestAlgorithmFromName("Crc32", read));
  EXPECT_EQ(read, ftpDigestCrc32);
  for (const char* name : {"", "SHA256", "SHA-2", "sha-512 ", "MD4"}) {
    EXPECT_FALSE(DigestAlgorithmFromName(name, read)) << name;
  }
  EXPECT_STREQ(DigestAlgorithmName(ftpDigestNone), "");
}

}  // namespace
}  // namespace zavli
