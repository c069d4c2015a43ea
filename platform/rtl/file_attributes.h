#pragma once

#include <sys/stat.h>

#include <string>

namespace zavli {

// Gives the file open as To what the file open as From (whose fstat is Old)
// is besides its bytes, as far as the program may give it: the owner and
// group (a run as root keeps a user's file the user's), then the permission
// bits (a change of owner may have cleared them; set-user-ID and set-group-ID
// are not carried to new content), then the extended attributes: user.*, the
// POSIX ACL, security.* and trusted.* where the kernel allows.
// security.capability is left behind on purpose: the kernel itself drops file
// capabilities when a file's bytes change.
//
// Returns "" when every attribute came over, else the names of those that
// could not be copied and the first reason: "owner, user.a, security.b:
// Operation not permitted".
std::string TakeOverAttributes(int To, int From, const struct stat& Old);

// Whether this process may give a new file the owner and group of the file
// Old describes: root may; another user only when the file is his own and
// its group one of his.
bool MayGiveOwnerAndGroup(const struct stat& Old);

}  // namespace zavli
