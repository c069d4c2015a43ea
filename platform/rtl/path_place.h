#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/rtl/unique_fd.h"

namespace zavli {

// Where a path leads: the folder its last name is in, held open, and that
// name, found component by component from descriptors, so that a name
// swapped on the way can never redirect what is opened afterwards.
//
// A symbolic link is followed only where the sticky-folder rule allows it,
// applied here whatever fs.protected_symlinks says: in a folder that is
// sticky and writable by others, only a link of the user running the program
// (its effective uid) or of the folder's owner is followed. Anyone may plant
// a link in /tmp; none of theirs decides where we write.
//
// Inside /proc the rest of the path is left to the kernel (InProc): its
// links name open descriptors (/dev/stdout, /dev/fd/3), not paths.
struct TPathPlace {
  TUniqueFd Folder;  // an O_PATH descriptor of the folder
  std::string Name;  // the last name in Folder; inside /proc, the rest of the path
  std::string ShownFolder;  // the folder as a person reads it: "dir/", "" for the current one
  bool Exists = false;      // Name is there; Entry is what it is (links not followed)
  struct stat Entry {};
  bool InProc = false;
  // Why the walk failed: an errno value, and the link that was not followed
  // (Error is then EACCES).
  int Error = 0;
  std::string RefusedLink;

  // "dir/name" as a person reads it, links' texts taken in.
  std::string Shown() const { return ShownFolder + Name; }
  // "dir/", or "." for the current folder.
  std::string FolderForText() const { return ShownFolder.empty() ? "." : ShownFolder; }
};

// Walks Path (absolute, or from the current folder). False when a folder on
// the way cannot be reached, a link may not be followed, the path names a
// folder (a last name that is empty, "." or ".."), or links loop; Place then
// says why. A last name that does not exist is found (Exists false).
bool FindPathPlace(const std::string& Path, TPathPlace& Place);

// The reason of a failed walk for a message: "not following LINK: a link of
// another user in a sticky folder others may write", or the errno text.
std::string PlaceFailureText(const TPathPlace& Place);

// openat() of the place's name that never follows a link there (except
// inside /proc); -1 with errno as open() leaves it.
int OpenAtPlace(const TPathPlace& Place, int Flags, mode_t Mode = 0);

// Whether the file File (an fstat of what the place's name holds) may
// receive what this program writes. In a folder that is sticky and writable
// by others, a regular file or a FIFO may only when it belongs to the user
// running the program or to the folder's owner: the rule of the kernel's
// fs.protected_regular and fs.protected_fifos, applied here whatever they
// say, as the link rule is. Anyone may make a file in /tmp at a name a job
// is known to write; none of theirs receives the job's bytes, nor gives the
// new file his owner and mode.
bool MayWriteInto(const TPathPlace& Place, const struct stat& File);

// The reason for a file MayWriteInto refused, for a message: "not writing
// into NAME: a file of another user in a sticky folder others may write".
std::string AnotherUsersFileText(const TPathPlace& Place);

// Whether the sticky bit of the place's folder keeps this process from
// renaming over or removing File there: only the file's owner, the folder's
// or root may.
bool StickyKeepsOut(const TPathPlace& Place, const struct stat& File);

// Whether the place's name still leads to the file Expected describes (the
// same device and inode), links not followed.
bool PlaceStillHolds(const TPathPlace& Place, const struct stat& Expected);

}  // namespace zavli
