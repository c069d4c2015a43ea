#pragma once

#include <sys/stat.h>

#include <string>

#include "app/remote_file_identity.h"

namespace zavli {

// What ZAVLI_FTP_ONLY_CHANGED decides before a transfer, from what the
// server said of its file (SIZE and MDTM) and what the local file is.
struct TChangeVerdict {
  bool Skip = false;
  // For a skip: why, as the run's record keeps it.
  std::string Why;
  // The "! " line to show; empty for none (a download into a file that is
  // not there yet transfers without a word).
  std::string Note;
};

// The names the notes use: the local file as given, the remote one.
struct TChangeNames {
  std::string Local;
  std::string Remote;
};

// A download is left out when Local (the file at the local name, nullptr
// for none or not a regular file) has the server's SIZE and its MDTM as
// modification time, to the precision of the server's time. Pure.
TChangeVerdict DownloadVerdict(const TRemoteFileIdentity& Remote, const struct stat* Local, bool Binary,
                               const TChangeNames& Names);

// An upload is left out when the server's copy has Local's size and a time
// not older than Local's. Local is nullptr when the local file is no regular
// file. Pure.
TChangeVerdict UploadVerdict(const TRemoteFileIdentity& Remote, const struct stat* Local, bool Binary,
                             const TChangeNames& Names);

}  // namespace zavli
