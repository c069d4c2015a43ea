#pragma once

#include <unistd.h>

#include <utility>

namespace zavli {

// One descriptor, closed when the holder goes; moved, never copied.
class TUniqueFd {
 public:
  TUniqueFd() = default;
  explicit TUniqueFd(int Fd) : fd_(Fd) {}
  ~TUniqueFd() { Reset(); }
  TUniqueFd(TUniqueFd&& Other) noexcept : fd_(std::exchange(Other.fd_, -1)) {}
  TUniqueFd& operator=(TUniqueFd&& Other) noexcept {
    if (this != &Other) Reset(std::exchange(Other.fd_, -1));
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int Fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = Fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace zavli
