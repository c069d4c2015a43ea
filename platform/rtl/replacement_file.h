#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/rtl/path_place.h"
#include "platform/rtl/unique_fd.h"

namespace zavli {

// A new file that is to take a name's place, written beside it under a
// hidden name and put there only once whole: ".NAME.zavli-XXXXXX", made
// exclusively in the folder of the name, on the list of temporary files that
// a deadly signal removes, then either committed (synced, renamed over the
// name, with the check the caller asks for) or discarded (removed). Every file
// this program replaces goes through one of these, so that none is ever seen
// half written and none is another user's when the program is done. On the
// loop's thread.
class TReplacementFile {
 public:
  TReplacementFile() = default;
  // A file neither committed nor discarded by then is removed.
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  // What the commit may find at the name and still replace.
  enum class TOverwrite {
    kAnything,  // whatever is there: the result is ours, whoever made the old one
    kNothing,   // nothing: a name that was free must still be free
    kSameFile,  // only the file Expected describes (device and inode)
  };
  enum class TCommit { kDone, kChanged, kFailed };

  // Makes the hidden file beside Place's name with Mode (less the umask),
  // open for reading and writing. False with the errno value in Error.
  bool Create(const TPathPlace& Place, mode_t Mode, int& Error);
  bool Active() const { return FFile.Valid(); }
  int Handle() const { return FFile.Get(); }
  // "dir/.NAME.zavli-XXXXXX", for messages.
  std::string Shown() const { return FShownFolder + FName; }

  // Syncs the file when Sync, then renames it over the name. kChanged when
  // the name no longer holds what Overwrite allows; kFailed with the errno
  // value in Error. Either way the file stays until Discard.
  TCommit Commit(TOverwrite Overwrite, const struct stat* Expected, bool Sync, int& Error);

  // Removes the file. False, with the errno value in Error, when it could
  // not be removed (a folder made read-only or immutable meanwhile): it is
  // then left behind, under the name Shown() gives.
  bool Discard(int& Error);

 private:
  void Forget();

  TUniqueFd FFolder;
  std::string FTargetName;
  std::string FShownFolder;
  std::string FName;
  TUniqueFd FFile;
  int FSlot = -1;
};

// Makes Bytes the whole content of the file at Path through a
// TReplacementFile (new files get Mode less the umask), under the link rule
// of FindPathPlace. What Path names must be a regular file or nothing. False
// with the reason in Why. For small files written at once: the result file,
// a report.
bool ReplaceFileWith(const std::string& Path, std::string_view Bytes, mode_t Mode, std::string& Why);

// Whether ReplaceFileWith could replace Path as it stands: no link on the
// way that may not be followed, and a regular file or nothing at the end,
// which a sticky folder lets this process replace. A folder on the way that
// is missing is not judged (the write will say so). False with the reason in
// Why: "not a regular file (a FIFO)", "another user's file in a sticky
// folder", the link text of PlaceFailureText.
bool CheckReplaceable(const std::string& Path, std::string& Why);

}  // namespace zavli
