#include "app/download_target.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/rtl/file_attributes.h"
#include "platform/vcl/exceptions.h"
#include "platform/vcl/file_stream.h"

namespace zavli {

// The FTP client's file: the download's descriptor as a buffered stream. In
// place, a regular file is emptied from where the writing starts only when
// the first byte comes, so that a refused or failed request before any data
// leaves it whole.
class TDownloadStream : public TFileStream {
 public:
  TDownloadStream(int Fd, const std::string& Name, bool TruncateAtFirstWrite)
      : TFileStream(Fd, Name), FTruncatePending(TruncateAtFirstWrite) {}

  int64_t Write(const void* Buffer, int64_t Count) override {
    if (FTruncatePending && Count > 0) TruncateHere();
    return TFileStream::Write(Buffer, Count);
  }
  // A whole download that brought no byte (an empty file) still ends the old
  // bytes.
  void TruncateIfPending() {
    if (FTruncatePending) TruncateHere();
  }
  void TruncateAtFirstWrite() { FTruncatePending = true; }

 private:
  void TruncateHere() {
    FTruncatePending = false;
    if (::ftruncate(Handle(), Position()) != 0) {
      throw EWriteError("Cannot write to file \"" + FileName() + "\". " + std::strerror(errno));
    }
  }

  bool FTruncatePending;
};

namespace {

std::string OpenFailure(const std::string& Target, const std::string& Reason) {
  return "550 Unable to open local file " + Target + ": " + Reason;
}

// Why the regular file open as Fd at Place cannot be replaced by a new file
// renamed over it although its folder takes new files: "" when it can. Such a
// file is written in place, as before there was a hidden file, rather than
// fail once the whole download has come.
std::string WhyNotReplaceable(int Fd, const TPathPlace& Place, const struct stat& Info) {
  // A file mounted over its name (a bind mount, as containers have them):
  // a rename onto it fails with EBUSY.
  struct statx extended {};
  if (::statx(Fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &extended) == 0 &&
      (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
      (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    return "a file mounted there";
  }
  if (StickyKeepsOut(Place, Info)) return "another user's file in a sticky folder";
  return {};
}

// The note of a download written in place although a hidden file was meant:
// "! Writing NAME in place: WHAT in FOLDER (WHY)".
std::string InPlaceNote(const std::string& Target, const TPathPlace& Place, const std::string& What,
                        const std::string& Why) {
  return "! Writing " + Target + " in place: " + What + " in " + Place.FolderForText() + " (" + Why + ")";
}

// Opens what is at Place for writing, without waiting: a FIFO without a
// reader yet is not opened (NoReader), so that the run waits for one in the
// loop, where the deadline, Abort and the signals still end it. A program
// that is running cannot be written, but may still be replaced: it is opened
// for reading (Writable false).
int OpenExisting(const TPathPlace& Place, bool& Writable, bool& NoReader) {
  constexpr int kFlags = O_NOCTTY | O_CLOEXEC;
  Writable = true;
  NoReader = false;
  int fd = OpenAtPlace(Place, O_WRONLY | O_NONBLOCK | kFlags);
  if (fd >= 0 || (errno != ENXIO && errno != ETXTBSY)) return fd;
  if (errno == ETXTBSY) {
    Writable = false;
    return OpenAtPlace(Place, O_RDONLY | kFlags);
  }
  struct stat info {};
  const int follow = Place.InProc ? 0 : AT_SYMLINK_NOFOLLOW;
  NoReader = ::fstatat(Place.Folder.Get(), Place.Name.c_str(), &info, follow) == 0 && S_ISFIFO(info.st_mode);
  errno = ENXIO;
  return -1;
}

// The regular file open for writing as Fd, open for reading too where the
// run may read it: a download written in place that resumes digests the
// bytes already there through it. Fd itself when it may not (or /proc is
// not there); otherwise Fd is closed.
int ReadableToo(int Fd, const struct stat& Info) {
  const std::string self = "/proc/self/fd/" + std::to_string(Fd);
  const int both = ::open(self.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (both < 0) return Fd;
  struct stat info {};
  if (::fstat(both, &info) != 0 || info.st_dev != Info.st_dev || info.st_ino != Info.st_ino) {
    ::close(both);
    return Fd;
  }
  ::close(Fd);
  return both;
}

int Duplicate(int Fd) { return ::fcntl(Fd, F_DUPFD_CLOEXEC, 0); }

// Makes sure the file open as To can take the size of the file open as From
// before a byte of it is overwritten: 0, or the errno value (ENOSPC, EDQUOT)
// that writing would meet halfway. (A file-size limit the hidden file of
// the same size has already passed.) Blocks are reserved without
// changing To's size; a file system that cannot reserve them is written as
// it comes.
int ReserveRoom(int To, int From) {
  struct stat from {};
  struct stat to {};
  if (::fstat(From, &from) != 0 || ::fstat(To, &to) != 0 || from.st_size <= to.st_size) return 0;
  if (::fallocate(To, FALLOC_FL_KEEP_SIZE, 0, from.st_size) == 0) return 0;
  const int error = errno;
  if (error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) return 0;
  // What a refused reservation did get goes back.
  [[maybe_unused]] const int ignored = ::ftruncate(To, to.st_size);
  return error;
}

}  // namespace

TDownloadTarget::TDownloadTarget() = default;

TDownloadTarget::~TDownloadTarget() {
  std::string left;
  std::string why;
  Discard(left, why);
}

TStream* TDownloadTarget::Stream() const { return FStream.get(); }

TStream* TDownloadTarget::Prepare(const std::string& Target, std::string& Note, std::string& Refusal) {
  std::string left;
  std::string why;
  Discard(left, why);
  Note.clear();
  Refusal.clear();
  FAwaitsReader = false;
  if (Target.empty()) return nullptr;
  FTarget = Target;
  if (!FindPathPlace(Target, FPlace)) {
    Refusal = OpenFailure(Target, PlaceFailureText(FPlace));
    return nullptr;
  }
  if (!FPlace.Exists && !FPlace.InProc) {
    // A new file is made as any new file is.
    int error = 0;
    if (!FHidden.Create(FPlace, 0666, error)) {
      Refusal = OpenFailure(Target, std::strerror(error));
      Release();
      return nullptr;
    }
    return WriteHidden();
  }
  // Another user's file (or FIFO) in /tmp is not opened at all: it would
  // take the download, or give the new file its owner and mode.
  if (!MayWriteInto(FPlace, FPlace.Entry)) return RefuseAnotherUsersFile(Refusal);
  bool noReader = false;
  const int fd = OpenExisting(FPlace, FOldWritable, noReader);
  if (fd < 0 && noReader) {
    Release();
    FAwaitsReader = true;
    return nullptr;
  }
  if (fd < 0 || ::fstat(fd, &FOldInfo) != 0) {
    Refusal = OpenFailure(Target, std::strerror(errno));
    if (fd >= 0) ::close(fd);
    Release();
    return nullptr;
  }
  FOld.Reset(S_ISREG(FOldInfo.st_mode) && FOldWritable ? ReadableToo(fd, FOldInfo) : fd);
  const int old = FOld.Get();
  if (!MayWriteInto(FPlace, FOldInfo)) return RefuseAnotherUsersFile(Refusal);
  ::fcntl(old, F_SETFL, ::fcntl(old, F_GETFL) & ~O_NONBLOCK);
  // A device, a FIFO or a terminal takes every writer; a lock on it, by us
  // or any program, would only make parallel runs refuse each other.
  if (!S_ISREG(FOldInfo.st_mode)) return WriteInPlace(false, Refusal);
  if (::flock(old, LOCK_EX | LOCK_NB) != 0) {
    Refusal = OpenFailure(Target, errno == EWOULDBLOCK ? "The file is in use by another process" : std::strerror(errno));
    Release();
    return nullptr;
  }
  if (FPlace.InProc) return WriteInPlace(true, Refusal);
  if (const std::string why = WhyNotReplaceable(old, FPlace, FOldInfo); !why.empty()) {
    Note = InPlaceNote(Target, FPlace, "it cannot be replaced", why);
    return WriteInPlace(true, Refusal);
  }
  // While it is written, the new content of a file that is there already is
  // for the run's eyes only: the old file's bits may keep others out, and
  // the hidden file takes them only when it takes its place.
  int error = 0;
  if (!FHidden.Create(FPlace, 0600, error)) {
    Note = InPlaceNote(Target, FPlace, "no new file can be made", std::strerror(error));
    return WriteInPlace(true, Refusal);
  }
  // A file with a second name keeps it, and one whose owner or group the
  // run could not give a new file (another user's, in a folder the run may
  // write) stays his: the new bytes are copied into it once whole.
  FCopyIntoOld = FOldInfo.st_nlink > 1 || (FOldWritable && !MayGiveOwnerAndGroup(FOldInfo));
  if (FCopyIntoOld && !FOldWritable) {
    Refusal = OpenFailure(Target, std::strerror(ETXTBSY));
    Release();
    return nullptr;
  }
  return WriteHidden();
}

TStream* TDownloadTarget::RefuseAnotherUsersFile(std::string& Refusal) {
  Refusal = OpenFailure(FTarget, AnotherUsersFileText(FPlace));
  Release();
  return nullptr;
}

TStream* TDownloadTarget::WriteInPlace(bool Regular, std::string& Refusal) {
  if (!FOldWritable) {
    Refusal = OpenFailure(FTarget, std::strerror(ETXTBSY));
    Release();
    return nullptr;
  }
  FInPlace = true;
  FStream = std::make_unique<TDownloadStream>(Duplicate(FOld.Get()), FTarget, Regular);
  return FStream.get();
}

TStream* TDownloadTarget::WriteHidden() {
  FStream = std::make_unique<TDownloadStream>(Duplicate(FHidden.Handle()), FHidden.Shown(), false);
  return FStream.get();
}

void TDownloadTarget::Restart() {
  if (!FStream) return;
  const bool regular = FInPlace ? S_ISREG(FOldInfo.st_mode) : true;
  if (!regular) return;
  FStream->Seek(0, TSeekOrigin::soBeginning);
  if (FInPlace) {
    FStream->TruncateAtFirstWrite();
  } else if (::ftruncate(FHidden.Handle(), 0) != 0) {
    throw EWriteError("Cannot write to file \"" + FHidden.Shown() + "\". " + std::strerror(errno));
  }
}

bool TDownloadTarget::Rewindable() const { return !FStream || !FInPlace || S_ISREG(FOldInfo.st_mode); }

int64_t TDownloadTarget::BytesWritten() {
  if (!FStream || (FInPlace && !S_ISREG(FOldInfo.st_mode))) return 0;
  return FStream->Position();
}

bool TDownloadTarget::ExistingFile(struct stat& Info) const {
  return FOld.Valid() && ::fstat(FOld.Get(), &Info) == 0 && S_ISREG(Info.st_mode);
}

void TDownloadTarget::ApplyModificationTime(int Fd, std::vector<std::string>& Notes) const {
  if (!FModified) return;
  // The access time is the moment of the download, as rsync leaves it.
  const timespec times[2] = {{0, UTIME_NOW}, *FModified};
  if (::futimens(Fd, times) == 0) return;
  Notes.push_back("! " + FPlace.Shown() + " could not take the server's time: " + std::strerror(errno));
}

bool TDownloadTarget::Commit(std::vector<std::string>& Notes, std::string& Failure) {
  Failure.clear();
  if (!FStream) return true;
  const std::string shown = FPlace.Shown();
  try {
    FStream->Flush();
    if (FInPlace) FStream->TruncateIfPending();
  } catch (const Exception& error) {
    Failure = "550 " + error.Message;
    return false;
  }
  if (FInPlace) {
    // A device or a FIFO has no time of the download's to keep.
    if (S_ISREG(FOldInfo.st_mode)) ApplyModificationTime(FOld.Get(), Notes);
    Release();
    return true;
  }
  if (FOld.Valid() && !PlaceStillHolds(FPlace, FOldInfo)) {
    Failure = "550 Cannot replace " + shown + ": the target changed during the transfer";
    return false;
  }
  if (FCopyIntoOld) {
    if (!CopyIntoOldFile(Failure)) return false;
    // The copy wrote the old file: its time is set after it.
    ApplyModificationTime(FOld.Get(), Notes);
    std::string left;
    std::string why;
    if (!Discard(left, why)) Notes.push_back("! The hidden file " + left + " could not be removed: " + why);
    return true;
  }
  if (FOld.Valid()) {
    if (const std::string missing = TakeOverAttributes(FHidden.Handle(), FOld.Get(), FOldInfo); !missing.empty()) {
      Notes.push_back("! The new " + shown + " lacks the old file's " + missing);
    }
  }
  // Before the rename, so that the name never shows the new bytes with the
  // download's time.
  ApplyModificationTime(FHidden.Handle(), Notes);
  int error = 0;
  const auto overwrite = FOld.Valid() ? TReplacementFile::TOverwrite::kSameFile : TReplacementFile::TOverwrite::kNothing;
  switch (FHidden.Commit(overwrite, &FOldInfo, true, error)) {
    case TReplacementFile::TCommit::kDone:
      Release();
      return true;
    case TReplacementFile::TCommit::kChanged:
      Failure = "550 Cannot replace " + shown + ": the target changed during the transfer";
      return false;
    case TReplacementFile::TCommit::kFailed:
      break;
  }
  Failure = "550 Cannot replace " + shown + ": " + std::strerror(error);
  return false;
}

// The whole download, checked in the hidden file, becomes the old file's
// bytes through the descriptor kept since the start, so that every name of
// it sees them. The room is asked for first, so that a full disk or a quota
// leaves the old file as it was; a failure halfway (an I/O error, a file
// system that cannot reserve room) leaves it partial.
bool TDownloadTarget::CopyIntoOldFile(std::string& Failure) {
  const int from = FHidden.Handle();
  const int to = FOld.Get();
  int error = ReserveRoom(to, from);
  std::vector<char> buffer(1 << 20);
  off_t at = 0;
  while (error == 0) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    for (ssize_t done = 0; done < got && error == 0;) {
      const ssize_t put = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(got - done), at + done);
      if (put > 0) {
        done += put;
      } else if (put == 0 || errno != EINTR) {
        error = put == 0 ? ENOSPC : errno;
      }
    }
    if (error != 0) break;
    at += got;
  }
  if (error == 0 && ::ftruncate(to, at) != 0) error = errno;
  if (error == 0 && ::fsync(to) != 0 && errno != EINVAL) error = errno;
  if (error == 0) return true;
  Failure = "550 Cannot replace " + FPlace.Shown() + ": " + std::strerror(error);
  return false;
}

bool TDownloadTarget::Discard(std::string& Left, std::string& Why) {
  Left.clear();
  Why.clear();
  if (FStream && FInPlace) {
    // What came stays; a failure to write it can be told no better now.
    try {
      FStream->Flush();
    } catch (const Exception&) {
    }
  }
  const std::string hidden = FHidden.Shown();
  int error = 0;
  const bool removed = FHidden.Discard(error);
  if (!removed) {
    Left = hidden;
    Why = std::strerror(error);
  }
  Release();
  return removed;
}

void TDownloadTarget::Release() {
  // The stream's own descriptor goes first; the lock goes with the last one.
  FStream.reset();
  FOld.Reset();
  FOldInfo = {};
  FOldWritable = false;
  FPlace = TPathPlace{};
  FInPlace = false;
  FCopyIntoOld = false;
  FModified.reset();
  FTarget.clear();
}

}  // namespace zavli
