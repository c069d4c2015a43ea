/*
 * Dresses a new file in the old one's owner, group, permission bits and extended attributes,
 * working on two open descriptors. TakeOverAttributes goes on after a failure, gathering the names
 * of what it could not set, so one refused attribute does not cost the others. NamesOf and CopyOne
 * ask the kernel for a size first and then for the data, and start over when the data has outgrown
 * the buffer in between.
 */
#include "platform/rtl/file_attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace zavli {

namespace {

constexpr std::string_view kAccessAcl = "system.posix_acl_access";
constexpr std::string_view kCapabilities = "security.capability";

// The attribute names of Fd, NUL-separated as the kernel lists them; empty
// when it has none or they cannot be listed (Error then set).
std::vector<char> NamesOf(int Fd, int& Error) {
  Error = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::flistxattr(Fd, nullptr, 0);
    if (size <= 0) {
      // A file system without extended attributes (ENOTSUP) counts as an empty list, not as a
      // failure.
      if (size < 0 && errno != ENOTSUP) Error = errno;
      return {};
    }
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(Fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    // ERANGE: one was added between the two calls.
    if (errno != ERANGE) {
      Error = errno;
      return {};
    }
  }
  Error = ERANGE;
  return {};
}

// Each name ends in a NUL, so its view measures itself and the next one starts size + 1 further
// on: "user.a" and "user.b" lie at 0 and 7 of 14 bytes.
bool Lists(const std::vector<char>& Names, std::string_view Name) {
  for (std::size_t at = 0; at < Names.size();) {
    const std::string_view name(Names.data() + at);
    if (name == Name) return true;
    at += name.size() + 1;
  }
  return false;
}

// Copies one attribute; 0 or the errno value.
int CopyOne(int To, int From, const char* Name) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::fgetxattr(From, Name, nullptr, 0);
    if (size < 0) return errno;
    std::vector<char> value(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(From, Name, value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return errno;
    return ::fsetxattr(To, Name, value.data(), static_cast<std::size_t>(got), 0) == 0 ? 0 : errno;
  }
  return ERANGE;
}

}  // namespace

std::string TakeOverAttributes(int To, int From, const struct stat& Old) {
  std::string failed;
  int firstError = 0;
  auto fail = [&](std::string_view Name, int Error) {
    failed += (failed.empty() ? "" : ", ") + std::string(Name);
    if (firstError == 0) firstError = Error;
  };
  if (Old.st_uid != ::geteuid() || Old.st_gid != ::getegid()) {
    if (::fchown(To, Old.st_uid, Old.st_gid) != 0) {
      // Kept now, because the calls below overwrite errno.
      const int ownerError = errno;
      struct stat now {};
      // An owner of -1 is left as it is: a user who may not give the file away may still set a
      // group of his own.
      const bool groupKept = ::fchown(To, static_cast<uid_t>(-1), Old.st_gid) == 0;
      // The joint fchown may have failed over the group alone, so the owner is reported only when
      // it really differs.
      if (::fstat(To, &now) == 0 && now.st_uid != Old.st_uid) fail("owner", ownerError);
      if (!groupKept) fail("group", ownerError);
    }
  }
  if (::fchmod(To, Old.st_mode & 0777) != 0) fail("permission bits", errno);

  int error = 0;
  const std::vector<char> names = NamesOf(From, error);
  if (error != 0) fail("(the list)", error);
  for (std::size_t at = 0; at < names.size();) {
    const std::string_view name(names.data() + at);
    at += name.size() + 1;
    if (name == kCapabilities) continue;
    // ENODATA means the attribute went away after the list was read, so there is nothing to carry
    // over.
    if (const int copyError = CopyOne(To, From, name.data()); copyError != 0 && copyError != ENODATA) {
      fail(name, copyError);
    }
  }
  // An ACL the new file took from its folder's default ACL is not the old
  // file's.
  if (error == 0 && !Lists(names, kAccessAcl)) ::fremovexattr(To, kAccessAcl.data());
  if (failed.empty()) return {};
  return failed + ": " + std::strerror(firstError);
}

bool MayGiveOwnerAndGroup(const struct stat& Old) {
  if (::geteuid() == 0) return true;
  if (Old.st_uid != ::geteuid()) return false;
  // Asked apart from the list below, since getgroups need not include the effective group.
  if (Old.st_gid == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, Old.st_gid) != groups.begin() + got;
}

}  // namespace zavli
