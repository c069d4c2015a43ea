#include "app/download_target.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/forms/close_signals.h"

namespace zavli {

namespace {

// Links followed at most, as the kernel does before it gives up with ELOOP.
constexpr int kMaxLinks = 40;
// Room left in the temporary file's name for the rest of it (".", the
// ".zavli-XXXXXX" suffix) within NAME_MAX.
constexpr std::size_t kMaxNameStem = NAME_MAX - 16;

// The temporary file, for a second signal that ends the program from its
// handler: the path is written before the flag is raised, and the handler
// reads nothing else.
char gTemporaryPath[PATH_MAX + 1];
std::atomic<bool> gTemporaryArmed{false};

void RemoveTemporaryNow() {
  if (gTemporaryArmed.load()) ::unlink(gTemporaryPath);
}

void ArmImmediateRemoval(const std::string& Path) {
  gTemporaryArmed.store(false);
  if (Path.size() > PATH_MAX) return;
  std::memcpy(gTemporaryPath, Path.c_str(), Path.size() + 1);
  gTemporaryArmed.store(true);
  SetImmediateExitHook(&RemoveTemporaryNow);
}

void DisarmImmediateRemoval() { gTemporaryArmed.store(false); }

// "dir/" for "dir/name", "" for a bare name.
std::string FolderOf(const std::string& Path) {
  const std::size_t slash = Path.rfind('/');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

std::string NameOf(const std::string& Path) {
  const std::size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Whether Path is in /proc, also by way of a folder that leads there
// (/dev/fd is a link to /proc/self/fd).
bool InProc(const std::string& Path) {
  if (Path.rfind("/proc/", 0) == 0) return true;
  const std::string folder = FolderOf(Path);
  char real[PATH_MAX];
  if (::realpath(folder.empty() ? "." : folder.c_str(), real) == nullptr) return false;
  const std::string_view resolved = real;
  return resolved == "/proc" || resolved.rfind("/proc/", 0) == 0;
}

// The file a chain of symbolic links ends at (Path itself when it is none),
// which may not exist yet. False when the chain loops, cannot be read, or
// leads into /proc, whose links name open descriptors rather than files
// (/dev/stdout, /dev/fd/3; the name such a link shows may be gone, as in
// "/tmp/x (deleted)"): those are written through as given.
bool FollowLinks(const std::string& Path, std::string& Final) {
  std::string current = Path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    if (InProc(current)) return false;
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      Final = current;
      return errno == ENOENT;
    }
    if (!S_ISLNK(info.st_mode)) {
      Final = current;
      return true;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof target)) return false;
    std::string next(target, static_cast<std::size_t>(length));
    current = next[0] == '/' ? next : FolderOf(current) + next;
  }
  return false;
}

std::string RandomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Uniqueness comes from O_EXCL; randomness only makes a clash unlikely.
    static unsigned counter = 0;
    const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix += kLetters[byte % (sizeof kLetters - 1)];
  return suffix;
}

// Creates a new, empty hidden file beside Final with Mode (less the umask);
// its name, or "" with errno kept in Error.
std::string CreateTemporaryBeside(const std::string& Final, mode_t Mode, int& Error) {
  const std::string stem = FolderOf(Final) + "." + NameOf(Final).substr(0, kMaxNameStem) + ".zavli-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = stem + RandomSuffix();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Mode);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) break;
  }
  Error = errno;
  return {};
}

// Gives the new file what the old one had: its owner where that may be
// given (a run as root keeps a user's file the user's), then its permission
// bits, which a change of owner may have cleared.
void TakeOverAttributes(int Fd, const struct stat& Old) {
  if (Old.st_uid != ::geteuid() || Old.st_gid != ::getegid()) {
    if (::fchown(Fd, Old.st_uid, Old.st_gid) != 0) {
      [[maybe_unused]] const int ignored = ::fchown(Fd, static_cast<uid_t>(-1), Old.st_gid);
    }
  }
  ::fchmod(Fd, Old.st_mode & 0777);
}

