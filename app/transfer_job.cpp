// The run as a machine: its states and steps in one table, the walk of an
// attempt through its plan, the end of an attempt (what is taken back, and
// whether another follows), the waits between attempts, the deadline, and
// the endings from outside (Abort, signals).
#include "app/transfer_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "app/failure_summary.h"
#include "app/remote_temporary_name.h"
#include "app/retry_policy.h"
#include "platform/loop/event_loop.h"

namespace zavli {

namespace {

using enum TJobState;

// The steps of an attempt, in the order they run. A step that has nothing to
// do in a run (no folder to enter, no download to resume) ends at once.
constexpr TJobState kDownloadPlan[] = {kPrepareTarget, kConnect,        kLogIn,    kEnterFolder, kSetType,
                                       kFeatures,      kChooseCheck,    kProbe,    kCheckUnchanged,
                                       kTransfer,      kVerify,         kQuit,     kCommitLocal};
// A download that takes the remote file away puts its local file in place,
// checked, before the DELE: no failure can leave the file nowhere.
constexpr TJobState kMoveDownloadPlan[] = {kPrepareTarget, kConnect,     kLogIn,          kEnterFolder, kSetType,
                                           kFeatures,      kChooseCheck, kProbe,          kCheckUnchanged,
                                           kTransfer,      kVerify,      kCommitLocal,    kDeleteRemote, kQuit};
// The local file of an upload goes only once the session has ended well.
constexpr TJobState kUploadPlan[] = {kPrepareSource, kConnect, kLogIn, kEnterFolder, kMakeFolder, kSetType,
                                     kFeatures, kChooseCheck, kProbe, kCheckUnchanged, kProbeUpload, kTransfer,
                                     kVerify, kCommitRemote, kSetRemoteTime, kDropLeftTemporary, kQuit, kRemoveLocal};

// How long an ending from outside waits for the server to take the end of an
// atomic upload and the deletion of its temporary file.
constexpr uint64_t kGraceMs = 5000;
// How often a transfer whose data connection is not up yet is tried to stop.
constexpr uint64_t kStopRetryMs = 50;
// How often a FIFO is looked at for its reader or writer.
constexpr uint64_t kPartnerPollMs = 50;

uint64_t Milliseconds(double Seconds) { return static_cast<uint64_t>(std::llround(std::max(Seconds, 0.0) * 1000)); }

double SecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

double RandomFraction() {
  static std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0, 1)(generator);
}

}  // namespace

struct TTransferJob::TStepDef {
  TJobState State;
  const char* Name;
  TStepStatus (TTransferJob::*Start)();
  // The request-done event of a request the step started; null for a step
  // that never waits.
  TStepStatus (TTransferJob::*Finish)(uint16_t Error);
  // Takes back what the step left once a later step (or the step itself)
  // has failed: Retrying when another attempt follows. Null: nothing.
  void (TTransferJob::*Undo)(bool Retrying);
};

