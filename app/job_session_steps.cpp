// The steps of a run that make and end the session: connect, log in, enter
// the folder, set the type, and quit. Each is one request of the client (the
// log-in two when the server asks for a password), in the order and with the
// rules of the client's own high-level requests.
#include "app/transfer_job.h"

namespace zavli {

TTransferJob::TStepStatus TTransferJob::StartConnect() { return Await(&TCustomFtpCli::OpenAsync); }

void TTransferJob::UndoConnect(bool Retrying) {
  // A failed run leaves the session as the failure left it, as the client's
  // own sequence does; another attempt needs it closed.
  if (Retrying) FClient->AbortAsync();
}

TTransferJob::TStepStatus TTransferJob::StartLogIn() { return Await(&TCustomFtpCli::UserAsync); }

TTransferJob::TStepStatus TTransferJob::LogInDone(uint16_t Error) {
  if (Error != 0) return ClientFailed(Error);
  // PASS only when USER asked for a password (331), not after a 230.
  if (FPart == 0 && FClient->GetStatusCode() == 331) {
    FPart = 1;
    return Await(&TCustomFtpCli::PassAsync);
  }
  return TStepStatus::kDone;
}

TTransferJob::TStepStatus TTransferJob::StartEnterFolder() {
  if (FClient->HostDirName.empty()) return TStepStatus::kDone;
  return Await(&TCustomFtpCli::CwdAsync);
}

TTransferJob::TStepStatus TTransferJob::StartSetType() { return Await(&TCustomFtpCli::TypeSetAsync); }

TTransferJob::TStepStatus TTransferJob::StartQuit() {
  // The report shows the transfer's reply, or that of the last real step,
  // not the goodbye.
  FQuitSent = true;
  if (!FTransferReplyKept) {
    FSavedStatusCode = FClient->GetStatusCode();
    FSavedResponse = FClient->GetLastResponse();
  }
  return Await(&TCustomFtpCli::QuitAsync);
}

}  // namespace zavli
