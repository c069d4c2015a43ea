/*
 * Checks the text of the progress line and the transfer rate shown in it. ProgressLine makes its
 * string from the bytes done, the total, the rate and the terminal's columns alone, with a
 * negative total or rate standing for unknown, so exact strings can be compared. TRateMeter does
 * keep state, but it is handed its times in milliseconds, so the tests need no waiting.
 */
#include "app/progress_line.h"

#include <gtest/gtest.h>

#include <string>

namespace zavli {
namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

// Units are steps of 1024, but the next one is taken from 1000 on, which keeps the number below
// four digits: 1000 bytes are 0.98 KiB and read "1.0 KiB". Times are rounded to the second before
// they are split, so 59.6 gives "1:00" and not "0:60"; from 100 hours on, or below zero, they read
// "--:--".
TEST(ProgressLine, SizesAndTimesReadAsPeopleWriteThem) {
  const struct {
    double bytes;
    const char* text;
  } sizes[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {999.9 * kKiB, "999.9 KiB"},
      {1000.0 * kKiB, "1.0 MiB"},
      {12.34 * kMiB, "12.3 MiB"},
      {256.0 * kMiB, "256.0 MiB"},
      {5.0 * 1024 * kMiB, "5.0 GiB"},
      {9.2e18, "8.0 EiB"},
  };
  for (const auto& c : sizes) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
  const struct {
    double seconds;
    const char* text;
  } times[] = {
      {0, "0:00"},       {4.4, "0:04"},          {59.6, "1:00"},        {3599, "59:59"},
      {3600, "1:00:00"}, {3723, "1:02:03"},      {99 * 3600 + 3599, "99:59:59"},
      {100 * 3600, "--:--"}, {-1, "--:--"},
  };
  for (const auto& c : times) EXPECT_EQ(FormatTimeLeft(c.seconds), c.text) << c.seconds;
}

TEST(ProgressLine, ShowsTheBarThePercentageTheRateAndTheTimeLeft) {
  const std::string figures = "512.0 KiB / 1.0 MiB  256.0 KiB/s  0:02 left";
  // The bar takes the room left over: 79 usable columns less 5 for " 50% ", 43 for the figures, 2
  // brackets and a blank leave 28 cells. The time left is 512 KiB at 256 KiB/s, or 2 seconds.
  EXPECT_EQ(ProgressLine(512 * kKiB, kMiB, 256 * kKiB, 80),
            " 50% [" + std::string(14, '#') + std::string(14, '.') + "] " + figures);
  // A wide terminal gets a bar of 50 at most, not a line across the screen.
  EXPECT_EQ(ProgressLine(512 * kKiB, kMiB, 256 * kKiB, 300),
            " 50% [" + std::string(25, '#') + std::string(25, '.') + "] " + figures);
  EXPECT_EQ(ProgressLine(0, kMiB, -1, 80).substr(0, 6), "  0% [");
  EXPECT_NE(ProgressLine(0, kMiB, -1, 80).find("] 0 B / 1.0 MiB  -- B/s  --:-- left"), std::string::npos);
}

// The percentage is rounded down, so one byte short of 1 MiB is 99%, and it is capped at 100 when
// more arrives than was announced. An empty file counts as complete.
TEST(ProgressLine, NeverClaimsMoreThanTheWhole) {
  const struct {
    const char* what;
    int64_t done;
    int64_t total;
    const char* start;
  } cases[] = {
      {"all of it", kMiB, kMiB, "100% [####"},
      {"more than announced", 3 * kMiB, kMiB, "100% [####"},
      {"an empty file", 0, 0, "100% [####"},
      {"just short of all", kMiB - 1, kMiB, " 99% [####"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = ProgressLine(c.done, c.total, 1000, 80);
    EXPECT_EQ(line.substr(0, 10), c.start) << line;
    const std::size_t open = line.find('[');
    // Only the part between the brackets is searched, because the figures after it contain dots of
    // their own, as in "1.0 MiB".
    const std::string bar = line.substr(open + 1, line.find(']') - open - 1);
    EXPECT_EQ(bar.find('.') == std::string::npos, c.done >= c.total) << line;
  }
  EXPECT_NE(ProgressLine(kMiB, kMiB, 1000, 80).find("0:00 left"), std::string::npos);
}

// The widths stand on both sides of each step. With 62 columns the line is 61 characters and the
// bar has 10 cells; one column less would leave 9, and the bar goes. Below 5 columns even the
// percentage is cut.
TEST(ProgressLine, ANarrowTerminalLosesTheBarThenTheTimeThenTheRateThenTheTotal) {
  const struct {
    int columns;
    const char* line;
  } cases[] = {
      {62, " 50% [#####.....] 512.0 KiB / 1.0 MiB  256.0 KiB/s  0:02 left"},
      {61, " 50% 512.0 KiB / 1.0 MiB  256.0 KiB/s  0:02 left"},
      {49, " 50% 512.0 KiB / 1.0 MiB  256.0 KiB/s  0:02 left"},
      {48, " 50% 512.0 KiB / 1.0 MiB  256.0 KiB/s"},
      {38, " 50% 512.0 KiB / 1.0 MiB  256.0 KiB/s"},
      {37, " 50% 512.0 KiB / 1.0 MiB"},
      {25, " 50% 512.0 KiB / 1.0 MiB"},
      {24, " 50% 512.0 KiB"},
      {23, " 50% 512.0 KiB"},
      {15, " 50% 512.0 KiB"},
      {14, " 50%"},
      {5, " 50%"},
      {4, " 50"},
      {1, ""},
      {0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressLine(512 * kKiB, kMiB, 256 * kKiB, c.columns), c.line) << c.columns << " columns";
  }
}

TEST(ProgressLine, WithoutATotalShowsTheBytesAndTheRate) {
  EXPECT_EQ(ProgressLine(512 * kKiB, -1, 256 * kKiB, 80), "512.0 KiB  256.0 KiB/s");
  EXPECT_EQ(ProgressLine(512 * kKiB, -1, -1, 80), "512.0 KiB  -- B/s");
  EXPECT_EQ(ProgressLine(512 * kKiB, -1, 256 * kKiB, 20), "512.0 KiB");
  EXPECT_EQ(ProgressLine(512 * kKiB, -1, 256 * kKiB, 6), "512.0");
}

// Whatever the figures and the width, the line fits in the width less one
// column (a terminal wraps a line that fills its last one) and holds nothing
// but printable characters.
TEST(ProgressLine, FitsEveryWidthAndHoldsNoControlCharacter) {
  const int64_t totals[] = {-1, 0, 1, 999, kMiB, 3 * 1024 * kMiB, INT64_MAX};
  const double rates[] = {-1, 0, 1, 1e9};
  for (const int64_t total : totals) {
    for (const double rate : rates) {
      for (int columns = 0; columns <= 300; ++columns) {
        // A third of the total cannot overflow even for INT64_MAX. With a total of 0 or none,
        // 12345 also covers more bytes than announced.
        const int64_t done = total > 0 ? total / 3 : 12345;
        const std::string line = ProgressLine(done, total, rate, columns);
        ASSERT_LE(line.size(), static_cast<std::size_t>(columns > 0 ? columns - 1 : 0))
            << total << " " << rate << " " << columns << ": " << line;
        for (const char ch : line) ASSERT_TRUE(ch >= 0x20 && ch < 0x7F) << line;
      }
    }
  }
}

// A negative rate means that none is known yet. The first samples cover only 400 ms, which is
// still too short.
TEST(RateMeter, FollowsTheLastSecondsOfTheTransfer) {
  TRateMeter meter;
  EXPECT_LT(meter.BytesPerSecond(), 0);
  meter.Add(1000, 0);
  EXPECT_LT(meter.BytesPerSecond(), 0) << "one sample is no rate";
  meter.Add(1400, 400000);
  EXPECT_LT(meter.BytesPerSecond(), 0) << "too short a time for a rate";
  // 1 MB a second for ten seconds ...
  for (uint64_t ms = 1500; ms <= 11000; ms += 100) meter.Add(ms, static_cast<int64_t>(ms - 1000) * 1000);
  EXPECT_NEAR(meter.BytesPerSecond(), 1e6, 1);
  // ... then 100 kB a second: within the window the rate falls, and after
  // it only the new speed counts.
  int64_t bytes = 10000000;
  // Ten thousand bytes every 100 ms is 100 kB a second. At 13000 ms the window still holds samples
  // of both speeds, so the rate lies between them; by 20000 ms the fast ones must have dropped
  // out.
  for (uint64_t ms = 11100; ms <= 13000; ms += 100) meter.Add(ms, bytes += 10000);
  EXPECT_LT(meter.BytesPerSecond(), 1e6);
  EXPECT_GT(meter.BytesPerSecond(), 1e5);
  for (uint64_t ms = 13100; ms <= 20000; ms += 100) meter.Add(ms, bytes += 10000);
  EXPECT_NEAR(meter.BytesPerSecond(), 1e5, 1);
}

}  // namespace
}  // namespace zavli
