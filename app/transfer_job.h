#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/download_target.h"
#include "app/remote_file_identity.h"
#include "app/run_record.h"
#include "app/server_features.h"
#include "app/upload_source.h"
#include "app/verification.h"
#include "ftp/ftp_cli.h"

namespace zavli {

// What a run is asked to do beyond the client's own settings.
struct TJobSettings {
  bool Download = true;   // get; false: put
  std::string LocalFile;  // parameter 7 as given
  int Retries = 0;        // further attempts after a failure worth one
  int RetryDelaySeconds = 1;
  int MaxTimeSeconds = 0;  // 0: no bound
  // An upload stored under a hidden name and renamed once it is whole.
  bool AtomicUpload = false;
  TVerifyMode Verify = TVerifyMode::kOff;
  // The mirror settings: the server's time kept, a transfer of what has not
  // changed left out, the remote folder of an upload made, the file taken
  // away from where it came once it has arrived.
  bool KeepTime = false;
  bool OnlyChanged = false;
  bool CreateDirs = false;
  bool DeleteAfter = false;
};

// How the run ended, as its report shows it.
struct TJobOutcome {
  TFtpRequest RqType = ftpNone;  // 6 for a download; 18 once an upload's STOR began, else 36
  uint16_t Error = 0;
  int32_t StatusCode = 0;
  std::string LastResponse;
  std::string ErrorText;
  int Attempts = 0;
  // The download's target refused before anything connected: the report is
  // that refusal alone.
  bool LocalRefusal = false;
};

// The states of a run. An attempt walks its steps in the order of its plan
// (kDownloadPlan, kUploadPlan); between attempts the run waits; at the end it
// reports once.
enum class TJobState : uint8_t {
  kIdle,
  kPrepareTarget,  // the download's target, and the stream the client writes to
  kPrepareSource,  // the upload's local file, opened, and the stream the client reads
  kConnect,        // OpenAsync: the connection and the greeting
  kLogIn,          // UserAsync, then PassAsync when asked for a password
  kEnterFolder,    // CwdAsync, when a folder is given
  kMakeFolder,     // an upload's folder that CWD could not enter, made level by level
  kSetType,        // TypeSetAsync
  kFeatures,       // FEAT, when a later step needs to know what the server offers
  kChooseCheck,    // how the transfer is verified, and the digest it computes
  kProbe,          // SIZE and MDTM of the remote file, when a download may resume or a run compares
  kCheckUnchanged, // a transfer of what has not changed left out; the time the download keeps
  kProbeUpload,    // SIZE of an atomic upload's temporary file, when it may resume
  kTransfer,       // the transfer request: GetAsync, RestGetAsync, PutAsync, RestPutAsync
  kVerify,         // SIZE, HASH or an X command, compared with the local file
  kCommitRemote,   // RNFR and RNTO: an atomic upload takes its name
  kSetRemoteTime,  // MFMT: the uploaded file takes the local file's time
  kDropLeftTemporary,  // DELE of an earlier attempt's temporary file, once the upload is left out
  kDeleteRemote,   // DELE of the remote file, once its download is in place
  kQuit,           // QuitAsync
  kCommitLocal,    // the downloaded file takes the target's place
  kRemoveLocal,    // the uploaded file goes from here
  kDropTemporary,  // DELE of an atomic upload's temporary file after a failure
  kWaitToRetry,    // the wait before the next attempt
  kEnded,          // the report has gone out
};
inline constexpr int kJobStateCount = static_cast<int>(TJobState::kEnded) + 1;

// One run of the tool: one get or put, tried again after a failure that may
// pass as ZAVLI_FTP_RETRY allows, within ZAVLI_FTP_MAX_TIME. It drives the
// client one request at a time and moves on at each request-done event; a
// run with neither setting sends, shows and reports exactly what the one
// high-level request of the client did. On the loop's thread only.
class TTransferJob {
 public:
  using TDisplay = std::function<void(const std::string& Line)>;
  using TEnded = std::function<void(const TJobOutcome& Outcome)>;

