/*
 * Builds whole-count transfers and the size query on the virtual Read, Write and Seek, and
 * implements a stream whose bytes lie in a string. ReadBuffer and WriteBuffer loop over partial
 * transfers until the count is used up. The memory stream shares one position between reading and
 * writing, so a caller that has written must seek back before it reads the same bytes.
 */
#include "platform/vcl/stream.h"

#include <algorithm>
#include <cstring>

#include "platform/vcl/exceptions.h"

namespace zavli {

int64_t TStream::Size() {
  const int64_t here = Position();
  const int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* bytes = static_cast<char*>(buffer);
  while (count > 0) {
    const int64_t n = Read(bytes, count);
    // A count of zero ends the loop as an error too; otherwise the end of the stream would make it
    // spin.
    if (n <= 0) throw EReadError("Stream read error");
    bytes += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (count > 0) {
    const int64_t n = Write(bytes, count);
    if (n <= 0) throw EWriteError("Stream write error");
    bytes += n;
    count -= n;
  }
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // Seek accepts a target past the end, so the difference can be negative.
  const int64_t available = std::max<int64_t>(0, Size() - position_);
  const int64_t n = std::min(count, available);
  if (n <= 0) return 0;
  std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto end = static_cast<std::size_t>(position_ + count);
  // Writing past the end fills the gap with zero bytes: 2 bytes written at position 10 of a 4-byte
  // stream give size 12.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  if (origin == TSeekOrigin::soEnd) base = Size();
  const int64_t target = base + offset;
  if (target < 0) throw EStreamError("Stream seek error");
  position_ = target;
  return position_;
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

}  // namespace zavli
