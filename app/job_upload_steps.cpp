// The transfer step of an upload: PORT or PASV and STOR in one request of
// the client. A retried upload starts again from zero.
#include "app/transfer_job.h"

namespace zavli {

TTransferJob::TStepStatus TTransferJob::StartPut() {
  FTransferBegan = true;
  return Await(&TCustomFtpCli::PutAsync);
}

TTransferJob::TStepStatus TTransferJob::PutDone(uint16_t Error) {
  // The report names the upload's own request once its STOR began.
  FPutBegan = FClient->GetCurrentFct() == ftpFctPut;
  return StepRequestDone(Error);
}

}  // namespace zavli
