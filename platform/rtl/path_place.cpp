#include "platform/rtl/path_place.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string_view>

namespace zavli {

namespace {

// Links followed at most, as the kernel does before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

// Puts the components of Path in front of Rest, in order. "a//b/" gives
// "a", "", "b", "": an empty or "." component is skipped on the way and
// names a folder at the end.
void Prepend(std::deque<std::string>& Rest, std::string_view Path) {
  std::deque<std::string> parts;
  std::size_t start = Path.front() == '/' ? 1 : 0;
  for (;;) {
    const std::size_t slash = Path.find('/', start);
    parts.emplace_back(Path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  Rest.insert(Rest.begin(), parts.begin(), parts.end());
}

bool OnProc(int Folder) {
  struct statfs info {};
  return ::fstatfs(Folder, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// Whether a link or a file of Owner in Folder may decide what we write: in
// a folder that is sticky and writable by others, only one of ours or of
// the folder's owner (the kernel's fs.protected_* rules at level 1).
bool TrustedIn(int Folder, uid_t Owner) {
  struct stat folder {};
  if (::fstat(Folder, &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || Owner == ::geteuid() || Owner == folder.st_uid;
}

int OpenFolder(int At, const char* Name) { return ::openat(At, Name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

std::string Join(const std::string& First, const std::deque<std::string>& Rest) {
  std::string path = First;
  for (const std::string& part : Rest) path += "/" + part;
  return path;
}

}  // namespace

bool FindPathPlace(const std::string& Path, TPathPlace& Place) {
  Place = TPathPlace{};
  auto fail = [&Place](int Error) {
    Place.Error = Error;
    return false;
  };
  if (Path.empty()) return fail(ENOENT);
  std::deque<std::string> rest;
  Prepend(rest, Path);
  const bool absolute = Path.front() == '/';
  TUniqueFd folder(OpenFolder(AT_FDCWD, absolute ? "/" : "."));
  if (!folder.Valid()) return fail(errno);
  std::string shown = absolute ? "/" : "";
  bool inProc = OnProc(folder.Get());
  int links = 0;
  while (!rest.empty()) {
    std::string name = std::move(rest.front());
    rest.pop_front();
    const bool last = rest.empty();
    if (name.empty() || name == "." || name == "..") {
      if (last) return fail(EISDIR);
      if (name == "..") {
        TUniqueFd up(OpenFolder(folder.Get(), ".."));
        if (!up.Valid()) return fail(errno);
        folder = std::move(up);
        inProc = OnProc(folder.Get());
      }
      if (!name.empty()) shown += name + "/";
      continue;
    }
    if (inProc) {
      Place.Name = Join(name, rest);
      Place.InProc = true;
      break;
    }
    struct stat info {};
    if (::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !last) return fail(errno);
      Place.Name = name;
      break;
    }
    if (S_ISLNK(info.st_mode)) {
      if (!TrustedIn(folder.Get(), info.st_uid)) {
        Place.RefusedLink = shown + name;
        return fail(EACCES);
      }
      if (++links > kMaxLinks) return fail(ELOOP);
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(folder.Get(), name.c_str(), target, sizeof target);
      if (length < 0) return fail(errno);
      if (length == 0) return fail(ENOENT);
      if (length == static_cast<ssize_t>(sizeof target)) return fail(ENAMETOOLONG);
      const std::string_view text(target, static_cast<std::size_t>(length));
      if (text.front() == '/') {
        TUniqueFd root(OpenFolder(AT_FDCWD, "/"));
        if (!root.Valid()) return fail(errno);
        folder = std::move(root);
        inProc = OnProc(folder.Get());
        shown.assign(1, '/');  // (not = "/": a false -Wrestrict of GCC 12)
      }
      Prepend(rest, text);
      continue;
    }
    if (last) {
      Place.Name = name;
      Place.Exists = true;
      Place.Entry = info;
      break;
    }
    if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR);
    // O_NOFOLLOW: a folder swapped for a link since the look above is not
    // entered.
    TUniqueFd next(OpenFolder(folder.Get(), name.c_str()));
    if (!next.Valid()) return fail(errno);
    folder = std::move(next);
    inProc = OnProc(folder.Get());
    shown += name + "/";
  }
  Place.Folder = std::move(folder);
  Place.ShownFolder = shown;
  return true;
}

std::string PlaceFailureText(const TPathPlace& Place) {
  if (!Place.RefusedLink.empty()) {
    return "not following " + Place.RefusedLink + ": a link of another user in a sticky folder others may write";
  }
  return std::strerror(Place.Error);
}

int OpenAtPlace(const TPathPlace& Place, int Flags, mode_t Mode) {
  return ::openat(Place.Folder.Get(), Place.Name.c_str(), Flags | (Place.InProc ? 0 : O_NOFOLLOW), Mode);
}

bool MayWriteInto(const TPathPlace& Place, const struct stat& File) {
  if (Place.InProc || (!S_ISREG(File.st_mode) && !S_ISFIFO(File.st_mode))) return true;
  return TrustedIn(Place.Folder.Get(), File.st_uid);
}

std::string AnotherUsersFileText(const TPathPlace& Place) {
  return "not writing into " + Place.Shown() + ": a file of another user in a sticky folder others may write";
}

bool StickyKeepsOut(const TPathPlace& Place, const struct stat& File) {
  const uid_t me = ::geteuid();
  struct stat folder {};
  return me != 0 && File.st_uid != me && ::fstat(Place.Folder.Get(), &folder) == 0 &&
         (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != me;
}

bool PlaceStillHolds(const TPathPlace& Place, const struct stat& Expected) {
  struct stat now {};
  if (::fstatat(Place.Folder.Get(), Place.Name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return now.st_dev == Expected.st_dev && now.st_ino == Expected.st_ino;
}

}  // namespace zavli
