// The remote folder of an upload made where it is missing
// (ZAVLI_FTP_CREATE_DIRS): once CWD has refused the whole path, the run
// enters it one level at a time from the root (an absolute path) or from
// where the log-in left it (a relative one), and makes with MKD each level
// that CWD cannot enter. The levels that are there are only entered, so a
// folder that exists in part costs one CWD a level.
#include "app/remote_folder_levels.h"
#include "app/retry_policy.h"
#include "app/transfer_job.h"

namespace zavli {

namespace {

// The parts of a level's making.
enum : int { kEnter = 0, kMake = 1, kEnterMade = 2, kEnterAfterRefusal = 3 };

}  // namespace

TTransferJob::TStepStatus TTransferJob::AwaitCwd(const std::string& Folder) {
  // CWD builds its command line when it starts; the run's own folder is
  // back right after.
  const std::string kept = FClient->HostDirName;
  FClient->HostDirName = Folder;
  try {
    Await(&TCustomFtpCli::CwdAsync);
  } catch (...) {
    FClient->HostDirName = kept;
    throw;
  }
  FClient->HostDirName = kept;
  return TStepStatus::kWaiting;
}

TTransferJob::TStepStatus TTransferJob::EnterFolderDone(uint16_t Error) {
  // Only a refusal by the server says the folder may be missing; a lost
  // connection or a 421 ends the attempt as ever.
  const bool refused = Error != 0 && FClient->GetFailure() == ftpFailureReply &&
                       !IsTransientFailure(ftpFailureReply, Error);
  if (refused && FSettings.CreateDirs && !FSettings.Download) {
    FFolderMissing = true;
    return TStepStatus::kDone;
  }
  return StepRequestDone(Error);
}

TTransferJob::TStepStatus TTransferJob::StartMakeFolder() {
  if (!FFolderMissing) return TStepStatus::kDone;
  FLevels = RemoteFolderLevels(FClient->HostDirName);
  FLevel = 0;
  return EnterNextLevel();
}

TTransferJob::TStepStatus TTransferJob::EnterNextLevel() {
  if (FLevel >= FLevels.size()) return TStepStatus::kDone;
  FPart = kEnter;
  return AwaitCwd(FLevels[FLevel]);
}

TTransferJob::TStepStatus TTransferJob::MakeFolderDone(uint16_t Error) {
  if (Error == 0 && FPart == kMake) {
    FPart = kEnterMade;
    return AwaitCwd(FLevels[FLevel]);
  }
  if (Error == 0) {
    ++FLevel;
    return EnterNextLevel();
  }
  const bool refused = FClient->GetFailure() == ftpFailureReply && !IsTransientFailure(ftpFailureReply, Error);
  if (!refused) return ClientFailed(Error);
  const std::string& level = FLevels[FLevel];
  switch (FPart) {
    case kEnter:
      if (!MayMakeFolder(level)) return ClientFailed(Error);
      FPart = kMake;
      return AwaitOnName(&TCustomFtpCli::MkdAsync, level);
    case kMake:
      // Another run may have made it a moment ago: a refused MKD fails the
      // run only when the level still cannot be entered.
      FMkdRefusal = TFailure(Error, FClient->GetErrorMessage());
      FMkdRefusal.OwnReply = true;
      FMkdRefusal.StatusCode = FClient->GetStatusCode();
      FMkdRefusal.LastResponse = FClient->GetLastResponse();
      FPart = kEnterAfterRefusal;
      return AwaitCwd(level);
    case kEnterAfterRefusal:
      return Fail(FMkdRefusal);
    default:
      return ClientFailed(Error);
  }
}

}  // namespace zavli