  // Display shows a line of the run's own (a "! " note) as the client's
  // lines are shown; Ended is called once, when the run is over.
  TTransferJob(TDisplay Display, TEnded Ended);
  ~TTransferJob();
  TTransferJob(const TTransferJob&) = delete;
  TTransferJob& operator=(const TTransferJob&) = delete;

  // Starts the run on Client, whose settings are already those of the
  // transfer, and returns once its first request is under way. An exception
  // of the first request's start other than FtpException (an empty host
  // name) leaves here as it left the client's request, with nothing run.
  void Start(TCustomFtpCli& Client, const TJobSettings& Settings);

  // Whether the run waits for the request-done event of its client.
  bool AwaitsRequest() const { return FAwaiting; }
  // The client's request-done event, from the loop.
  void RequestDone(uint16_t Error);

  // The Abort button: the run ends as an aborted one, its report as the
  // client's high-level request gave it ("426 Operation aborted."), waits
  // included. False when no run is under way.
  bool Abort();
  // A signal or the deadline: the run ends at once with 426 and Text, as the
  // client's AbortRequest ends a request. False when no run is under way.
  bool EndNow(const std::string& Text);

  bool Running() const { return FState != TJobState::kIdle && FState != TJobState::kEnded; }
  TJobState State() const { return FState; }
  const TRunRecord& Record() const { return FRecord; }
  // The record with the attempt under way, if any, told as if it ended now
  // with Result and Error: for the report of a run that the program ends
  // before the run itself did (the window closed first).
  TRunRecord RecordSoFar(uint16_t Result, const std::string& Error) const;
  // The size the progress line counts toward: the file's, as far as known.
  int64_t ExpectedSize() const;

 private:
  // What a step answers when started, or when its request has ended.
  // kSkipAhead: the steps up to FSkipTo have nothing to do in this attempt.
  enum class TStepStatus : uint8_t { kDone, kWaiting, kFailed, kSkipAhead };
  struct TStepDef;
  static const TStepDef& DefinitionOf(TJobState State);

  // Why an attempt failed, and what the report then shows.
  struct TFailure {
    TFailure() = default;
    TFailure(uint16_t Code, std::string Why) : Error(Code), Text(std::move(Why)) {}
    uint16_t Error = 0;
    std::string Text;
    bool Transient = false;
    // The run's own ending, not the client's: the report shows these
    // instead of the client's StatusCode and LastResponse.
    bool OwnReply = false;
    int32_t StatusCode = 0;
    std::string LastResponse;
    bool LocalRefusal = false;
  };
  // How the run is being ended from outside while a request finishes.
  enum class TEnding : uint8_t { kNone, kAborted, kEndNow };

  // --- The machine (transfer_job.cpp). ---
  // The one place the state changes.
  void Enter(TJobState Next);
  void BeginAttempt();
  // Walks the plan from the current step on until a step waits or fails.
  void RunSteps();
  // Moves on from the current step as Status says: true when the walk goes
  // on with FStep, false when it waits or the attempt has failed.
  bool StepEnded(TStepStatus Status);
  // The run goes on with Step, a later one of its plan.
  TStepStatus SkipTo(TJobState Step);
  // Starts the current step, or hands its request-done over; an exception
  // of the client's request becomes the failure it would have been inside
  // the client's own sequence.
  TStepStatus StartStep();
  TStepStatus FinishStep(uint16_t Error);
  TStepStatus Refused(const std::string& Why);
  void AttemptSucceeded();
  void AttemptFailed();
  // Whether another attempt could do what this one began; a "! " line says
  // why not.
  bool CanTryAgain();
  // The rest of a failed attempt once the server holds nothing of it.
  void FinishFailedAttempt(bool Retrying);
  // Failure keeps the reply the report would show if the run ended now,
  // whatever requests follow before it ends.
  void KeepShownReply(TFailure& Failure) const;
  // The transfer's reply stays the one the report shows, whatever the
  // steps after it send.
  void KeepTransferReply();
  // Abort or EndNow while an atomic upload may have a temporary file on the
  // server: the request in progress ends without closing the session (a
  // transfer's data connection is cut), so that the file can be deleted;
  // past a few seconds the session is torn down all the same.
  bool EndKeepingSession(TEnding How, const std::string& Text);
  void StopTransferSoon();
  void GraceExpired();
  // Every step done so far, last first, takes back what it left; with
  // Retrying the next attempt follows, else the run ends.
  void UndoSteps(bool Retrying);
  void WaitToRetry();
  void EndRun(const TFailure* Failure);
  void CloseAttemptRecord(uint16_t Result, const std::string& Error);
  TAttemptRecord AttemptSoFar(uint16_t Result, const std::string& Error) const;
  // The failure of the client's last request as it stands.
  TStepStatus ClientFailed(uint16_t Error);
  TStepStatus Fail(TFailure Failure);
  // Starts Request on the client: the step waits for its request-done.
  TStepStatus Await(void (TCustomFtpCli::*Request)());
  void CancelTimers();
  void DeadlineReached();
  // The local file is a FIFO whose other end has not come yet: the step is
  // started again a moment later, the loop running meanwhile.
  TStepStatus AwaitPartner();
  void PartnerPoll();

