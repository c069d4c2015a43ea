#include "app/unchanged_check.h"

#include "app/ftp_time.h"

namespace zavli {

namespace {

constexpr const char* kAnyway = ": transferring whether changed or not";

TChangeVerdict Transfer(const std::string& Why) { return {false, {}, "! " + Why + kAnyway}; }

// What the server could not tell of its file, or "" when it told both.
std::string MissingFacts(const TRemoteFileIdentity& Remote, TFtpTime& Time) {
  const bool size = Remote.Size >= 0;
  const bool time = ParseFtpTime(Remote.Modified, Time);
  if (size && time) return {};
  return !size && !time ? "no SIZE and no MDTM" : !size ? "no SIZE" : "no MDTM";
}

// The cases where nothing can be compared, common to both directions: a
// note, or "" when the comparison can be made.
std::string WhyNotCompared(const TRemoteFileIdentity& Remote, bool Binary, const TChangeNames& Names, TFtpTime& Time) {
  // Mode 0 changes the line ends on the way, so the sizes differ by design.
  if (!Binary) return "Mode 0 (ASCII) changes sizes";
  if (const std::string missing = MissingFacts(Remote, Time); !missing.empty()) {
    return "The server gave " + missing + " of " + Names.Remote;
  }
  return {};
}

}  // namespace

TChangeVerdict DownloadVerdict(const TRemoteFileIdentity& Remote, const struct stat* Local, bool Binary,
                               const TChangeNames& Names) {
  TFtpTime time;
  if (const std::string why = WhyNotCompared(Remote, Binary, Names, time); !why.empty()) return Transfer(why);
  if (Local == nullptr || Local->st_size != Remote.Size || CompareWithLocal(time, Local->st_mtim) != 0) return {};
  TChangeVerdict verdict;
  verdict.Skip = true;
  verdict.Why = Names.Local + " already has the size (" + std::to_string(Remote.Size) + " bytes) and the time (" +
                ShownFtpTime(time) + ") of " + Names.Remote + " on the server";
  verdict.Note = "! Skipped: " + verdict.Why;
  return verdict;
}

TChangeVerdict UploadVerdict(const TRemoteFileIdentity& Remote, const struct stat* Local, bool Binary,
                             const TChangeNames& Names) {
  TFtpTime time;
  if (Local == nullptr) return Transfer(Names.Local + " is not a regular file");
  if (const std::string why = WhyNotCompared(Remote, Binary, Names, time); !why.empty()) return Transfer(why);
  if (Local->st_size != Remote.Size || CompareWithLocal(time, Local->st_mtim) > 0) return {};
  TChangeVerdict verdict;
  verdict.Skip = true;
  verdict.Why = Names.Remote + " on the server already has the size of " + Names.Local + " (" +
                std::to_string(Remote.Size) + " bytes) and a time not older (" + ShownFtpTime(time) + ")";
  verdict.Note = "! Skipped: " + verdict.Why;
  return verdict;
}

}  // namespace zavli