const TTransferJob::TStepDef& TTransferJob::DefinitionOf(TJobState State) {
  static constexpr TStepDef kSteps[] = {
      {kIdle, "idle", nullptr, nullptr, nullptr},
      {kPrepareTarget, "prepare the target", &TTransferJob::StartPrepareTarget, nullptr,
       &TTransferJob::UndoPrepareTarget},
      {kPrepareSource, "open the local file", &TTransferJob::StartPrepareSource, nullptr, nullptr},
      {kConnect, "connect", &TTransferJob::StartConnect, &TTransferJob::StepRequestDone, &TTransferJob::UndoConnect},
      {kLogIn, "log in", &TTransferJob::StartLogIn, &TTransferJob::LogInDone, nullptr},
      {kEnterFolder, "enter the folder", &TTransferJob::StartEnterFolder, &TTransferJob::EnterFolderDone, nullptr},
      {kMakeFolder, "make the folder", &TTransferJob::StartMakeFolder, &TTransferJob::MakeFolderDone, nullptr},
      {kSetType, "set the type", &TTransferJob::StartSetType, &TTransferJob::StepRequestDone, nullptr},
      {kFeatures, "ask for the features", &TTransferJob::StartFeatures, &TTransferJob::FeaturesDone, nullptr},
      {kChooseCheck, "choose the check", &TTransferJob::StartChooseCheck, nullptr, nullptr},
      {kProbe, "probe the remote file", &TTransferJob::StartProbe, &TTransferJob::ProbeDone, nullptr},
      {kCheckUnchanged, "check for a change", &TTransferJob::StartCheckUnchanged, nullptr, nullptr},
      {kProbeUpload, "probe the temporary file", &TTransferJob::StartProbeUpload, &TTransferJob::ProbeUploadDone,
       nullptr},
      {kTransfer, "transfer", &TTransferJob::StartTransfer, &TTransferJob::TransferDone, nullptr},
      {kVerify, "verify the copy", &TTransferJob::StartVerify, &TTransferJob::VerifyDone, nullptr},
      {kCommitRemote, "rename the temporary file", &TTransferJob::StartCommitRemote, &TTransferJob::CommitRemoteDone,
       nullptr},
      {kSetRemoteTime, "set the remote time", &TTransferJob::StartSetRemoteTime, &TTransferJob::SetRemoteTimeDone,
       nullptr},
      {kDropLeftTemporary, "delete an earlier attempt's temporary file", &TTransferJob::StartDropLeftTemporary,
       &TTransferJob::DropLeftTemporaryDone, nullptr},
      {kDeleteRemote, "delete the remote file", &TTransferJob::StartDeleteRemote, &TTransferJob::DeleteRemoteDone,
       nullptr},
      {kQuit, "quit", &TTransferJob::StartQuit, &TTransferJob::StepRequestDone, nullptr},
      {kCommitLocal, "commit the local file", &TTransferJob::StartCommitLocal, nullptr, nullptr},
      {kRemoveLocal, "remove the local file", &TTransferJob::StartRemoveLocal, nullptr, nullptr},
      // Entered after a failure, outside the plan; RequestDone hands its
      // end to TemporaryRemoved.
      {kDropTemporary, "delete the temporary file", nullptr, nullptr, nullptr},
      {kWaitToRetry, "wait to retry", nullptr, nullptr, nullptr},
      {kEnded, "ended", nullptr, nullptr, nullptr},
  };
  static_assert(sizeof(kSteps) / sizeof(kSteps[0]) == kJobStateCount, "every state has its line");
  static_assert(
      [] {
        for (int i = 0; i < kJobStateCount; ++i) {
          if (static_cast<int>(kSteps[i].State) != i) return false;
        }
        return true;
      }(),
      "the lines are in the order of the states");
  return kSteps[static_cast<int>(State)];
}

TTransferJob::TTransferJob(TDisplay Display, TEnded Ended) : FDisplay(std::move(Display)), FEnded(std::move(Ended)) {}

TTransferJob::~TTransferJob() {
  CancelTimers();
  // The client may outlive the run: it must keep neither the target's
  // stream nor a handler of the run's.
  if (FClient == nullptr) return;
  DetachStream();
  FClient->OnCommand = nullptr;
  FClient->OnResponse = nullptr;
}

void TTransferJob::Enter(TJobState Next) {
#ifdef ZAVLI_FTP_TRACE
  std::fprintf(stderr, "run: %s -> %s\n", DefinitionOf(FState).Name, DefinitionOf(Next).Name);
#endif
  FState = Next;
}

