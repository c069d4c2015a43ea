#include "platform/vcl/file_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/vcl/exceptions.h"

namespace zavli {

namespace {

constexpr uint16_t kAccessMask = 0x0003;
constexpr uint16_t kShareMask = 0x00F0;

std::string Reason(int err) {
  if (err == EWOULDBLOCK) return "The file is in use by another process";
  return std::strerror(err);
}

// Every failure of a file says what failed on which file, and carries the
// system's reason apart for callers that tell it in words of their own.
template <class Error>
[[noreturn]] void Fail(const char* what, const std::string& fileName, int err) {
  const std::string reason = Reason(err);
  throw Error(std::string(what) + " \"" + fileName + "\". " + reason, reason);
}

// The flock() operation that stands for a share value, 0 for none. A lock
// has two kinds only: an open that only reads takes the shared one whatever
// it asks to deny, so that readers never exclude each other (two runs
// uploading one file to two servers), while every writer still excludes them.
int LockFor(uint16_t share, bool writing) {
  if (share == fmShareDenyNone) return 0;
  return writing ? LOCK_EX : LOCK_SH;
}

}  // namespace

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : file_name_(FileName) {
  const bool create = (Mode & fmCreate) == fmCreate;
  const uint16_t access = Mode & kAccessMask;
  int flags = O_CLOEXEC;
  if (create || access == fmOpenReadWrite) {
    flags |= O_RDWR;
  } else {
    flags |= access == fmOpenWrite ? O_WRONLY : O_RDONLY;
  }
  if (create) flags |= O_CREAT;
  const bool writing = (flags & (O_WRONLY | O_RDWR)) != 0;
  // A created file is held without sharing whatever the share bits say.
  const int lock = create ? LOCK_EX : LockFor(Mode & kShareMask, writing);

  auto fail = [&](int err) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (create) Fail<EFCreateError>("Cannot create file", FileName, err);
    Fail<EFOpenError>("Cannot open file", FileName, err);
  };

  fd_ = ::open(FileName.c_str(), flags, 0666);
  if (fd_ < 0) fail(errno);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) fail(errno);
  if (S_ISDIR(info.st_mode)) fail(EISDIR);
  // Only a regular file is shared: a device, a FIFO or a terminal (/dev/null
  // as a target) takes every writer, and a lock on it, by us or any program,
  // would only make parallel runs refuse each other.
  if (lock != 0 && S_ISREG(info.st_mode) && ::flock(fd_, lock | LOCK_NB) != 0) fail(errno);
  // Truncate only once the lock is ours, so that a file in use stays whole.
  // Devices (/dev/null as a target) have nothing to truncate.
  if (create && S_ISREG(info.st_mode) && ::ftruncate(fd_, 0) != 0) fail(errno);
  buffer_ = new char[BufferSize];
}

TFileStream::TFileStream(int Handle, const std::string& FileName) : file_name_(FileName), fd_(Handle) {
  buffer_ = new char[BufferSize];
}

TFileStream::~TFileStream() {
  try {
    Flush();
  } catch (const EWriteError&) {
    // Nobody can hear of it from here; writers call Flush first.
  }
  delete[] buffer_;
  if (fd_ >= 0) ::close(fd_);
}

void TFileStream::DropReadAhead() {
  if (use_ != BufferUse::reading) return;
  if (end_ > begin_) ::lseek(fd_, begin_ - end_, SEEK_CUR);
  use_ = BufferUse::none;
  begin_ = end_ = 0;
}

void TFileStream::WriteAll(const char* bytes, int64_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd_, bytes, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      Fail<EWriteError>("Cannot write to file", file_name_, err);
    }
    bytes += n;
    count -= n;
  }
}

void TFileStream::Flush() {
  if (use_ != BufferUse::writing) return;
  const int64_t held = end_;
  // The buffer is emptied first so that a failure is reported once, not again
  // by every later call.
  use_ = BufferUse::none;
  end_ = 0;
  WriteAll(buffer_, held);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (use_ == BufferUse::writing) Flush();
  auto* out = static_cast<char*>(buffer);
  if (use_ != BufferUse::reading || begin_ == end_) {
    begin_ = end_ = 0;
    // Large reads skip the buffer; small ones refill it.
    char* target = count >= BufferSize ? out : buffer_;
    const int64_t want = count >= BufferSize ? count : BufferSize;
    ssize_t n;
    do {
      n = ::read(fd_, target, static_cast<size_t>(want));
    } while (n < 0 && errno == EINTR);
    if (n < 0) Fail<EReadError>("Cannot read from file", file_name_, errno);
    if (target == out) {
      use_ = BufferUse::none;
      return n;
    }
    use_ = BufferUse::reading;
    end_ = n;
  }
  const int64_t n = std::min(count, end_ - begin_);
  std::memcpy(out, buffer_ + begin_, static_cast<size_t>(n));
  begin_ += n;
  return n;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  DropReadAhead();
  const auto* bytes = static_cast<const char*>(buffer);
  if (end_ + count > BufferSize) Flush();
  if (count >= BufferSize) {
    WriteAll(bytes, count);
    return count;
  }
  std::memcpy(buffer_ + end_, bytes, static_cast<size_t>(count));
  end_ += count;
  use_ = BufferUse::writing;
  return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (origin == TSeekOrigin::soCurrent && offset == 0) {
    // The position alone: answered without giving up the buffer.
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) Fail<EStreamError>("Cannot seek in file", file_name_, errno);
    if (use_ == BufferUse::reading) return at - (end_ - begin_);
    if (use_ == BufferUse::writing) return at + end_;
    return at;
  }
  Flush();
  DropReadAhead();
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  const off_t at = ::lseek(fd_, offset, whence);
  if (at < 0) Fail<EStreamError>("Cannot seek in file", file_name_, errno);
  return at;
}

int64_t TFileStream::Size() {
  Flush();
  struct stat info {};
  if (::fstat(fd_, &info) != 0) Fail<EStreamError>("Cannot read the size of", file_name_, errno);
  return info.st_size;
}

}  // namespace zavli
