#pragma once

#include <sys/stat.h>

#include <time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/path_place.h"
#include "platform/rtl/replacement_file.h"
#include "platform/rtl/unique_fd.h"

namespace zavli {

class TStream;
class TDownloadStream;

// Where the tool's download writes, so that neither a failed download nor
// another user who may make names in the folder (a drop folder, /tmp)
// decides what becomes of the local file.
//
// The target is found when the run starts, before anything connects
// (FindPathPlace: a link only where the sticky-folder rule allows it), and
// a file already there is opened without truncating and kept open to the
// end, unless it is another user's in a sticky folder others may write
// (MayWriteInto), which refuses the run. A regular one is locked (flock,
// exclusive: another holder refuses the run), and the new file takes its
// owner, group, permission bits and extended attributes from that
// descriptor, never from whatever the name holds at the end.
//
// The bytes go to a hidden file beside it (TReplacementFile, private to the
// run while it replaces a file), put in the target's place only once the
// request has ended without error: over the very file that was there at the
// start, or, for a new target, where nothing has appeared since; a name
// taken over meanwhile fails the run and nothing of the other user's is
// replaced. A file with more than one hard link keeps them, and one whose
// owner and group the run may not give a new file (another user's, written
// by a run that is not root) stays his: the new bytes are copied into it
// through the kept descriptor instead.
//
// Written in place: a target that is not a regular file (/dev/null, a FIFO,
// once it has a reader, a terminal, /dev/stdout and the other names in /proc), and one no rename
// could replace: where the folder refuses new files, or the file is mounted
// over its name or is another user's in a sticky folder (each said in a
// "! " line). A regular file written in place is emptied only when the first
// byte comes, so a refusal of the server leaves it whole.
//
// Its life: Prepare, then one or more attempts of the FTP client writing to
// the stream, then Commit or Discard. On the loop's thread only.
class TDownloadTarget {
 public:
  TDownloadTarget();
  // What is neither committed nor discarded by then is discarded.
  ~TDownloadTarget();
  TDownloadTarget(const TDownloadTarget&) = delete;
  TDownloadTarget& operator=(const TDownloadTarget&) = delete;

  // Decides where the download of Target goes and returns the stream the FTP
  // client is to write to (it stays this object's), or nullptr: with Refusal
  // set ("550 Unable to open local file NAME: reason"), the run must fail
  // without connecting; with Refusal empty (no Target), the client keeps
  // Target as its file name. Note is the "! " line to show, or empty.
  // A FIFO without a reader yet gives nullptr with AwaitsReader() true: the
  // run calls Prepare again a moment later.
  TStream* Prepare(const std::string& Target, std::string& Note, std::string& Refusal);
  bool AwaitsReader() const { return FAwaitsReader; }
  // The stream Prepare returned, while there is one.
  TStream* Stream() const;

  // For an attempt that starts again from the first byte: what earlier ones
  // wrote goes (in place, when the first byte comes).
  void Restart();
  // The bytes in the file so far: where an attempt that resumes starts.
  int64_t BytesWritten();
  // Whether Restart can take back what was written: not in a FIFO, a
  // terminal or a device.
  bool Rewindable() const;

  // The regular file that was at the name when the run started, as it is
  // now: false when there was none (or something else, /dev/null, a FIFO).
  bool ExistingFile(struct stat& Info) const;

  // The modification time the committed file is to have (the server's);
  // unset, it keeps the time the download gives it.
  void SetModificationTime(std::optional<timespec> Time) { FModified = Time; }

  // After the request ended without error: the download takes the target's
  // place, with the modification time set before, given to the new file
  // before its rename (to the old file after the copy into it, when the old
  // file has more hard links; never to what is not a regular file). False
  // with Failure set ("550 Cannot replace NAME: reason", "550 Cannot replace
  // NAME: the target changed during the transfer"); Discard then removes the
  // hidden file. Notes gets the "! " lines to show (attributes or a time
  // that could not be given).
  bool Commit(std::vector<std::string>& Notes, std::string& Failure);

  // After a failure or an abort: the hidden file goes and the target stays
  // as it was (written in place, it keeps the bytes received so far). False
  // when the hidden file could not be removed: Left names it, Why says why.
  bool Discard(std::string& Left, std::string& Why);

 private:
  TStream* RefuseAnotherUsersFile(std::string& Refusal);
  TStream* WriteInPlace(bool Regular, std::string& Refusal);
  TStream* WriteHidden();
  bool CopyIntoOldFile(std::string& Failure);
  // Gives the file open as Fd the time of SetModificationTime, if any; a
  // refusal (another user's file written in place) is a note.
  void ApplyModificationTime(int Fd, std::vector<std::string>& Notes) const;
  void Release();

  std::string FTarget;  // as given
  TPathPlace FPlace;
  // The file at the name when the run started, and what it was then.
  TUniqueFd FOld;
  struct stat FOldInfo {};
  bool FOldWritable = false;
  TReplacementFile FHidden;
  std::unique_ptr<TDownloadStream> FStream;
  bool FInPlace = false;
  bool FCopyIntoOld = false;
  bool FAwaitsReader = false;
  std::optional<timespec> FModified;
};

}  // namespace zavli
