#include "ftp/rate_limiter.h"

#include <algorithm>

namespace zavli {

namespace {

// The bucket holds the bytes of this many milliseconds, and never less than
// one byte, so that a rate of a few bytes a second still moves.
constexpr int64_t kBurstMs = 50;
constexpr int64_t kOneByte = 1000;
// A gap longer than the bucket takes to fill earns nothing more; bounding it
// keeps rate times gap far from overflow.
constexpr uint64_t kLongestGapMs = 2000;

}  // namespace

void RateLimiter::Start(int64_t BytesPerSecond, uint64_t NowMs) {
  rate_ = std::min(std::max<int64_t>(BytesPerSecond, 0), kMaxRate);
  // rate bytes a second are rate thousandths of a byte a millisecond.
  capacity_ = std::max(rate_ * kBurstMs, kOneByte);
  level_ = 0;
  last_ = NowMs;
}

int64_t RateLimiter::Allowance(uint64_t NowMs) {
  if (NowMs > last_) {
    const auto gap = static_cast<int64_t>(std::min(NowMs - last_, kLongestGapMs));
    level_ = std::min(level_ + rate_ * gap, capacity_);
    last_ = NowMs;
  }
  return level_ > 0 ? level_ / kOneByte : 0;
}

void RateLimiter::Consume(int64_t Bytes) { level_ -= Bytes * kOneByte; }

uint64_t RateLimiter::PauseMs() const {
  if (rate_ <= 0) return 1;
  const int64_t missing = capacity_ - level_;
  const int64_t ms = (missing + rate_ - 1) / rate_;
  return static_cast<uint64_t>(std::max<int64_t>(ms, 1));
}

}  // namespace zavli
