#pragma once

#include <cstdint>
#include <string>

#include "platform/vcl/component.h"

namespace zavli {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A sequence of bytes with a position. Read and Write move what they can and
// return the count; a failure of the medium raises EReadError or EWriteError.
class TStream : public TObject {
 public:
  const char* ClassName() const noexcept override { return "TStream"; }

  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position; raises EStreamError when it cannot be reached.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // All of count or an exception (EReadError, EWriteError).
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
};

// A stream held in memory; Bytes() gives its whole content.
class TMemoryStream : public TStream {
 public:
  const char* ClassName() const noexcept override { return "TMemoryStream"; }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  const std::string& Bytes() const { return data_; }
  void Clear();

 private:
  std::string data_;
  int64_t position_ = 0;
};

}  // namespace zavli