void TTransferJob::Start(TCustomFtpCli& Client, const TJobSettings& Settings) {
  // As the client refuses a request while another runs.
  if (Running()) throw FtpException("FTP component not ready");
  FClient = &Client;
  FSettings = Settings;
  if (!FSettings.Download) {
    FPlan = kUploadPlan;
    FPlanSize = std::size(kUploadPlan);
  } else if (FSettings.DeleteAfter) {
    FPlan = kMoveDownloadPlan;
    FPlanSize = std::size(kMoveDownloadPlan);
  } else {
    FPlan = kDownloadPlan;
    FPlanSize = std::size(kDownloadPlan);
  }
  FRecord = {};
  FAttempt = 0;
  FEnding = TEnding::kNone;
  FClientEnded = false;
  FIdentityKnown = false;
  FResumeRefused = false;
  FFirst = {};
  FNow = {};
  FStream = nullptr;
  FRemoteName = Client.HostFileName;
  FTemporaryName =
      FSettings.AtomicUpload && !FSettings.Download ? TemporaryRemoteName(FRemoteName, RandomTemporaryTag()) : "";
  FTemporaryMayExist = false;
  FTemporaryFromZero = false;
  FKeepTemporary = false;
  FLastMismatch.clear();
  FDiscardHeld = false;
  FKeepingSession = false;
  FLocalCommitted = false;
  FSkipped = false;
  FRemoteDeleted = false;
  FDownloaded = {};
  FUploadedKnown = false;
  // The run watches the commands its client sends (CommandGoingOut).
  FClient->OnCommand = [this](TObject*, std::string& Command) { CommandGoingOut(Command); };
  FClient->OnResponse = [this](TObject*) { ReplyLineCame(); };
  FLocalSize = -1;
  FSource.Close();
  if (FSettings.MaxTimeSeconds > 0) {
    FDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(FSettings.MaxTimeSeconds);
    FDeadlineTimer = EventLoop::Current().AddTimer(static_cast<uint64_t>(FSettings.MaxTimeSeconds) * 1000,
                                                   [this] { DeadlineReached(); });
  }
  FStarting = true;
  try {
    BeginAttempt();
  } catch (...) {
    // The client refused its first request in a way no report follows.
    FStarting = false;
    FAwaiting = false;
    CancelTimers();
    DetachStream();
    std::string left;
    std::string why;
    FTarget.Discard(left, why);
    FClient->OnCommand = nullptr;
    FClient->OnResponse = nullptr;
    FRecord = {};
    Enter(kEnded);
    throw;
  }
  FStarting = false;
}

void TTransferJob::BeginAttempt() {
  ++FAttempt;
  FStep = 0;
  FQuitSent = false;
  FClient->HostFileName = FRemoteName;
  FFolderMissing = false;
  FSkipped = false;
  FTransferBegan = false;
  FPutBegan = false;
  FResumeFrom = 0;
  FResumedAt = 0;
  FFeatures = {};
  FVerifyPlan = {};
  // A retry that only deletes reports the transfer that an earlier attempt
  // put in place.
  if (!FLocalCommitted) FTransferReplyKept = false;
  FUploadFrom = 0;
  FRenameRefusal = {};
  FRecord.Attempts.emplace_back();
  FRecord.Attempts.back().StartedAt = std::chrono::system_clock::now();
  FAttemptStarted = std::chrono::steady_clock::now();
  RunSteps();
}

void TTransferJob::RunSteps() {
  while (FStep < FPlanSize) {
    Enter(FPlan[FStep]);
    FPart = 0;
    if (!StepEnded(StartStep())) return;
  }
  AttemptSucceeded();
}

bool TTransferJob::StepEnded(TStepStatus Status) {
  switch (Status) {
    case TStepStatus::kWaiting:
      return false;
    case TStepStatus::kFailed:
      AttemptFailed();
      return false;
    case TStepStatus::kSkipAhead: {
      const TJobState* const end = FPlan + FPlanSize;
      const TJobState* const next = std::find(FPlan + FStep + 1, end, FSkipTo);
      // A step a plan does not hold is none to skip to: the walk goes on.
      FStep = next == end ? FStep + 1 : static_cast<std::size_t>(next - FPlan);
      return true;
    }
    case TStepStatus::kDone:
      break;
  }
  ++FStep;
  return true;
}

TTransferJob::TStepStatus TTransferJob::SkipTo(TJobState Step) {
  FSkipTo = Step;
  return TStepStatus::kSkipAhead;
}

TTransferJob::TStepStatus TTransferJob::StartStep() {
  try {
    return (this->*DefinitionOf(FState).Start)();
  } catch (FtpException& E) {
    // A request that refused to start ends its step as the client's own
    // sequence ends on such a refusal.
    return Refused(E.Message);
  } catch (Exception& E) {
    if (FStarting) throw;
    return Refused(std::string(E.ClassName()) + ": " + E.Message);
  }
}

TTransferJob::TStepStatus TTransferJob::FinishStep(uint16_t Error) {
  try {
    return (this->*DefinitionOf(FState).Finish)(Error);
  } catch (FtpException& E) {
    return Refused(E.Message);
  } catch (Exception& E) {
    return Refused(std::string(E.ClassName()) + ": " + E.Message);
  }
}

TTransferJob::TStepStatus TTransferJob::Await(void (TCustomFtpCli::*Request)()) {
  FAwaiting = true;
  try {
    (FClient->*Request)();
  } catch (...) {
    FAwaiting = false;
    throw;
  }
  return TStepStatus::kWaiting;
}

