#include "app/upload_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/vcl/file_stream.h"

namespace zavli {

namespace {

std::string OpenFailure(const std::string& Path, const std::string& Reason, const char* Code) {
  return std::string(Code) + " Unable to open local file " + Path + ": " + Reason;
}

std::string LockFailure(int Error) {
  return Error == EWOULDBLOCK ? "The file is in use by another process" : std::strerror(Error);
}

}  // namespace

TUploadSource::TUploadSource() = default;

TUploadSource::~TUploadSource() = default;

bool TUploadSource::Open(const std::string& Path, bool Lock, std::string& Refusal) {
  Close();
  Refusal.clear();
  FPath = Path;
  FLock = Lock;
  TPathPlace place;
  // A link the rule forbids is refused now, before anything connects, as a
  // download's target is; the walk is made again by OpenNow.
  if (!FindPathPlace(Path, place) && !place.RefusedLink.empty()) {
    Refusal = OpenFailure(Path, PlaceFailureText(place), "550");
    return false;
  }
  OpenNow(FReason);
  return true;
}

bool TUploadSource::EnsureOpen(std::string& Failure) {
  Failure.clear();
  if (FStream != nullptr || OpenNow(FReason)) return true;
  Failure = OpenFailure(FPath, FReason, "426");
  return false;
}

bool TUploadSource::OpenNow(std::string& Reason) {
  Reason.clear();
  TPathPlace place;
  if (!FindPathPlace(FPath, place)) {
    Reason = PlaceFailureText(place);
    return false;
  }
  if (!place.Exists && !place.InProc) {
    Reason = std::strerror(ENOENT);
    return false;
  }
  // Without waiting: a FIFO opens at once whether a writer is there or not,
  // and a device that would wait for a carrier does not.
  TUniqueFd fd(OpenAtPlace(place, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0) {
    Reason = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    Reason = std::strerror(EISDIR);
    return false;
  }
  // Readers never exclude each other; a program that writes the file under
  // an exclusive lock keeps the upload out until it is done.
  if (FLock && S_ISREG(info.st_mode) && ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
    Reason = LockFailure(errno);
    return false;
  }
  // A FIFO stays without waiting until its writer has come (AwaitsWriter).
  FAwaitsWriter = S_ISFIFO(info.st_mode);
  if (!FAwaitsWriter) ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  FStream = std::make_unique<TFileStream>(fd.Release(), FPath);
  return true;
}

bool TUploadSource::AwaitsWriter() {
  if (!FAwaitsWriter || FStream == nullptr) return false;
  // A FIFO that never had a writer since it was opened tells neither data
  // nor a hang-up.
  struct pollfd ready = {FStream->Handle(), POLLIN, 0};
  if (::poll(&ready, 1, 0) <= 0) return true;
  FAwaitsWriter = false;
  ::fcntl(ready.fd, F_SETFL, ::fcntl(ready.fd, F_GETFL) & ~O_NONBLOCK);
  return false;
}

TStream* TUploadSource::Stream() const { return FStream.get(); }

void TUploadSource::Rewind() {
  if (FStream != nullptr && Size() >= 0) FStream->Seek(0, TSeekOrigin::soBeginning);
}

bool TUploadSource::RegularFile(struct stat& Info) const {
  return FStream != nullptr && ::fstat(FStream->Handle(), &Info) == 0 && S_ISREG(Info.st_mode);
}

int64_t TUploadSource::Size() const {
  struct stat info {};
  return RegularFile(info) ? info.st_size : -1;
}

void TUploadSource::Close() {
  FStream.reset();
  FAwaitsWriter = false;
  FReason.clear();
}

}  // namespace zavli
