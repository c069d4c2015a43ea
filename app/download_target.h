#pragma once

#include <string>

namespace zavli {

// Where the tool's download writes, so that a failed or aborted download
// never costs the user the file that was there before: a new hidden file in
// the target's folder (".NAME.zavli-XXXXXX", created exclusively), renamed
// over the target only once the request has ended without error.
//
// The hidden file that is to replace a file is readable by the run alone
// until it takes the old file's place (and its permission bits); a new file
// is made as any new file is.
//
// A symbolic link is followed and its target replaced, so the link stays a
// link. A target that is not a regular file (/dev/null, a FIFO, a terminal,
// /dev/stdout and the other links into /proc) is written in place, as is one
// the user may not write (the download then fails as it always did), and
// one that no rename could replace: where the folder refuses new files, or
// the file is mounted over its name or is another user's in a sticky folder
// (each said in a "! " line). On the loop's thread only.
class TDownloadTarget {
 public:
  TDownloadTarget() = default;
  // A temporary file not committed by then is removed.
  ~TDownloadTarget();
  TDownloadTarget(const TDownloadTarget&) = delete;
  TDownloadTarget& operator=(const TDownloadTarget&) = delete;

  // Decides where the download of Target goes and returns the file name for
  // the FTP client: the temporary file, or Target itself to write in place.
  // Note is the "! " line to show, or empty.
  std::string Prepare(const std::string& Target, std::string& Note);

  // After the request ended without error: the temporary file gets the old
  // file's permission bits (and owner, where that may be given), reaches the
  // disk, and replaces the target. False, with the reason in Why, when that
  // failed ("<target>: <reason>"); the temporary file is gone either way.
  bool Commit(std::string& Why);

  // After a failure or an abort: the temporary file goes and the target
  // stays as it was.
  void Discard();

 private:
  // The file replaced (links followed) and the one that replaces it; both
  // empty while writing in place.
  std::string FTarget;
  std::string FTemporary;
};

}  // namespace zavli