  // --- The steps of a session (job_session_steps.cpp). ---
  TStepStatus StartConnect();
  void UndoConnect(bool Retrying);
  TStepStatus StartLogIn();
  TStepStatus LogInDone(uint16_t Error);
  TStepStatus StartEnterFolder();
  TStepStatus StartSetType();
  TStepStatus StartQuit();
  TStepStatus StepRequestDone(uint16_t Error);

  // --- What the server offers (job_feature_steps.cpp). ---
  // Whether a step of this run reads FFeatures; FEAT is sent only then.
  bool NeedsFeatures() const;
  TStepStatus StartFeatures();
  TStepStatus FeaturesDone(uint16_t Error);
  // The client's OnResponse: every line of the FEAT reply is kept.
  void ReplyLineCame();

  // --- The steps of a download (job_download_steps.cpp). ---
  TStepStatus StartPrepareTarget();
  void UndoPrepareTarget(bool Retrying);
  TStepStatus StartProbe();
  TStepStatus ProbeDone(uint16_t Error);
  TStepStatus StartGet();
  TStepStatus GetDone(uint16_t Error);
  // After a resumed download: whether the file came to the remote file's
  // size; otherwise the attempt fails and the next starts from zero.
  TStepStatus CheckResumedSize();
  TStepStatus StartCommitLocal();
  // The client writes the download to the target's stream, or reads the
  // upload's file, only while the transfer request runs.
  void AttachStream();
  void DetachStream();
  // Whether a retried download may continue what the target holds.
  bool MayResume() const;
  // After the probe: where this attempt's download starts; false when the
  // target failed (FFailure says how).
  bool DecideResume();
  // The target starts again from zero; Why, when not empty, is said in a
  // "! " line. False when the target failed (FFailure says how).
  bool RestartFromZero(const std::string& Why);
  // The client's OnCommand: a resumed download's RETR after a REST that was
  // not answered with 350 starts from zero (an upload's command goes to
  // UploadCommandGoingOut).
  void CommandGoingOut(std::string& Command);
  // Sends Line as a command of its own (QuoteAsync).
  TStepStatus AwaitQuote(const std::string& Line);
  // CWD Folder, the run's own folder kept for the steps after it.
  TStepStatus AwaitCwd(const std::string& Folder);
  // Whether this attempt asks the server for SIZE and MDTM of its file.
  bool NeedsProbe() const;

  // --- The steps of an upload (job_upload_steps.cpp). ---
  TStepStatus StartPrepareSource();
  TStepStatus StartPut();
  TStepStatus PutDone(uint16_t Error);
  // An upload left out as unchanged after an attempt that left its
  // temporary file for the next to resume: the file goes.
  TStepStatus StartDropLeftTemporary();
  TStepStatus DropLeftTemporaryDone(uint16_t Error);

