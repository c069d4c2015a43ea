// The steps of a run that belong to a download: the target and its stream,
// the probe that tells a retried download whether the remote file is still
// the one it began, the transfer (resumed with REST where it can be), and
// the download taking the target's place.
#include "app/retry_policy.h"
#include "app/transfer_job.h"
#include "platform/vcl/exceptions.h"

namespace zavli {

TTransferJob::TStepStatus TTransferJob::StartPrepareTarget() {
  // A retried download keeps what its first attempt prepared, or has put in
  // place already; one that was left out as unchanged looks again.
  if (FAttempt > 1 && (FStream != nullptr || FLocalCommitted)) return TStepStatus::kDone;
  // The client writes to a file of ours; the old one stays until the new
  // one is whole. A target that must not be written fails the run before
  // anything connects.
  std::string note;
  std::string refusal;
  FStream = FTarget.Prepare(FSettings.LocalFile, note, refusal);
  if (FTarget.AwaitsReader()) return AwaitPartner();
  if (!note.empty()) FDisplay(note);
  if (refusal.empty()) return TStepStatus::kDone;
  TFailure failure(550, refusal);
  failure.LocalRefusal = true;
  return Fail(std::move(failure));
}

void TTransferJob::UndoPrepareTarget(bool Retrying) {
  if (Retrying) return;
  std::string left;
  std::string why;
  if (FTarget.Discard(left, why)) return;
  FDisplay("! The hidden file " + left + " could not be removed: " + why);
  FFailure.Text += " (the hidden file " + left + " is left behind)";
}

void TTransferJob::AttachStream() {
  if (FStream != nullptr) FClient->SetLocalStream(FStream);
}

void TTransferJob::DetachStream() {
  TStream* const attached = FClient->GetLocalStream();
  if (attached != nullptr && (attached == FStream || attached == FSource.Stream())) FClient->SetLocalStream(nullptr);
}

bool TTransferJob::MayResume() const {
  return FSettings.Retries > 0 && FStream != nullptr && FClient->GetBinary() && !FResumeRefused;
}

bool TTransferJob::RestartFromZero(const std::string& Why) {
  if (!Why.empty()) FDisplay("! Starting the download again from zero: " + Why);
  FResumeFrom = 0;
  try {
    FTarget.Restart();
  } catch (const Exception& E) {
    FResumeRefused = true;
    Fail(TFailure(550, "550 " + E.Message));
    return false;
  }
  return true;
}

TTransferJob::TStepStatus TTransferJob::AwaitQuote(const std::string& Line) {
  // The client sends its local file name as the command line of a quote;
  // the download's stream is not the client's while this runs.
  const std::string local = FClient->GetLocalFileName();
  FClient->SetLocalFileName(Line);
  try {
    Await(&TCustomFtpCli::QuoteAsync);
  } catch (...) {
    FClient->SetLocalFileName(local);
    throw;
  }
  FClient->SetLocalFileName(local);
  return TStepStatus::kWaiting;
}

TTransferJob::TStepStatus TTransferJob::StartProbe() {
  if (!NeedsProbe()) return TStepStatus::kDone;
  FNow = {};
  return Await(&TCustomFtpCli::SizeAsync);
}

TTransferJob::TStepStatus TTransferJob::ProbeDone(uint16_t Error) {
  // A server that does not know SIZE or MDTM refuses it; anything else (a
  // lost connection, a 421) ends the attempt.
  const TFtpFailure kind = FClient->GetFailure();
  if (Error != 0 && (kind != ftpFailureReply || IsTransientFailure(kind, Error))) return ClientFailed(Error);
  if (FPart == 0) {
    FNow.Size = Error == 0 ? SizeInReply(FClient->GetLastResponse()) : -1;
    FNow.SizeMissing = Error != 0 && FClient->GetStatusCode() == 550;
    FPart = 1;
    return AwaitQuote("MDTM " + FClient->HostFileName);
  }
  if (Error == 0 && FClient->GetStatusCode() == 213) FNow.Modified = MdtmTime(FClient->GetLastResponse());
  FNow.TimeMissing = FClient->GetStatusCode() == 550;
  if (MayResume() && !DecideResume()) return TStepStatus::kFailed;
  return TStepStatus::kDone;
}

bool TTransferJob::DecideResume() {
  if (FDiscardHeld) {
    FDiscardHeld = false;
    FFirst = FNow;
    FIdentityKnown = true;
    return RestartFromZero("the copy of the attempt before did not verify");
  }
  const int64_t held = FTarget.BytesWritten();
  if (!FIdentityKnown || held <= 0) {
    // The file this attempt downloads from the start.
    FFirst = FNow;
    FIdentityKnown = true;
    return true;
  }
  if (!SameRemoteFile(FFirst, FNow)) {
    FFirst = FNow;
    return RestartFromZero("the remote file has changed since the first attempt");
  }
  if (FNow.Size >= 0 && held > FNow.Size) return RestartFromZero("the local file holds more than the remote file");
  // Nothing would tell a file that changed, nor a resume the server did not
  // keep.
  if (FFirst.Size < 0 && FFirst.Modified.empty() && FFirst.Announced < 0) {
    return RestartFromZero("the server tells neither the size nor the time of the remote file");
  }
  FResumeFrom = held;
  return true;
}

TTransferJob::TStepStatus TTransferJob::StartGet() {
  FTransferBegan = true;
  if (FResumeFrom > 0) {
    // The offset is the run's, not the size of a file of that name.
    FResumeRefusedByReply = false;
    FStreamFailed = false;
    FClient->Options.Include(ftpNoAutoResumeAt);
    FClient->SetResumeAt(FResumeFrom);
    AttachStream();
    return Await(&TCustomFtpCli::RestGetAsync);
  }
  // What an earlier attempt wrote goes; the client writes from the stream's
  // position.
  if (FAttempt > 1 && !RestartFromZero({})) return TStepStatus::kFailed;
  FPart = 1;
  AttachStream();
  return Await(&TCustomFtpCli::GetAsync);
}

void TTransferJob::CommandGoingOut(std::string& Command) {
  if (!FSettings.Download) {
    UploadCommandGoingOut(Command);
    return;
  }
  // The client writes a download from where its stream stands unless REST
  // was answered with 350; another answer means the data starts at the
  // file's first byte, so the stream must too, before any of it comes.
  if (FState != TJobState::kTransfer || FPart != 0 || FResumeFrom <= 0 || Command.rfind("RETR", 0) != 0) return;
  if (FClient->GetStatusCode() == 350) return;
  FResumeRefusedByReply = true;
  const std::string why = "the server answered REST " + std::to_string(FResumeFrom) + " with " +
                          std::to_string(FClient->GetStatusCode()) + ", not 350";
  // A stream that cannot start again fails the transfer once it has ended.
  if (!RestartFromZero(why)) FStreamFailed = true;
}

TTransferJob::TStepStatus TTransferJob::GetDone(uint16_t Error) {
  FClient->Options.Exclude(ftpNoAutoResumeAt);
  if (FStreamFailed) return TStepStatus::kFailed;
  if (FPart == 0) {
    FPart = 1;
    if (Error != 0 && FClient->GetCurrentFct() == ftpFctRest && FClient->GetFailure() == ftpFailureReply &&
        Error >= 500) {
      // REST is not for this server: the whole file, from the start.
      if (!RestartFromZero("the server refused REST " + std::to_string(FResumeFrom) + " (" +
                           FClient->GetErrorMessage() + ")")) {
        return TStepStatus::kFailed;
      }
      AttachStream();
      return Await(&TCustomFtpCli::GetAsync);
    }
    if (!FResumeRefusedByReply) FResumedAt = FResumeFrom;
  }
  const bool dataCame = Error == 0 || FClient->GetCurrentFct() == ftpFctGet;
  if (FResumedAt == 0 && dataCame && FFirst.Announced < 0) FFirst.Announced = FClient->GetAnnouncedSize();
  if (Error != 0) return ClientFailed(Error);
  // Without SIZE and MDTM only the announced size tells a changed file.
  if (FResumedAt > 0 && FFirst.Size < 0 && FFirst.Modified.empty() &&
      !AnnouncedAgrees(FFirst.Announced, FClient->GetAnnouncedSize(), FResumedAt)) {
    TFailure failure(
        426, "426 The remote file has changed since the first attempt: " + std::to_string(FClient->GetAnnouncedSize()) +
                 " bytes announced, " + std::to_string(FFirst.Announced) + " before");
    failure.Transient = true;
    if (!RestartFromZero("the remote file has changed since the first attempt")) return TStepStatus::kFailed;
    FFirst = {};
    FIdentityKnown = false;
    return Fail(std::move(failure));
  }
  return FResumedAt > 0 ? CheckResumedSize() : TStepStatus::kDone;
}

TTransferJob::TStepStatus TTransferJob::CheckResumedSize() {
  // A server may answer REST with 350 and send from the first byte all the
  // same, announcing the whole file or nothing: the transfer looks whole,
  // the file does not. Its size tells, as SIZE gave it or as the download
  // from the start was announced.
  const int64_t whole = FNow.Size >= 0 ? FNow.Size : FFirst.Announced;
  const int64_t held = FTarget.BytesWritten();
  if (whole < 0 || held == whole) return TStepStatus::kDone;
  TFailure failure(426, "426 The download came to " + std::to_string(held) + " bytes after REST " +
                            std::to_string(FResumedAt) + ", the remote file has " + std::to_string(whole));
  failure.Transient = true;
  // This server does not resume as it says: from zero, and from zero again.
  FResumeRefused = true;
  if (!RestartFromZero("the server did not resume at " + std::to_string(FResumedAt))) return TStepStatus::kFailed;
  return Fail(std::move(failure));
}

TTransferJob::TStepStatus TTransferJob::StartCommitLocal() {
  if (FSkipped) return TStepStatus::kDone;
  std::vector<std::string> notes;
  std::string failure;
  const bool committed = FTarget.Commit(notes, failure);
  // The log sees the display lines only, never the report.
  if (!committed) FDisplay("! " + failure);
  for (const std::string& note : notes) FDisplay(note);
  if (!committed) return Fail(TFailure(550, failure));
  // The target's stream is gone with the commit.
  FStream = nullptr;
  FLocalCommitted = true;
  FDownloaded = FNow;
  return TStepStatus::kDone;
}

}  // namespace zavli
