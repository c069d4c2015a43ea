#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/path_place.h"
#include "platform/rtl/unique_fd.h"

namespace zavli {

class TStream;
class TFileStream;

// The local file of an upload, opened by the run itself before anything
// connects, so that what goes to the server is the file the path led to
// then: found under the sticky-folder rule (FindPathPlace), so that another
// user's link in /tmp or a drop folder never hands a root job /etc/shadow to
// send. Every later look at the file (its size, whether it shrank, the
// digest, the time MFMT gives the server, the comparison of
// ZAVLI_FTP_ONLY_CHANGED, the check before ZAVLI_FTP_DELETE_AFTER removes it)
// is of that one open file; the client reads it through Stream().
//
// Only a link refusal fails the run before it connects. Any other failure to
// open (no such file yet, a folder, a lock of another program) is tried once
// more when the transfer starts, as the client opened the file there before,
// and only then fails the transfer. On the loop's thread only.
class TUploadSource {
 public:
  TUploadSource();
  ~TUploadSource();
  TUploadSource(const TUploadSource&) = delete;
  TUploadSource& operator=(const TUploadSource&) = delete;

  // Opens Path for reading without waiting (a FIFO without its writer opens
  // at once) and, with Lock, takes a shared flock of a regular file, as the
  // client's share modes do. False with Refusal set ("550 Unable to open
  // local file NAME: not following LINK: a link of another user in a sticky
  // folder others may write") when the run must fail before it connects;
  // true otherwise, with the file open or its failure kept (Opened).
  bool Open(const std::string& Path, bool Lock, std::string& Refusal);
  // For the transfer: opens the file again when Open could not. False with
  // Failure set ("426 Unable to open local file NAME: reason").
  bool EnsureOpen(std::string& Failure);
  bool Opened() const { return FStream != nullptr; }
  // Whether the file is a FIFO that no writer has written to (nor closed)
  // yet: a read would find its end at once. The run asks again a moment
  // later; once the answer is false, the client's reads wait for the writer
  // as reads of a pipe do.
  bool AwaitsWriter();

  // The stream the client reads, from where the last attempt left it;
  // nullptr when the file is not open.
  TStream* Stream() const;
  // An attempt that sends the file from its first byte (the client seeks to
  // an offset itself).
  void Rewind();

  // The open file as it is now: false when it is not open or no regular file.
  bool RegularFile(struct stat& Info) const;
  // The size of a regular file, -1 for anything else.
  int64_t Size() const;

  void Close();

 private:
  bool OpenNow(std::string& Reason);

  std::string FPath;
  bool FLock = false;
  std::unique_ptr<TFileStream> FStream;
  bool FAwaitsWriter = false;
  std::string FReason;  // why the last open failed
};

}  // namespace zavli
