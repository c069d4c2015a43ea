#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace zavli {

// The speed of a transfer over its last few seconds, so that the time left
// follows a rate that changes instead of the average since the start. Fed
// with the byte count at each redraw; pure (the caller gives the time).
class TRateMeter {
 public:
  // Samples older than this no longer count.
  static constexpr uint64_t kWindowMs = 5000;
  // Below this much time between the oldest and newest sample there is no
  // rate yet.
  static constexpr uint64_t kShortestMs = 500;

  void Add(uint64_t NowMs, int64_t Bytes);
  // Bytes per second, or -1 while there is no rate yet.
  double BytesPerSecond() const;

 private:
  struct Sample {
    uint64_t Ms;
    int64_t Bytes;
  };
  std::deque<Sample> FSamples;
};

// A byte count as people read it: "999 B", "1.0 KiB", "12.3 MiB", "2.0 GiB"
// (powers of 1024, one decimal, a new unit from 1000 of the last one on).
std::string FormatByteSize(double Bytes);

// Seconds as "m:ss" or "h:mm:ss"; "--:--" when unknown (negative) or beyond
// 99 hours.
std::string FormatTimeLeft(double Seconds);

// The progress line (no line end, no control character) that fits in
// Columns - 1 columns, so that a terminal never wraps it:
//   total known (Total >= 0):
//     " 45% [#########...........] 12.3 MiB / 27.0 MiB  4.1 MiB/s  0:04 left"
//   total unknown:
//     "12.3 MiB  4.1 MiB/s"
// A narrow terminal loses the bar first, then the time left, then the rate,
// then the total; what is left is cut. Done beyond Total shows 100%. Rate is
// bytes per second, -1 when unknown. Pure.
std::string ProgressLine(int64_t Done, int64_t Total, double Rate, int Columns);

}  // namespace zavli
