// The step that asks the server what it offers (FEAT), for the steps after it
// that use a command only where the server lists it. It is sent only when
// one of them is part of the run, so that a run without them sends what it
// always sent.
#include "app/retry_policy.h"
#include "app/transfer_job.h"

namespace zavli {

bool TTransferJob::NeedsFeatures() const {
  // Each step that reads FFeatures adds its condition here: the check
  // after the transfer, and MFMT to give an upload the local file's time.
  return NeedsVerifyFeatures() || (FSettings.KeepTime && !FSettings.Download);
}

TTransferJob::TStepStatus TTransferJob::StartFeatures() {
  if (!NeedsFeatures()) return TStepStatus::kDone;
  FFeatureReply.clear();
  return AwaitQuote("FEAT");
}

void TTransferJob::ReplyLineCame() {
  if (FState == TJobState::kFeatures && FAwaiting) FFeatureReply.push_back(FClient->GetLastResponse());
}

TTransferJob::TStepStatus TTransferJob::FeaturesDone(uint16_t Error) {
  // A server that does not know FEAT refuses it and offers nothing beyond
  // the basic commands; anything else (a lost connection, a 421) ends the
  // attempt.
  const TFtpFailure kind = FClient->GetFailure();
  if (Error != 0 && (kind != ftpFailureReply || IsTransientFailure(kind, Error))) return ClientFailed(Error);
  FFeatures = Error == 0 ? ParseFeatures(FFeatureReply) : TServerFeatures{};
  FFeatureReply.clear();
  return TStepStatus::kDone;
}

}  // namespace zavli
