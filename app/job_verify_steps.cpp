// The check that the file on the other side is the file that was meant
// (ZAVLI_FTP_VERIFY): chosen before the transfer by what FEAT said, so that
// the client computes the local digest while the bytes stream, and made on
// the same session once the server has said 226, before QUIT and before an
// atomic upload takes its name.
#include "app/retry_policy.h"
#include "app/transfer_job.h"

namespace zavli {

bool TTransferJob::NeedsVerifyFeatures() const {
  return FClient->GetBinary() && (FSettings.Verify == TVerifyMode::kDigest || FSettings.Verify == TVerifyMode::kAuto);
}

TTransferJob::TStepStatus TTransferJob::StartChooseCheck() {
  FVerifyPlan = {};
  FClient->DigestAlgorithm = ftpDigestNone;
  // In ASCII mode the line ends change on the way: no check can hold.
  if (FSettings.Verify == TVerifyMode::kOff || !FClient->GetBinary()) return TStepStatus::kDone;
  FVerifyPlan = PlanVerification(FSettings.Verify, FFeatures);
  if (FVerifyPlan.Method == TVerifyMethod::kNone) {
    // Before anything moves: the check asked for cannot be made.
    const std::string why = FFeatures.Answered
                                ? "its features name neither HASH nor XSHA512, XSHA256, XSHA1, XMD5 or XCRC"
                                : "it does not answer FEAT";
    TFailure failure(500, "500 ZAVLI_FTP_VERIFY=digest, but the server offers no digest: " + why);
    failure.OwnReply = true;
    failure.StatusCode = 500;
    failure.LastResponse = failure.Text;
    return Fail(std::move(failure));
  }
  FClient->DigestAlgorithm = FVerifyPlan.Algorithm;
  return TStepStatus::kDone;
}

TTransferJob::TStepStatus TTransferJob::StartVerify() {
  if (FSettings.Verify == TVerifyMode::kOff) return TStepStatus::kDone;
  if (!FClient->GetBinary()) {
    FDisplay("! Not verified: ASCII mode converts the line ends, so the two copies differ by design");
    return TStepStatus::kDone;
  }
  return AskForCheck();
}

TTransferJob::TStepStatus TTransferJob::AskForCheck() {
  const std::string& name = FSettings.Download ? FRemoteName : UploadName();
  FPart = 1;
  switch (FVerifyPlan.Method) {
    case TVerifyMethod::kSize:
      return AwaitOnName(&TCustomFtpCli::SizeAsync, name);
    case TVerifyMethod::kHash:
      if (FFeatures.HashSelected != FVerifyPlan.Algorithm) {
        FPart = 0;
        return AwaitQuote(std::string("OPTS HASH ") + DigestAlgorithmName(FVerifyPlan.Algorithm));
      }
      return AwaitQuote("HASH " + name);
    case TVerifyMethod::kXDigest:
      return AwaitQuote(std::string(XDigestCommand(FVerifyPlan.Algorithm)) + " " + name);
    case TVerifyMethod::kNone:
      break;
  }
  return TStepStatus::kDone;
}

TTransferJob::TStepStatus TTransferJob::VerifyDone(uint16_t Error) {
  // A quoted command succeeds below 500; its 4xx says "not now" all the same.
  const int32_t code = FClient->GetStatusCode();
  const bool quoted = FVerifyPlan.Method != TVerifyMethod::kSize;
  const uint16_t refused = Error != 0 ? Error : quoted && code >= 400 ? static_cast<uint16_t>(code) : 0;
  const TFtpFailure kind = Error != 0 ? FClient->GetFailure() : ftpFailureReply;
  const std::string reply = Error != 0 ? FClient->GetErrorMessage() : FClient->GetLastResponse();
  if (refused != 0 && (kind != ftpFailureReply || IsTransientFailure(kind, refused))) {
    TFailure failure(refused, reply);
    failure.Transient = IsTransientFailure(kind, refused);
    return Fail(std::move(failure));
  }
  const std::string method = MethodName(FVerifyPlan);
  if (refused != 0) {
    const std::string what = FPart == 0 ? "OPTS HASH" : method;
    if (FVerifyPlan.Method != TVerifyMethod::kSize) {
      return DigestUnusable("the server refused " + what + " (" + reply + ")",
                            TFailure(refused, reply + " (the answer to " + what + ")"));
    }
    if (FSettings.Verify == TVerifyMode::kAuto) {
      FDisplay("! Nothing could be verified: the server refused SIZE (" + reply + ")");
      return TStepStatus::kDone;
    }
    return Fail(TFailure(refused, reply + " (the answer to SIZE)"));
  }
  if (FPart == 0) {
    // OPTS HASH took the algorithm; now the digest itself.
    FPart = 1;
    return AwaitQuote("HASH " + (FSettings.Download ? FRemoteName : UploadName()));
  }
  if (FVerifyPlan.Method == TVerifyMethod::kSize) {
    const int64_t size = SizeInReply(reply);
    if (size >= 0) return Compare(std::to_string(size), std::to_string(LocalBytes()), " bytes");
    if (FSettings.Verify == TVerifyMode::kAuto) {
      FDisplay("! Nothing could be verified: the answer to SIZE gives no size (" + reply + ")");
      return TStepStatus::kDone;
    }
    TFailure failure(500, "500 The answer to SIZE gives no size: " + reply);
    failure.OwnReply = true;
    failure.StatusCode = 500;
    failure.LastResponse = failure.Text;
    return Fail(std::move(failure));
  }
  const std::string remote = DigestInReply(FVerifyPlan, reply);
  const std::string& local = FClient->GetLocalDigest();
  const char* algorithm = DigestAlgorithmName(FVerifyPlan.Algorithm);
  if (remote.empty()) {
    TFailure failure(500, "500 The answer to " + method + " gives no " + algorithm + " digest: " + reply);
    failure.OwnReply = true;
    failure.StatusCode = 500;
    failure.LastResponse = failure.Text;
    return DigestUnusable("the answer to " + method + " gives none (" + reply + ")", std::move(failure));
  }
  if (local.empty()) {
    TFailure failure(500, std::string("500 No ") + algorithm + " digest of the local file could be computed");
    failure.OwnReply = true;
    failure.StatusCode = 500;
    failure.LastResponse = failure.Text;
    return DigestUnusable(std::string("no ") + algorithm + " digest of the local file", std::move(failure));
  }
  return Compare(remote, local, "");
}

TTransferJob::TStepStatus TTransferJob::DigestUnusable(const std::string& Why, TFailure Failure) {
  if (FSettings.Verify != TVerifyMode::kAuto) return Fail(std::move(Failure));
  FDisplay("! No digest to verify with: " + Why + "; verifying by SIZE");
  FVerifyPlan = {TVerifyMethod::kSize, ftpDigestNone};
  return AskForCheck();
}

TTransferJob::TStepStatus TTransferJob::Compare(const std::string& Remote, const std::string& Local,
                                                const std::string& Unit) {
  const std::string method = MethodName(FVerifyPlan);
  FRecord.Attempts.back().Verification = {method, Remote, Local, Remote == Local};
  if (Remote == Local) {
    FDisplay("! Verified by " + method + ": " + Remote + Unit);
    return TStepStatus::kDone;
  }
  std::string text =
      "426 Verification by " + method + " failed: the server has " + Remote + Unit + ", the local file " + Local + Unit;
  // A copy that comes out wrong the same way twice would come out so again:
  // the difference lies in the files or the server, not on the way.
  const std::string mismatch = method + " " + Remote + " " + Local;
  const bool again = mismatch == FLastMismatch;
  FLastMismatch = mismatch;
  if (again) text += " (as in the attempt before)";
  FDisplay("! " + text);
  // What this copy holds is not to be continued by another attempt.
  if (FSettings.Download) {
    FDiscardHeld = true;
  } else {
    FTemporaryFromZero = true;
  }
  TFailure failure(426, text);
  failure.Transient = !again;
  failure.OwnReply = true;
  failure.StatusCode = 426;
  failure.LastResponse = text;
  return Fail(std::move(failure));
}

int64_t TTransferJob::LocalBytes() const { return FResumedAt + FClient->GetByteCount(); }

}  // namespace zavli