// The file's bytes on the disk, with the old file's attributes when there is
// one (Old), before the rename makes them the target's, so that a power cut
// leaves the old file or the whole new one. One descriptor does all of it,
// opened while the file still has the bits it was made with, so that old
// bits without the owner's read bit (0200) cannot keep the sync out; a name
// swapped for a link is not followed.
int FinishTemporary(const std::string& Path, const struct stat* Old) {
  int fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // A umask that took the owner's read bit from a new file.
  if (fd < 0 && errno == EACCES) fd = ::open(Path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  if (Old != nullptr) TakeOverAttributes(fd, *Old);
  // A file system that cannot sync (EINVAL) has nothing to wait for.
  const int error = (::fsync(fd) == 0 || errno == EINVAL) ? 0 : errno;
  ::close(fd);
  return error;
}

// Why Final, a regular file the run may write, cannot be replaced by a new
// file renamed over it although its folder takes new files: "" when it can.
// Such a file is written in place, as before there was a hidden file, rather
// than fail once the whole download has come.
std::string WhyNotReplaceable(const std::string& Final, const struct stat& Info) {
  // A file mounted over its name (a bind mount, as containers have them):
  // a rename onto it fails with EBUSY.
  struct statx extended {};
  if (::statx(AT_FDCWD, Final.c_str(), 0, STATX_BASIC_STATS, &extended) == 0 &&
      (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
      (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    return "a file mounted there";
  }
  // In a sticky folder only the file's owner, the folder's or root may
  // replace it.
  const std::string folder = FolderOf(Final).empty() ? "." : FolderOf(Final);
  struct stat folderInfo {};
  const uid_t me = ::geteuid();
  if (::stat(folder.c_str(), &folderInfo) == 0 && (folderInfo.st_mode & S_ISVTX) != 0 && me != 0 &&
      Info.st_uid != me && folderInfo.st_uid != me) {
    return "another user's file in a sticky folder";
  }
  return {};
}

// The note of a download written in place although a hidden file was meant:
// "! Writing NAME in place: WHAT in FOLDER (WHY)".
std::string InPlaceNote(const std::string& Target, const std::string& Final, const std::string& What,
                        const std::string& Why) {
  const std::string folder = FolderOf(Final).empty() ? "." : FolderOf(Final);
  return "! Writing " + Target + " in place: " + What + " in " + folder + " (" + Why + ")";
}

}  // namespace

TDownloadTarget::~TDownloadTarget() { Discard(); }

std::string TDownloadTarget::Prepare(const std::string& Target, std::string& Note) {
  Discard();
  Note.clear();
  if (Target.empty() || NameOf(Target).empty()) return Target;
  struct stat info {};
  const bool exists = ::stat(Target.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) return Target;
  std::string final;
  if (!FollowLinks(Target, final)) return Target;
  // A file the user may not change is not replaced behind its back.
  if (exists && ::access(final.c_str(), W_OK) != 0) return Target;
  if (exists) {
    if (const std::string why = WhyNotReplaceable(final, info); !why.empty()) {
      Note = InPlaceNote(Target, final, "it cannot be replaced", why);
      return Target;
    }
  }
  int error = 0;
  // While it is written, the new content of a file that is there already is
  // for the run's eyes only: the old file's bits may keep others out, and
  // the hidden file takes them only when it takes its place. A new file is
  // made as any new file is.
  const std::string temporary = CreateTemporaryBeside(final, exists ? 0600 : 0666, error);
  if (temporary.empty()) {
    if (exists) {
      Note = InPlaceNote(Target, final, "no new file can be made", std::strerror(error));
    }
    return Target;
  }
  FTarget = final;
  FTemporary = temporary;
  ArmImmediateRemoval(FTemporary);
  return FTemporary;
}

bool TDownloadTarget::Commit(std::string& Why) {
  if (FTemporary.empty()) return true;
  struct stat old {};
  const bool replacing = ::stat(FTarget.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  int error = FinishTemporary(FTemporary, replacing ? &old : nullptr);
  if (error == 0 && ::rename(FTemporary.c_str(), FTarget.c_str()) != 0) error = errno;
  if (error != 0) {
    Why = FTarget + ": " + std::strerror(error);
    Discard();
    return false;
  }
  DisarmImmediateRemoval();
  FTemporary.clear();
  FTarget.clear();
  return true;
}

void TDownloadTarget::Discard() {
  if (FTemporary.empty()) return;
  DisarmImmediateRemoval();
  ::unlink(FTemporary.c_str());
  FTemporary.clear();
  FTarget.clear();
}

}  // namespace zavli
