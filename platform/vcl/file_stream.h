#pragma once

#include <cstdint>
#include <string>

#include "platform/vcl/stream.h"

namespace zavli {

// Open modes of TFileStream: one access value, or fmCreate, combined with one
// share value.
constexpr uint16_t fmCreate = 0xFF00;  // create or truncate, read and write, no sharing
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;

constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

// A file on disk as a stream, with 64-bit sizes and offsets.
//
// Linux has no share modes, so the share value becomes an advisory flock()
// lock taken without waiting; a conflicting lock held through another open of
// the file (by another process, or another stream of this one) makes the
// constructor fail:
//   deny-none                     no lock
//   any other value               shared lock when only reading, else exclusive
// so readers never exclude each other, and a writer excludes everyone.
// fmCreate takes an exclusive lock before it truncates, so a locked file is
// left whole. Only regular files are locked: a device, FIFO or terminal
// (/dev/null) is opened whatever locks it carries.
//
// Reads and writes go through one internal buffer of BufferSize bytes, so a
// caller may move small blocks without a system call for each. A failed write
// of the medium raises EWriteError from the Write that filled the buffer or
// from Flush; call Flush before dropping a stream that was written to, because
// the destructor can only drop an error it meets.
class TFileStream : public TStream {
 public:
  static constexpr int64_t BufferSize = 64 * 1024;

  // Raises EFCreateError (fmCreate) or EFOpenError when the file cannot be
  // opened or locked; the message names the file and the reason.
  TFileStream(const std::string& FileName, uint16_t Mode);
  // Takes over Handle, a descriptor open for the access wanted, as it stands:
  // no lock is taken and nothing is truncated; it is closed with the stream.
  // FileName names it in messages.
  TFileStream(int Handle, const std::string& FileName);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  const char* ClassName() const noexcept override { return "TFileStream"; }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;

  // Hands every buffered byte to the system; raises EWriteError on failure.
  void Flush();

  const std::string& FileName() const { return file_name_; }
  int Handle() const { return fd_; }

 private:
  enum class BufferUse { none, reading, writing };

  // Forget buffered read-ahead, moving the file offset back to the logical
  // position.
  void DropReadAhead();
  void WriteAll(const char* bytes, int64_t count);

  std::string file_name_;
  int fd_ = -1;
  char* buffer_ = nullptr;
  BufferUse use_ = BufferUse::none;
  int64_t begin_ = 0;  // next unread byte (reading)
  int64_t end_ = 0;    // bytes held (reading or writing)
};

}  // namespace zavli