void TTransferJob::RequestDone(uint16_t Error) {
  if (!FAwaiting) return;
  FAwaiting = false;
  DetachStream();
  // A step may have pointed the client at another remote name.
  FClient->HostFileName = FRemoteName;
  if (FState == kDropTemporary) {
    TemporaryRemoved(Error);
    return;
  }
  if (FEnding != TEnding::kNone) {
    // Whatever the request says, the run ends as it was told to.
    if (FState == kTransfer && !FSettings.Download) {
      FPutBegan = FClient->GetCurrentFct() == ftpFctPut || FClient->GetCurrentFct() == ftpFctAppend;
    }
    TFailure failure;
    if (FEnding == TEnding::kAborted && FKeepingSession) {
      // As the session's teardown would have ended it.
      failure.Error = 426;
      failure.Text = "426 Operation aborted.";
      failure.OwnReply = true;
      failure.StatusCode = 426;
      failure.LastResponse = failure.Text;
    } else if (FEnding == TEnding::kAborted) {
      failure.Error = Error != 0 ? Error : 426;
      failure.Text = Error != 0 ? FClient->GetErrorMessage() : "426 Operation aborted.";
    } else {
      failure.Error = 426;
      failure.Text = FEndText;
      // The client ended the request itself when it was waiting; otherwise
      // the run says what it ended with.
      failure.OwnReply = !FClientEnded;
      failure.StatusCode = 426;
      failure.LastResponse = FEndText;
    }
    RenameEndedFromOutside(Error, failure);
    FFailure = failure;
    CloseAttemptRecord(FFailure.Error, FFailure.Text);
    if (FKeepingSession && StartRemoveTemporary(false)) return;
    UndoSteps(false);
    EndRun(&FFailure);
    return;
  }
  if (StepEnded(FinishStep(Error))) RunSteps();
}

TTransferJob::TStepStatus TTransferJob::StepRequestDone(uint16_t Error) {
  return Error == 0 ? TStepStatus::kDone : ClientFailed(Error);
}

TTransferJob::TStepStatus TTransferJob::ClientFailed(uint16_t Error) {
  TFailure failure;
  failure.Error = Error;
  failure.Text = FClient->GetErrorMessage();
  failure.Transient = IsTransientFailure(FClient->GetFailure(), Error);
  return Fail(std::move(failure));
}

TTransferJob::TStepStatus TTransferJob::Refused(const std::string& Why) {
  TFailure failure;
  failure.Error = 500;
  failure.Text = "500 " + Why;
  failure.OwnReply = true;
  failure.StatusCode = 500;
  failure.LastResponse = failure.Text;
  return Fail(std::move(failure));
}

TTransferJob::TStepStatus TTransferJob::Fail(TFailure Failure) {
  FFailure = std::move(Failure);
  return TStepStatus::kFailed;
}

void TTransferJob::AttemptSucceeded() {
  CloseAttemptRecord(0, {});
  EndRun(nullptr);
}

void TTransferJob::AttemptFailed() {
  const bool timeLeft = FDeadlineTimer == 0 || std::chrono::steady_clock::now() < FDeadline;
  const bool retrying =
      FFailure.Transient && FAttempt <= FSettings.Retries && timeLeft && !FRemoteDeleted && CanTryAgain();
  CloseAttemptRecord(FFailure.Error, FFailure.Text);
  if (StartRemoveTemporary(retrying)) return;
  FinishFailedAttempt(retrying);
}

void TTransferJob::FinishFailedAttempt(bool Retrying) {
  UndoSteps(Retrying);
  if (Retrying) {
    WaitToRetry();
  } else {
    EndRun(&FFailure);
  }
}

bool TTransferJob::CanTryAgain() {
  // What went through a pipe is gone: another attempt would hand its reader
  // the file's first bytes twice, or read on where this one stopped and
  // store the rest as the whole file.
  std::string gone;
  if (FSettings.Download && !FTarget.Rewindable() && FTransferBegan && FClient->GetByteCount() > 0) {
    gone = "what went to it cannot be taken back";
  } else if (!FSettings.Download && FLocalSize < 0 && FTransferBegan) {
    gone = "what was read from it cannot be read again";
  }
  if (gone.empty()) return true;
  FDisplay("! No further attempt: " + FSettings.LocalFile + " is not a regular file, and " + gone);
  return false;
}

