// The transfer step of an upload: PORT or PASV and STOR in one request of
// the client, to the remote name or to an atomic upload's temporary file. A
// retried upload starts again from zero, except into a temporary file that
// holds the start of it: REST and STOR from there, or APPE where the server
// will not restart a STOR.
#include <sys/stat.h>

#include "app/retry_policy.h"
#include "app/transfer_job.h"

namespace zavli {

TTransferJob::TStepStatus TTransferJob::StartPut() {
  FTransferBegan = true;
  // What is sent, for the steps after it: its time, and whether it is
  // still the file sent when it is to be removed.
  FUploadedKnown = ::stat(FSettings.LocalFile.c_str(), &FUploaded) == 0 && S_ISREG(FUploaded.st_mode);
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
    return Await(&TCustomFtpCli::AppendAsync);
  }
  return StepRequestDone(Error);
}

}  // namespace zavli
