/*
 * Replaces files by writing a hidden neighbour and renaming it into place. ReplaceFileWith shows
 * the whole path: find the place, refuse what cannot be replaced, Create, write through Handle,
 * Commit, and Discard on failure. An open FFile is what makes a TReplacementFile active; Commit
 * and Discard end that state through Forget, while a Commit that did not succeed leaves it active
 * for Discard or the destructor.
 */
#include "platform/rtl/replacement_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/temporary_files.h"

namespace zavli {

namespace {

// Room left in the hidden file's name for the rest of it (".", the
// ".zavli-XXXXXX" suffix) within NAME_MAX.
constexpr std::size_t kMaxNameStem = NAME_MAX - 16;

std::string RandomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  // GRND_NONBLOCK makes the call fail rather than wait when the kernel's random source is not
  // ready yet; the fallback below then serves.
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Uniqueness comes from O_EXCL; randomness only makes a clash unlikely.
    static unsigned counter = 0;
    // The counter gives each call in this process another seed, and the process id sets apart
    // programs running side by side.
    const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string suffix;
  // The array's size counts its closing NUL, hence the - 1: 36 letters, so a byte of 40 gives
  // index 4, "e".
  for (unsigned char byte : bytes) suffix += kLetters[byte % (sizeof kLetters - 1)];
  return suffix;
}

// A file system that cannot sync (EINVAL) has nothing to wait for.
int SyncError(int Fd) { return (::fsync(Fd) == 0 || errno == EINVAL) ? 0 : errno; }

// Puts From in To's place only when To is free. Where the file system has no
// RENAME_NOREPLACE, a hard link is as exclusive; where it has neither, a look
// before the rename is the best left.
TReplacementFile::TCommit RenameNoReplace(int Folder, const char* From, const char* To, int& Error) {
  if (::renameat2(Folder, From, Folder, To, RENAME_NOREPLACE) == 0) return TReplacementFile::TCommit::kDone;
  if (errno == EEXIST) return TReplacementFile::TCommit::kChanged;
  // EINVAL is a file system without the flag and ENOSYS a kernel without the call; another error
  // is a real failure and no fallback is tried.
  if (errno != EINVAL && errno != ENOSYS) {
    Error = errno;
    return TReplacementFile::TCommit::kFailed;
  }
  // linkat fails with EEXIST when To is taken, which gives the exclusiveness. For a moment the
  // file has both names, then the hidden one goes.
  if (::linkat(Folder, From, Folder, To, 0) == 0) {
    ::unlinkat(Folder, From, 0);
    return TReplacementFile::TCommit::kDone;
  }
  if (errno == EEXIST) return TReplacementFile::TCommit::kChanged;
  struct stat there {};
  if (::fstatat(Folder, To, &there, AT_SYMLINK_NOFOLLOW) == 0) return TReplacementFile::TCommit::kChanged;
  if (::renameat(Folder, From, Folder, To) == 0) return TReplacementFile::TCommit::kDone;
  Error = errno;
  return TReplacementFile::TCommit::kFailed;
}

const char* KindOf(mode_t Mode) {
  if (S_ISDIR(Mode)) return "a folder";
  if (S_ISFIFO(Mode)) return "a FIFO";
  if (S_ISCHR(Mode)) return "a character device";
  if (S_ISBLK(Mode)) return "a block device";
  if (S_ISSOCK(Mode)) return "a socket";
  return "not a file";
}

// The reason Place cannot be replaced as it stands, "" when it can.
std::string WhyNotReplaceable(const TPathPlace& Place) {
  // Comes first because a place in /proc is never looked up: its Exists stays false and its Entry
  // empty.
  if (Place.InProc) return "not a regular file (a name in /proc)";
  if (Place.Exists && !S_ISREG(Place.Entry.st_mode)) {
    return std::string("not a regular file (") + KindOf(Place.Entry.st_mode) + ")";
  }
  // What he leaves there would be read as this program's.
  if (Place.Exists && StickyKeepsOut(Place, Place.Entry)) return "another user's file in a sticky folder";
  return {};
}

}  // namespace

TReplacementFile::~TReplacementFile() {
  int ignored = 0;
  Discard(ignored);
}

bool TReplacementFile::Create(const TPathPlace& Place, mode_t Mode, int& Error) {
  // An object may be used again: a file still pending from an earlier Create is removed first, and
  // the outcome of that removal is not reported.
  Discard(Error);
  Error = 0;
  // A descriptor of our own, so that Commit and Discard reach the same folder even after Place is
  // gone or the path to it was renamed.
  TUniqueFd folder(::fcntl(Place.Folder.Get(), F_DUPFD_CLOEXEC, 0));
  if (!folder.Valid()) {
    Error = errno;
    return false;
  }
  // At its longest the name is 1 + 239 + 7 + 6 = 253 bytes, within the 255 of NAME_MAX.
  const std::string stem = "." + Place.Name.substr(0, kMaxNameStem) + ".zavli-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = stem + RandomSuffix();
    const int fd = ::openat(folder.Get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Mode);
    if (fd >= 0) {
      // Members are set only once the file is open, so a failed Create leaves the object inactive.
      FFolder = std::move(folder);
      FTargetName = Place.Name;
      FShownFolder = Place.ShownFolder;
      FName = name;
      FFile.Reset(fd);
      FSlot = RegisterTemporaryFile(FFolder.Get(), FName);
      return true;
    }
    // Only a name already taken is worth another suffix. After 100 clashes the caller gets EEXIST.
    if (errno != EEXIST) break;
  }
  Error = errno;
  return false;
}

