// An atomic upload's temporary file on the server: what a retried attempt
// finds of it (SIZE), the rename that gives it the remote name once it is
// whole and checked (RNFR and RNTO, over a name in the way by deleting that
// first), and its deletion on the same session when the run fails.
#include "app/retry_policy.h"
#include "app/transfer_job.h"

namespace zavli {

namespace {

// What a refusal of the client's last request says, as a text.
std::string Said(const TCustomFtpCli& Client) { return " (" + Client.GetErrorMessage() + ")"; }

// A server's answer that refuses the request for good, not a lost session.
bool Refusal(const TCustomFtpCli& Client, uint16_t Error) {
  return Client.GetFailure() == ftpFailureReply && !IsTransientFailure(ftpFailureReply, Error);
}

}  // namespace

const std::string& TTransferJob::UploadName() const { return FTemporaryName.empty() ? FRemoteName : FTemporaryName; }

bool TTransferJob::ResumesIntoTemporary() const {
  // ASCII changes what the bytes are on the way, and a local file that is no
  // regular file (a FIFO) cannot be read from an offset.
  return FClient->GetBinary() && !FTemporaryFromZero && FLocalSize >= 0;
}

TTransferJob::TStepStatus TTransferJob::AwaitOnName(void (TCustomFtpCli::*Request)(), const std::string& Name,
                                                    bool Target) {
  // A command request sends its line before it returns; the names go back
  // at once.
  const std::string local = FClient->GetLocalFileName();
  if (Target) {
    FClient->SetLocalFileName(Name);
  } else {
    FClient->HostFileName = Name;
  }
  try {
    Await(Request);
  } catch (...) {
    FClient->SetLocalFileName(local);
    FClient->HostFileName = FRemoteName;
    throw;
  }
  FClient->SetLocalFileName(local);
  FClient->HostFileName = FRemoteName;
  return TStepStatus::kWaiting;
}

TTransferJob::TStepStatus TTransferJob::StartProbeUpload() {
  FUploadFrom = 0;
  if (FTemporaryName.empty() || FAttempt == 1 || !FTemporaryMayExist || !ResumesIntoTemporary()) {
    return TStepStatus::kDone;
  }
  return AwaitOnName(&TCustomFtpCli::SizeAsync, FTemporaryName);
}

TTransferJob::TStepStatus TTransferJob::ProbeUploadDone(uint16_t Error) {
  if (Error != 0 && !Refusal(*FClient, Error)) return ClientFailed(Error);
  const int64_t held = Error == 0 ? SizeInReply(FClient->GetLastResponse()) : -1;
  if (held < 0) {
    const std::string why = Error != 0 ? Said(*FClient) : " (" + FClient->GetLastResponse() + ")";
    FDisplay("! Starting the upload again from zero: no size of " + FTemporaryName + why);
    return TStepStatus::kDone;
  }
  if (held > FLocalSize) {
    FDisplay("! Starting the upload again from zero: " + FTemporaryName + " holds more than the local file");
    return TStepStatus::kDone;
  }
  FUploadFrom = held;
  return TStepStatus::kDone;
}

TTransferJob::TStepStatus TTransferJob::StartCommitRemote() {
  if (FTemporaryName.empty()) return TStepStatus::kDone;
  return AwaitOnName(&TCustomFtpCli::RenFromAsync, FTemporaryName);
}

TTransferJob::TStepStatus TTransferJob::CommitRemoteDone(uint16_t Error) {
  // Parts: 0 RNFR, 1 RNTO; over a name in the way: 2 DELE of it, 3 RNFR, 4
  // RNTO again.
  const bool renamedOver = FPart >= 3;
  if (Error != 0 && FPart == 1 && (Error == 550 || Error == 553) && FClient->GetFailure() == ftpFailureReply) {
    // Servers that will not rename over a file say so with 550 or 553; a
    // DELE of the name tells whether one was in the way.
    FRenameRefusal = TFailure(Error, FClient->GetErrorMessage());
    KeepShownReply(FRenameRefusal);
    FDisplay("! The server refused to rename " + FTemporaryName + " to " + FRemoteName + Said(*FClient) +
             ": deleting " + FRemoteName + " and renaming again");
    FPart = 2;
    return AwaitOnName(&TCustomFtpCli::DeleAsync, FRemoteName);
  }
  if (Error != 0 && FPart == 2) {
    // Nothing could be deleted: the name was not what stood in the way.
    if (Refusal(*FClient, Error)) return Fail(FRenameRefusal);
    return ClientFailed(Error);
  }
  if (Error != 0) {
    const TStepStatus failed = ClientFailed(Error);
    // The old file is gone: the temporary file holds the only copy.
    if (renamedOver) FFailure.Text += OnlyCopyNote();
    return failed;
  }
  switch (FPart) {
    case 0:
    case 3:
      ++FPart;
      return AwaitOnName(&TCustomFtpCli::RenToAsync, FRemoteName, true);
    case 2:
      FKeepTemporary = true;
      FPart = 3;
      return AwaitOnName(&TCustomFtpCli::RenFromAsync, FTemporaryName);
    default:
      FTemporaryMayExist = false;
      FKeepTemporary = false;
      return TStepStatus::kDone;
  }
}

std::string TTransferJob::OnlyCopyNote() const {
  return " (" + FRemoteName + " was deleted to make room; the new file stays as " + FTemporaryName + ")";
}

void TTransferJob::RenameEndedFromOutside(uint16_t Error, TFailure& Failure) {
  if (FState != TJobState::kCommitRemote) return;
  if (Error == 0 && (FPart == 1 || FPart == 4)) {
    // The RNTO was answered: the new file has its name, and there is no
    // temporary file left to delete.
    FTemporaryMayExist = false;
    FKeepTemporary = false;
    Failure.Text += " (the new file was in place as " + FRemoteName + " already)";
    return;
  }
  // The DELE of the name in the way was answered: whatever ends the run now,
  // the temporary file is all the server has of the file.
  if (FPart == 2 && Error == 0) FKeepTemporary = true;
  if (FKeepTemporary) Failure.Text += OnlyCopyNote();
}

bool TTransferJob::StartRemoveTemporary(bool Retrying) {
  if (FTemporaryName.empty() || !FTemporaryMayExist || FKeepTemporary) return false;
  // A next attempt that resumes wants what the file holds.
  if (Retrying && ResumesIntoTemporary()) return false;
  const TFtpState state = FClient->GetState();
  if (!FClient->GetConnected() || (state != ftpReady && state != ftpInternalReady)) return false;
  // The report shows the failure, not the DELE's reply.
  KeepShownReply(FFailure);
  FRemovalRetrying = Retrying;
  Enter(TJobState::kDropTemporary);
  try {
    AwaitOnName(&TCustomFtpCli::DeleAsync, FTemporaryName);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

void TTransferJob::TemporaryRemoved(uint16_t Error) {
  if (Error == 0) {
    FTemporaryMayExist = false;
  } else {
    FDisplay("! The temporary file " + FTemporaryName + " could not be deleted: " + FClient->GetErrorMessage());
    if (!FRemovalRetrying) FFailure.Text += " (the temporary file " + FTemporaryName + " is left on the server)";
  }
  FinishFailedAttempt(FRemovalRetrying);
}

}  // namespace zavli
