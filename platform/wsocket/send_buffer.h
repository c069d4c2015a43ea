#pragma once

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace zavli {

// The bytes handed to a socket that the kernel has not taken yet: one
// contiguous block read from the front and appended at the back. Its storage
// only grows, and the unread part moves to the front once it is emptied, so
// a steady stream allocates nothing.
class SendBuffer {
 public:
  bool Empty() const { return head_ == tail_; }
  std::size_t Size() const { return tail_ - head_; }
  const char* Data() const { return storage_.data() + head_; }

  void Append(const void* data, std::size_t length) {
    if (length == 0) return;
    std::memcpy(Space(length), data, length);
    tail_ += length;
  }

  // Room for length bytes at the back, for a caller that fills it in place
  // (a read from the kernel) and then commits what it wrote.
  char* Space(std::size_t length) {
    if (storage_.size() - tail_ < length) {
      // Move the unread part to the front before growing.
      const std::size_t size = Size();
      if (head_ > 0) {
        std::memmove(storage_.data(), storage_.data() + head_, size);
        head_ = 0;
        tail_ = size;
      }
      if (storage_.size() - tail_ < length) storage_.resize(tail_ + length);
    }
    return storage_.data() + tail_;
  }
  void Commit(std::size_t length) { tail_ += length; }

  void Consume(std::size_t length) {
    head_ += length;
    if (head_ >= tail_) Clear();
  }

  void Clear() { head_ = tail_ = 0; }

  // Hands this buffer's bytes to Other, which must be empty: the storages
  // change places, so nothing is copied and both stay allocated.
  void MoveInto(SendBuffer& Other) {
    if (!Other.Empty()) {
      Other.Append(Data(), Size());
      Clear();
      return;
    }
    storage_.swap(Other.storage_);
    std::swap(head_, Other.head_);
    std::swap(tail_, Other.tail_);
  }

 private:
  std::vector<char> storage_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

}  // namespace zavli