TReplacementFile::TCommit TReplacementFile::Commit(TOverwrite Overwrite, const struct stat* Expected, bool Sync,
                                                   int& Error) {
  Error = 0;
  if (!Active()) {
    Error = EBADF;
    return TCommit::kFailed;
  }
  // The bytes must reach the disk before the rename, or a crash could leave the name on a file
  // whose content never arrived.
  if (Sync && (Error = SyncError(FFile.Get())) != 0) return TCommit::kFailed;
  TCommit result = TCommit::kDone;
  const int folder = FFolder.Get();
  switch (Overwrite) {
    case TOverwrite::kNothing:
      result = RenameNoReplace(folder, FName.c_str(), FTargetName.c_str(), Error);
      break;
    case TOverwrite::kSameFile: {
      struct stat now {};
      // A missing Expected, or a name that is gone or cannot be looked up, counts as changed too;
      // Error then stays 0.
      if (Expected == nullptr || ::fstatat(folder, FTargetName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
          now.st_dev != Expected->st_dev || now.st_ino != Expected->st_ino) {
        return TCommit::kChanged;
      }
      [[fallthrough]];
    }
    case TOverwrite::kAnything:
      if (::renameat(folder, FName.c_str(), folder, FTargetName.c_str()) != 0) {
        Error = errno;
        result = TCommit::kFailed;
      }
      break;
  }
  // The hidden name no longer exists, so the object lets go of it and a later Discard has nothing
  // to remove.
  if (result == TCommit::kDone) Forget();
  return result;
}

bool TReplacementFile::Discard(int& Error) {
  Error = 0;
  if (!Active()) return true;
  const bool removed = ::unlinkat(FFolder.Get(), FName.c_str(), 0) == 0 || errno == ENOENT;
  if (!removed) Error = errno;
  // Done even when the removal failed, so it is not tried again. FName and FShownFolder stay,
  // which lets Shown() still name the file left behind.
  Forget();
  return removed;
}

void TReplacementFile::Forget() {
  // The list was given FFolder's descriptor number, so the entry goes before that descriptor is
  // closed.
  UnregisterTemporaryFile(FSlot);
  FSlot = -1;
  FFile.Reset();
  FFolder.Reset();
}

bool ReplaceFileWith(const std::string& Path, std::string_view Bytes, mode_t Mode, std::string& Why) {
  TPathPlace place;
  if (!FindPathPlace(Path, place)) {
    Why = PlaceFailureText(place);
    return false;
  }
  if (Why = WhyNotReplaceable(place); !Why.empty()) return false;
  TReplacementFile file;
  int error = 0;
  if (!file.Create(place, Mode, error)) {
    Why = std::strerror(error);
    return false;
  }
  // A write may take only part: of 10 bytes with 4 taken, the next call offers the 6 from offset
  // 4. EINTR simply tries again, and a write of nothing becomes ENOSPC so that the loop ends.
  // Empty Bytes skip the loop and give an empty file.
  for (std::size_t done = 0; done < Bytes.size() && error == 0;) {
    const ssize_t n = ::write(file.Handle(), Bytes.data() + done, Bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      error = n == 0 ? ENOSPC : errno;
    }
  }
  if (error == 0) {
    // Under kAnything the commit is either done or failed, never kChanged, so error holds a reason
    // whenever the code goes on below.
    const TReplacementFile::TCommit result = file.Commit(TReplacementFile::TOverwrite::kAnything, nullptr, true, error);
    if (result == TReplacementFile::TCommit::kDone) return true;
  }
  Why = std::strerror(error);
  int ignored = 0;
  if (!file.Discard(ignored)) Why += " (" + file.Shown() + " is left behind)";
  return false;
}

bool CheckReplaceable(const std::string& Path, std::string& Why) {
  TPathPlace place;
  if (!FindPathPlace(Path, place)) {
    // What is missing may yet be made; only a refused link, or a path that
    // can name no file, stops the run now.
    if (place.RefusedLink.empty() && place.Error != EISDIR && place.Error != ELOOP) return true;
    Why = PlaceFailureText(place);
    return false;
  }
  Why = WhyNotReplaceable(place);
  return Why.empty();
}

}  // namespace zavli