  // The OnCommand of an upload: a resumed STOR after a REST that was not
  // answered with 350 becomes an APPE.
  void UploadCommandGoingOut(std::string& Command);

  // --- An atomic upload's temporary file (job_remote_commit_steps.cpp). ---
  // The name the upload goes to: the temporary one, or HostFileName.
  const std::string& UploadName() const;
  TStepStatus StartProbeUpload();
  TStepStatus ProbeUploadDone(uint16_t Error);
  TStepStatus StartCommitRemote();
  TStepStatus CommitRemoteDone(uint16_t Error);
  // " (NAME was deleted to make room; the new file stays as TEMPORARY)".
  std::string OnlyCopyNote() const;
  // The run is ended from outside while the rename's request of Error
  // finishes: a temporary file that has become the only copy stays, one
  // that has taken its name is no longer there, and Failure says so.
  void RenameEndedFromOutside(uint16_t Error, TFailure& Failure);
  // After a failure: DELE of the temporary file, when one may be there and
  // the session stands; false when there is nothing to do. Its request-done
  // goes on with FinishFailedAttempt(Retrying).
  bool StartRemoveTemporary(bool Retrying);
  void TemporaryRemoved(uint16_t Error);
  // Whether the next attempt continues what the temporary file holds.
  bool ResumesIntoTemporary() const;
  // Starts Request with the client's HostFileName, or LocalFileName for
  // RNTO, set to Name for it.
  TStepStatus AwaitOnName(void (TCustomFtpCli::*Request)(), const std::string& Name, bool Target = false);

  // --- The check after the transfer (job_verify_steps.cpp). ---
  // Whether the check needs to know the server's digests.
  bool NeedsVerifyFeatures() const;
  TStepStatus StartChooseCheck();
  TStepStatus StartVerify();
  TStepStatus VerifyDone(uint16_t Error);
  // Sends the plan's command (OPTS HASH first where HASH uses another
  // algorithm now).
  TStepStatus AskForCheck();
  // The value the server gave is compared with the local one.
  TStepStatus Compare(const std::string& Remote, const std::string& Local, const std::string& Unit);
  // A digest that cannot be had: SIZE instead under auto, else the run
  // fails with Failure.
  TStepStatus DigestUnusable(const std::string& Why, TFailure Failure);
  // The bytes of the local file, as the transfer moved them.
  int64_t LocalBytes() const;

  // --- The folder of an upload made where it is missing
  // (job_folder_steps.cpp). ---
  TStepStatus EnterFolderDone(uint16_t Error);
  TStepStatus StartMakeFolder();
  TStepStatus MakeFolderDone(uint16_t Error);
  TStepStatus EnterNextLevel();

  // --- The steps of mirror jobs: unchanged files left out, times kept,
  // files moved (job_mirror_steps.cpp). ---
  TStepStatus StartCheckUnchanged();
  // The time the download's file takes, from the probe's MDTM.
  void KeepServersTime();
  TStepStatus StartSetRemoteTime();
  TStepStatus SetRemoteTimeDone(uint16_t Error);
  TStepStatus StartDeleteRemote();
  TStepStatus DeleteRemoteDone(uint16_t Error);
  TStepStatus StartRemoveLocal();

  TStepStatus StartTransfer() { return FSettings.Download ? StartGet() : StartPut(); }
  TStepStatus TransferDone(uint16_t Error);

