#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zavli {

// What a retried download knows of the remote file, so that it resumes only
// into the same file: its SIZE, its MDTM where the server offers it, and the
// size the 150 announced for a download from the start.
struct TRemoteFileIdentity {
  int64_t Size = -1;       // -1: SIZE refused
  std::string Modified;    // MDTM's time as the server wrote it; empty: refused
  int64_t Announced = -1;  // -1: not yet seen, or none announced
  // SIZE and MDTM answered 550 (no such file) rather than refusing the
  // command: the file is not there.
  bool SizeMissing = false;
  bool TimeMissing = false;
};

// Whether Identity tells anything of its file: its SIZE or its MDTM.
inline bool DescribesFile(const TRemoteFileIdentity& Identity) {
  return Identity.Size >= 0 || !Identity.Modified.empty();
}

// Whether Now finds missing every one of SIZE and MDTM that First had: the
// file First described is not on the server any more.
inline bool GoneSince(const TRemoteFileIdentity& First, const TRemoteFileIdentity& Now) {
  return DescribesFile(First) && (First.Size < 0 || Now.SizeMissing) && (First.Modified.empty() || Now.TimeMissing);
}

// Whether Now, asked again on a later attempt, describes the file First
// described: every one of SIZE and MDTM that First had must be the same.
// With neither, nothing is known yet (the 150 tells later).
bool SameRemoteFile(const TRemoteFileIdentity& First, const TRemoteFileIdentity& Now);

// Whether the size announced for a download resumed at Offset agrees with
// the whole size First announced: servers announce either the whole file or
// what is left of it.
bool AnnouncedAgrees(int64_t First, int64_t Announced, int64_t Offset);

// The time of a 213 reply to MDTM ("213 20240301120000" gives
// "20240301120000"), or empty when Reply is none.
std::string MdtmTime(std::string_view Reply);

// The size of a 213 reply to SIZE ("213 4096" gives 4096), or -1 when its
// text is not a plain decimal number of bytes: a server's "213 unknown" tells
// no size, not a size of 0.
int64_t SizeInReply(std::string_view Reply);

}  // namespace zavli