void TTransferJob::KeepShownReply(TFailure& Failure) const {
  if (Failure.OwnReply) return;
  Failure.OwnReply = true;
  Failure.StatusCode = FQuitSent ? FSavedStatusCode : FClient->GetStatusCode();
  Failure.LastResponse = FQuitSent ? FSavedResponse : FClient->GetLastResponse();
}

TTransferJob::TStepStatus TTransferJob::TransferDone(uint16_t Error) {
  const TStepStatus status = FSettings.Download ? GetDone(Error) : PutDone(Error);
  if (status == TStepStatus::kDone) KeepTransferReply();
  return status;
}

void TTransferJob::KeepTransferReply() {
  FTransferReplyKept = true;
  FSavedStatusCode = FClient->GetStatusCode();
  FSavedResponse = FClient->GetLastResponse();
}

void TTransferJob::UndoSteps(bool Retrying) {
  for (std::size_t i = std::min(FStep + 1, FPlanSize); i-- > 0;) {
    const TStepDef& step = DefinitionOf(FPlan[i]);
    if (step.Undo != nullptr) (this->*step.Undo)(Retrying);
  }
}

void TTransferJob::CloseAttemptRecord(uint16_t Result, const std::string& Error) {
  FRecord.Attempts.back() = AttemptSoFar(Result, Error);
}

TAttemptRecord TTransferJob::AttemptSoFar(uint16_t Result, const std::string& Error) const {
  TAttemptRecord attempt = FRecord.Attempts.back();
  attempt.Seconds = SecondsSince(FAttemptStarted);
  attempt.Bytes = FTransferBegan ? FClient->GetByteCount() : 0;
  attempt.ResumedAt = FResumedAt;
  attempt.Result = Result;
  attempt.Error = Error;
  return attempt;
}

TRunRecord TTransferJob::RecordSoFar(uint16_t Result, const std::string& Error) const {
  TRunRecord record = FRecord;
  // Between attempts the last one has been told already.
  if (Running() && FState != kWaitToRetry && !record.Attempts.empty()) {
    record.Attempts.back() = AttemptSoFar(Result, Error);
  }
  return record;
}

void TTransferJob::WaitToRetry() {
  const double wait = RetryWaitSeconds(FAttempt, FSettings.RetryDelaySeconds, RandomFraction());
  FRecord.RetryWaits.push_back(wait);
  FDisplay("! Attempt " + std::to_string(FAttempt + 1) + " of " + std::to_string(FSettings.Retries + 1) + " in " +
           std::to_string(std::llround(wait)) + " s: " + FailureText(FFailure.Error, FFailure.Text));
  Enter(kWaitToRetry);
  FRetryTimer = EventLoop::Current().AddTimer(Milliseconds(wait), [this] {
    FRetryTimer = 0;
    BeginAttempt();
  });
}

void TTransferJob::EndRun(const TFailure* Failure) {
  CancelTimers();
  DetachStream();
  FSource.Close();
  FClient->OnCommand = nullptr;
  FClient->OnResponse = nullptr;
  FClient->HostFileName = FRemoteName;
  FClient->DigestAlgorithm = ftpDigestNone;
  TJobOutcome outcome;
  outcome.RqType = FSettings.Download ? ftpReceiveAsync : FPutBegan ? ftpPutAsync : ftpTransmitAsync;
  outcome.Attempts = FAttempt;
  // Once QUIT has gone out, the reply before it is the one the run shows.
  outcome.StatusCode = FQuitSent ? FSavedStatusCode : FClient->GetStatusCode();
  outcome.LastResponse = FQuitSent ? FSavedResponse : FClient->GetLastResponse();
  if (Failure != nullptr) {
    outcome.Error = Failure->Error;
    outcome.ErrorText = Failure->Text;
    outcome.LocalRefusal = Failure->LocalRefusal;
    if (Failure->OwnReply) {
      outcome.StatusCode = Failure->StatusCode;
      outcome.LastResponse = Failure->LastResponse;
    }
  }
  Enter(kEnded);
  FEnded(outcome);
}

