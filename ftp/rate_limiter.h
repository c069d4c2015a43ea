#pragma once

#include <cstdint>

namespace zavli {

// Holds a transfer to a number of bytes a second: a token bucket that the
// caller asks before it moves bytes and tells what it moved. It does no I/O
// and reads no clock; every call is given the time in milliseconds.
//
// The bucket starts empty, so that even the first second of a transfer moves
// no more than the rate, and fills at the rate up to the bytes of 50 ms, the
// most that may move at once after a pause; over any window of T seconds a
// transfer so moves at most rate * T plus that small burst. It may be
// overdrawn (a converted block grows after it was granted), and the next
// block then waits the longer. Counting in thousandths of a byte gives every
// millisecond its exact share of any rate.
class RateLimiter {
 public:
  // The highest rate it takes (1 TiB/s); a higher one is held to it.
  static constexpr int64_t kMaxRate = int64_t{1} << 40;

  // A new transfer at BytesPerSecond; 0 or less moves without a limit.
  void Start(int64_t BytesPerSecond, uint64_t NowMs);
  bool Limited() const { return rate_ > 0; }
  // The bytes that may move now: 0 while the bucket is empty or overdrawn.
  int64_t Allowance(uint64_t NowMs);
  void Consume(int64_t Bytes);
  // Milliseconds from the last Allowance until the bucket is full again
  // (at least 1): the pause after which moving pays for its wake-up.
  uint64_t PauseMs() const;

 private:
  int64_t rate_ = 0;
  int64_t capacity_ = 0;  // thousandths of a byte
  int64_t level_ = 0;     // thousandths of a byte; negative when overdrawn
  uint64_t last_ = 0;
};

}  // namespace zavli
