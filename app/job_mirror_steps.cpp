// The steps of mirror jobs: a transfer of a file that has not changed left
// out (ZAVLI_FTP_ONLY_CHANGED), the server's time kept on either side
// (ZAVLI_FTP_KEEP_TIME), and the file taken away from where it came once it
// is safe on the other side (ZAVLI_FTP_DELETE_AFTER).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/ftp_time.h"
#include "app/retry_policy.h"
#include "app/transfer_job.h"
#include "app/unchanged_check.h"

namespace zavli {

namespace {

// Whether Now is still the file that Then described: the same file, with
// the same size and no write or change of its own since.
bool SameFileAsBefore(const struct stat& Then, const struct stat& Now) {
  return Then.st_dev == Now.st_dev && Then.st_ino == Now.st_ino && Then.st_size == Now.st_size &&
         Then.st_mtim.tv_sec == Now.st_mtim.tv_sec && Then.st_mtim.tv_nsec == Now.st_mtim.tv_nsec &&
         Then.st_ctim.tv_sec == Now.st_ctim.tv_sec && Then.st_ctim.tv_nsec == Now.st_ctim.tv_nsec;
}

}  // namespace

bool TTransferJob::NeedsProbe() const {
  // A retry that has only the DELE left asks only whether the remote file is
  // still the one downloaded.
  if (FLocalCommitted) return DescribesFile(FDownloaded);
  if (FSettings.OnlyChanged && FClient->GetBinary()) return true;
  if (FSettings.Download && FSettings.KeepTime) return true;
  // What a retry that only deletes compares with.
  if (FSettings.Download && FSettings.DeleteAfter && FSettings.Retries > 0) return true;
  return MayResume();
}

TTransferJob::TStepStatus TTransferJob::StartCheckUnchanged() {
  if (FLocalCommitted) {
    // The lost DELE was carried out after all (or someone else took the
    // file): what the move was for is done.
    if (GoneSince(FDownloaded, FNow)) {
      FDisplay("! " + FRemoteName + " is not on the server any more: nothing is left to delete");
      return SkipTo(TJobState::kQuit);
    }
    // A new version put there since the download is not this run's to
    // delete: the next run fetches it.
    if (DescribesFile(FDownloaded) && !SameRemoteFile(FDownloaded, FNow)) {
      const std::string text = "550 " + FRemoteName + " is not the file downloaded any more: it stays on the server";
      FDisplay("! " + text);
      return Fail(TFailure(550, text));
    }
    return SkipTo(TJobState::kDeleteRemote);
  }
  if (FSettings.Download) KeepServersTime();
  if (!FSettings.OnlyChanged) return TStepStatus::kDone;
  const TChangeNames names{FSettings.LocalFile, FRemoteName};
  struct stat local {};
  TChangeVerdict verdict;
  if (FSettings.Download) {
    verdict = DownloadVerdict(FNow, FTarget.ExistingFile(local) ? &local : nullptr, FClient->GetBinary(), names);
  } else {
    verdict = UploadVerdict(FNow, FSource.RegularFile(local) ? &local : nullptr, FClient->GetBinary(), names);
  }
  if (!verdict.Note.empty()) FDisplay(verdict.Note);
  // The record tells what the last attempt found.
  FRecord.Skipped = verdict.Skip;
  FRecord.SkipReason = verdict.Why;
  if (!verdict.Skip) return TStepStatus::kDone;
  FSkipped = true;
  if (FSettings.Download) {
    // Nothing is written: the local file stays as it is, the hidden file
    // goes.
    UndoPrepareTarget(false);
    FStream = nullptr;
    return SkipTo(TJobState::kQuit);
  }
  return SkipTo(TJobState::kDropLeftTemporary);
}

void TTransferJob::KeepServersTime() {
  if (!FSettings.KeepTime) return;
  TFtpTime time;
  if (ParseFtpTime(FNow.Modified, time)) {
    FTarget.SetModificationTime(ToTimespec(time));
    return;
  }
  FTarget.SetModificationTime(std::nullopt);
  FDisplay("! The server gave no MDTM of " + FRemoteName + ": " + FSettings.LocalFile +
           " keeps the time of the download");
}

TTransferJob::TStepStatus TTransferJob::StartSetRemoteTime() {
  if (!FSettings.KeepTime || !FUploadedKnown) return TStepStatus::kDone;
  // Only MFMT is asked: the other forms some servers take (MDTM with two
  // arguments, SITE UTIME) could be read by another server as a file name.
  if (!FFeatures.Mfmt) {
    FDisplay("! The server cannot be told the time of " + FRemoteName + ": " +
             (FFeatures.Answered ? "its FEAT lists no MFMT" : "it answers no FEAT"));
    return TStepStatus::kDone;
  }
  return AwaitQuote("MFMT " + FtpTimeText(FUploaded.st_mtim.tv_sec) + " " + FRemoteName);
}

TTransferJob::TStepStatus TTransferJob::SetRemoteTimeDone(uint16_t Error) {
  const TFtpFailure kind = FClient->GetFailure();
  if (Error != 0 && (kind != ftpFailureReply || IsTransientFailure(kind, Error))) return ClientFailed(Error);
  // The file is there whole: a server that will not take its time leaves
  // it with the time of the upload, which a later comparison takes as newer.
  const int32_t code = FClient->GetStatusCode();
  if (Error != 0 || code < 200 || code > 299) {
    FDisplay("! The server refused the time of " + FRemoteName + ": " + FClient->GetLastResponse());
  }
  return TStepStatus::kDone;
}

TTransferJob::TStepStatus TTransferJob::StartDeleteRemote() {
  return AwaitOnName(&TCustomFtpCli::DeleAsync, FRemoteName);
}

TTransferJob::TStepStatus TTransferJob::DeleteRemoteDone(uint16_t Error) {
  if (Error != 0) return ClientFailed(Error);
  FRemoteDeleted = true;
  return TStepStatus::kDone;
}

TTransferJob::TStepStatus TTransferJob::StartRemoveLocal() {
  if (!FSettings.DeleteAfter || FSkipped) return TStepStatus::kDone;
  const std::string& name = FSettings.LocalFile;
  if (!FUploadedKnown) {
    FDisplay("! " + name + " is not a regular file: it stays");
    return TStepStatus::kDone;
  }
  // A file written again during the upload is not the one the server has.
  struct stat now {};
  std::string why;
  if (::stat(name.c_str(), &now) != 0) {
    why = std::strerror(errno);
  } else if (!SameFileAsBefore(FUploaded, now)) {
    why = "it changed during the upload";
  } else if (::unlink(name.c_str()) != 0) {
    why = std::strerror(errno);
  }
  if (why.empty()) {
    FDisplay("! " + name + " removed");
    return TStepStatus::kDone;
  }
  const std::string text = "550 Cannot remove " + name + ": " + why;
  FDisplay("! " + text);
  return Fail(TFailure(550, text));
}

}  // namespace zavli