void TTransferJob::CancelTimers() {
  if (FRetryTimer != 0) EventLoop::Current().CancelTimer(FRetryTimer);
  if (FDeadlineTimer != 0) EventLoop::Current().CancelTimer(FDeadlineTimer);
  if (FGraceTimer != 0) EventLoop::Current().CancelTimer(FGraceTimer);
  if (FStopTimer != 0) EventLoop::Current().CancelTimer(FStopTimer);
  if (FPartnerTimer != 0) EventLoop::Current().CancelTimer(FPartnerTimer);
  FPartnerTimer = 0;
  FRetryTimer = 0;
  FDeadlineTimer = 0;
  FGraceTimer = 0;
  FStopTimer = 0;
}

bool TTransferJob::Abort() {
  if (!Running()) return false;
  if (FKeepingSession) {
    // Asked again: at once.
    if (FAwaiting) FClient->AbortAsync();
    return true;
  }
  if (FAwaiting && EndKeepingSession(TEnding::kAborted, {})) return true;
  if (FAwaiting) {
    // The client tears its session down; the request-done that follows
    // ends the run.
    FEnding = TEnding::kAborted;
    FClient->AbortAsync();
    return true;
  }
  FFailure = TFailure{426, "426 Operation aborted."};
  FStep = FPlanSize - 1;
  UndoSteps(false);
  EndRun(&FFailure);
  return true;
}

bool TTransferJob::EndNow(const std::string& Text) {
  if (!Running()) return false;
  if (FKeepingSession) {
    if (FAwaiting) FClient->AbortAsync();
    return true;
  }
  if (FAwaiting && EndKeepingSession(TEnding::kEndNow, Text)) return true;
  if (FAwaiting) {
    FEnding = TEnding::kEndNow;
    FEndText = Text;
    FClientEnded = FClient->AbortRequest(Text);
    if (!FClientEnded) {
      // The request has ended and its event is on its way: the session
      // goes now, as the client's own ending would take it.
      FDisplay("! " + Text);
      FClient->AbortAsync();
    }
    return true;
  }
  FDisplay("! " + Text);
  TFailure failure{426, Text};
  failure.OwnReply = true;
  failure.StatusCode = 426;
  failure.LastResponse = Text;
  FFailure = failure;
  FStep = FPlanSize - 1;
  UndoSteps(false);
  EndRun(&FFailure);
  return true;
}

bool TTransferJob::EndKeepingSession(TEnding How, const std::string& Text) {
  if (FTemporaryName.empty() || !FTemporaryMayExist || FKeepTemporary || !FClient->GetConnected()) return false;
  FKeepingSession = true;
  FEnding = How;
  FEndText = Text;
  FClientEnded = false;
  if (How == TEnding::kEndNow) FDisplay("! " + Text);
  FGraceTimer = EventLoop::Current().AddTimer(kGraceMs, [this] { GraceExpired(); });
  // A transfer is cut (once its data connection is up); any other request
  // ends by itself.
  StopTransferSoon();
  return true;
}

void TTransferJob::StopTransferSoon() {
  FStopTimer = 0;
  if (!FAwaiting || FState != kTransfer || FClient->StopTransfer()) return;
  FStopTimer = EventLoop::Current().AddTimer(kStopRetryMs, [this] { StopTransferSoon(); });
}

void TTransferJob::GraceExpired() {
  FGraceTimer = 0;
  // The request-done of the teardown ends the run.
  if (FAwaiting) FClient->AbortAsync();
}

TTransferJob::TStepStatus TTransferJob::AwaitPartner() {
  FPartnerTimer = EventLoop::Current().AddTimer(kPartnerPollMs, [this] { PartnerPoll(); });
  return TStepStatus::kWaiting;
}

void TTransferJob::PartnerPoll() {
  FPartnerTimer = 0;
  if (StepEnded(StartStep())) RunSteps();
}

void TTransferJob::DeadlineReached() {
  FDeadlineTimer = 0;
  EndNow("426 Maximum time of " + std::to_string(FSettings.MaxTimeSeconds) + " s reached");
}

int64_t TTransferJob::ExpectedSize() const {
  if (!FSettings.Download) return FLocalSize;
  const int64_t announced = FClient != nullptr ? FClient->GetAnnouncedSize() : -1;
  if (FResumeFrom <= 0) return announced;
  if (FNow.Size >= 0) return FNow.Size;
  if (announced >= 0 && FFirst.Announced >= 0 && announced + FResumeFrom == FFirst.Announced) return FFirst.Announced;
  return announced;
}

}  // namespace zavli
