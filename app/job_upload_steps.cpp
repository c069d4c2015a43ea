// The steps of an upload: its local file opened before anything connects,
// and the transfer, PORT or PASV and STOR in one request of the client, to
// the remote name or to an atomic upload's temporary file. A retried upload
// starts again from zero, except into a temporary file that holds the start
// of it: REST and STOR from there, or APPE where the server will not restart
// a STOR.
#include <sys/stat.h>

#include "app/retry_policy.h"
#include "app/transfer_job.h"

namespace zavli {

TTransferJob::TStepStatus TTransferJob::StartPrepareSource() {
  // Every attempt reads the one file opened for the first (this step comes
  // back here while a FIFO waits for its writer).
  if (FAttempt == 1 && !FSource.Opened()) {
    std::string refusal;
    if (!FSource.Open(FSettings.LocalFile, FClient->GetShareMode() != ftpShareDenyNone, refusal)) {
      TFailure failure(550, refusal);
      failure.LocalRefusal = true;
      return Fail(std::move(failure));
    }
    FLocalSize = FSource.Size();
  }
  return FSource.AwaitsWriter() ? AwaitPartner() : TStepStatus::kDone;
}

TTransferJob::TStepStatus TTransferJob::StartPut() {
  std::string failure;
  if (!FSource.EnsureOpen(failure)) {
    // As the client fails a file it cannot open, before its STOR.
    FDisplay("! " + failure);
    TFailure local(426, failure);
    local.OwnReply = true;
    local.StatusCode = 426;
    local.LastResponse = FClient->GetLastResponse();
    return Fail(std::move(local));
  }
  // A FIFO opened only now.
  if (FSource.AwaitsWriter()) return AwaitPartner();
  FTransferBegan = true;
  FLocalSize = FSource.Size();
  // What is sent, for the steps after it: its time, and whether it is
  // still the file sent when it is to be removed.
  FUploadedKnown = FSource.RegularFile(FUploaded);
  // The client reads from where the stream stands, or seeks to its offset.
  FSource.Rewind();
  FClient->SetLocalStream(FSource.Stream());
  if (FTemporaryName.empty()) return Await(&TCustomFtpCli::PutAsync);
  // In passive mode the client sends STOR once the data connection is up:
  // the name stays the client's until the request has ended (RequestDone
  // puts the run's own back).
  FClient->HostFileName = FTemporaryName;
  if (FUploadFrom <= 0) {
    // Written from its first byte, the file may be continued again.
    FTemporaryFromZero = false;
    return Await(&TCustomFtpCli::PutAsync);
  }
  FClient->SetResumeAt(FUploadFrom);
  return Await(&TCustomFtpCli::RestPutAsync);
}

void TTransferJob::UploadCommandGoingOut(std::string& Command) {
  if (FState != TJobState::kTransfer || FTemporaryName.empty()) return;
  const bool store = Command.rfind("STOR ", 0) == 0;
  if (!store && Command.rfind("APPE ", 0) != 0) return;
  // From here on the server may hold a file under the temporary name.
  FTemporaryMayExist = true;
  if (!store || FUploadFrom <= 0 || FPart != 0 || FClient->GetStatusCode() == 350) return;
  // The client sends from the offset whatever REST's answer was; STOR would
  // write that from the file's first byte. The temporary file holds exactly
  // the bytes before the offset (SIZE said so in this session), so APPE
  // puts them where they belong.
  FDisplay("! The server answered REST " + std::to_string(FUploadFrom) + " with " +
           std::to_string(FClient->GetStatusCode()) + ", not 350: appending with APPE instead");
  Command = "APPE " + FTemporaryName;
}

TTransferJob::TStepStatus TTransferJob::PutDone(uint16_t Error) {
  // The report names the upload's own request once its STOR (or APPE) began.
  const TFtpFct step = FClient->GetCurrentFct();
  FPutBegan = step == ftpFctPut || step == ftpFctAppend;
  if (FPutBegan) FResumedAt = FUploadFrom;
  if (Error != 0 && FPart == 0 && FUploadFrom > 0 && step == ftpFctRest && FClient->GetFailure() == ftpFailureReply &&
      Error >= 500) {
    FDisplay("! The server refused REST " + std::to_string(FUploadFrom) + " (" + FClient->GetErrorMessage() +
             "): appending with APPE instead");
    FPart = 1;
    FClient->HostFileName = FTemporaryName;
    FClient->SetResumeAt(FUploadFrom);
    FClient->SetLocalStream(FSource.Stream());
    return Await(&TCustomFtpCli::AppendAsync);
  }
  return StepRequestDone(Error);
}

TTransferJob::TStepStatus TTransferJob::StartDropLeftTemporary() {
  if (!FSkipped || FTemporaryName.empty() || !FTemporaryMayExist || FKeepTemporary) return TStepStatus::kDone;
  // The report shows what decided the skip, not the DELE's reply.
  KeepTransferReply();
  return AwaitOnName(&TCustomFtpCli::DeleAsync, FTemporaryName);
}

TTransferJob::TStepStatus TTransferJob::DropLeftTemporaryDone(uint16_t Error) {
  // A lost session leaves the file to the next attempt, which looks again.
  if (Error != 0 && (FClient->GetFailure() != ftpFailureReply || IsTransientFailure(ftpFailureReply, Error))) {
    return ClientFailed(Error);
  }
  // 550: the file is not there (any more).
  if (Error == 0 || Error == 550) {
    FTemporaryMayExist = false;
  } else {
    FDisplay("! The temporary file " + FTemporaryName + " could not be deleted: " + FClient->GetErrorMessage());
  }
  return TStepStatus::kDone;
}

}  // namespace zavli