  TDisplay FDisplay;
  TEnded FEnded;
  TCustomFtpCli* FClient = nullptr;
  TJobSettings FSettings;
  TJobState FState = TJobState::kIdle;
  // The steps of this run, and where in them the attempt is.
  const TJobState* FPlan = nullptr;
  std::size_t FPlanSize = 0;
  std::size_t FStep = 0;
  // A request of the client is under way; its request-done event is the
  // run's. While the first request starts, an exception that is no
  // FtpException leaves Start instead of failing the attempt.
  bool FAwaiting = false;
  bool FStarting = false;
  // Which request of a step of several requests is under way.
  int FPart = 0;
  TEnding FEnding = TEnding::kNone;
  std::string FEndText;
  bool FClientEnded = false;
  int FAttempt = 0;
  TFailure FFailure;
  TRunRecord FRecord;
  std::chrono::steady_clock::time_point FAttemptStarted;
  uint64_t FRetryTimer = 0;
  uint64_t FDeadlineTimer = 0;
  uint64_t FPartnerTimer = 0;
  std::chrono::steady_clock::time_point FDeadline;
  // The reply the report shows once QUIT has been sent: the transfer's, or
  // the one before QUIT when there was no transfer.
  bool FQuitSent = false;
  int32_t FSavedStatusCode = 0;
  std::string FSavedResponse;
  // Where a step that skips ahead sends the run.
  TJobState FSkipTo = TJobState::kIdle;
  // This attempt reached the transfer request, and (for an upload) its STOR.
  bool FTransferBegan = false;
  bool FPutBegan = false;

  // The server's features, as this attempt's FEAT told them (nothing
  // known when it was not sent or was refused), and the lines of its reply.
  TServerFeatures FFeatures;
  std::vector<std::string> FFeatureReply;

  // The remote file's name as the run was given it, and an atomic upload's
  // temporary name (empty for any other run): whether a file may stand
  // under it on the server, whether the next attempt must write it from
  // zero, and whether it must stay (the only copy, the old file deleted).
  std::string FRemoteName;
  std::string FTemporaryName;
  bool FTemporaryMayExist = false;
  bool FTemporaryFromZero = false;
  bool FKeepTemporary = false;
  // The DELE after a failure goes on as a failure that is tried again.
  bool FRemovalRetrying = false;
  // Where this attempt's upload starts in the local file.
  int64_t FUploadFrom = 0;
  // RNTO refused over an existing name: its failure, while the name is
  // deleted and the rename made again.
  TFailure FRenameRefusal;
  // The check of this attempt, and the last mismatch as "method remote
  // local", so that a copy that comes out wrong the same way twice is not
  // tried a third time.
  TVerifyPlan FVerifyPlan;
  std::string FLastMismatch;
  // The transfer's reply was kept for the report (KeepTransferReply).
  bool FTransferReplyKept = false;
  // A download whose copy did not verify starts again from zero.
  bool FDiscardHeld = false;
  // Ending while the session is kept, within a grace; the timer that tries
  // again to stop a transfer whose data connection was not up yet.
  bool FKeepingSession = false;
  uint64_t FGraceTimer = 0;
  uint64_t FStopTimer = 0;

  // The upload's local file, open for the whole run.
  TUploadSource FSource;

  // The download's target and what a retry may resume.
  TDownloadTarget FTarget;
  TStream* FStream = nullptr;
  bool FResumeRefusedByReply = false;
  bool FStreamFailed = false;
  bool FResumeRefused = false;
  bool FIdentityKnown = false;
  TRemoteFileIdentity FFirst;
  TRemoteFileIdentity FNow;
  int64_t FResumeFrom = 0;
  int64_t FResumedAt = 0;
  int64_t FLocalSize = -1;

  // The mirror steps. The download is in place (and a retry has only the
  // DELE left to do); this attempt left the transfer out as unchanged.
  bool FLocalCommitted = false;
  bool FSkipped = false;
  // The remote file is gone: nothing is left for another attempt to do.
  bool FRemoteDeleted = false;
  // What the probe said of the remote file that was put in place, for a
  // retry that only deletes it.
  TRemoteFileIdentity FDownloaded;
  // The upload's local file as it was when its STOR began: its time for
  // MFMT, and what must still be there for it to be removed.
  struct stat FUploaded {};
  bool FUploadedKnown = false;
  // An upload's folder being made: its levels and the one at hand, and the
  // refusal of a MKD that a CWD after it tries to get past.
  std::vector<std::string> FLevels;
  std::size_t FLevel = 0;
  bool FFolderMissing = false;
  TFailure FMkdRefusal;
};

}  // namespace zavli
