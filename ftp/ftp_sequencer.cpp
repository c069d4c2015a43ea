// The high-level requests: a set of steps run one after the other, each
// started when the one before it has ended with success.
#include <string>

#include "ftp/ftp_cli.h"

namespace zavli {

namespace {

struct ChainLink {
  TFtpFct Fct;
  TFtpNextProc Operation;
};

// The order in which the steps of a set run, highest priority first. The
// operations are called through the object, so an override of a step in a
// derived class is the one that runs.
constexpr ChainLink kChain[] = {
    {ftpFctOpen, &TCustomFtpCli::OpenAsync},
    {ftpFctUser, &TCustomFtpCli::UserAsync},
    {ftpFctPass, &TCustomFtpCli::PassAsync},
    {ftpFctCwd, &TCustomFtpCli::CwdAsync},
    {ftpFctCDup, &TCustomFtpCli::CDupAsync},
    {ftpFctTypeSet, &TCustomFtpCli::TypeSetAsync},
    {ftpFctPort, &TCustomFtpCli::PortAsync},
    {ftpFctRest, &TCustomFtpCli::RestAsync},
    {ftpFctGet, &TCustomFtpCli::ExecGetAsync},
    {ftpFctPut, &TCustomFtpCli::ExecPutAsync},
    {ftpFctAppend, &TCustomFtpCli::ExecAppendAsync},
    {ftpFctDir, &TCustomFtpCli::ExecDirAsync},
    {ftpFctLs, &TCustomFtpCli::ExecLsAsync},
    {ftpFctSyst, &TCustomFtpCli::SystAsync},
    {ftpFctMkd, &TCustomFtpCli::MkdAsync},
    {ftpFctRmd, &TCustomFtpCli::RmdAsync},
    {ftpFctRenFrom, &TCustomFtpCli::RenFromAsync},
    {ftpFctRenTo, &TCustomFtpCli::RenToAsync},
    {ftpFctSize, &TCustomFtpCli::SizeAsync},
    {ftpFctDele, &TCustomFtpCli::DeleAsync},
    {ftpFctPwd, &TCustomFtpCli::PwdAsync},
    {ftpFctAbortXfer, &TCustomFtpCli::AbortXferAsync},
    {ftpFctQuote, &TCustomFtpCli::QuoteAsync},
    {ftpFctQuit, &TCustomFtpCli::QuitAsync},
};
static_assert(sizeof(kChain) / sizeof(kChain[0]) == kFtpFctCount - 1, "every step but ftpFctNone is chained");

// The steps that log in, before the work of a request.
constexpr TFtpFctSet kLogin{ftpFctOpen, ftpFctUser, ftpFctPass};

constexpr TFtpFctSet With(TFtpFctSet set, std::initializer_list<TFtpFct> more) {
  for (TFtpFct fct : more) set.Include(fct);
  return set;
}

}  // namespace

void TCustomFtpCli::HighLevelAsync(TFtpRequest RqType, TFtpFctSet Fcts) {
  if (FConnected && Fcts.Contains(ftpFctOpen)) {
    HandleError("FTP component already connected");
    return;
  }
  if (!CheckReady()) return;
  FLastResponseSave = FLastResponse;
  FStatusCodeSave = -1;
  FRequestType = RqType;
  FRequestResult = 0;
  FPendingFcts = Fcts;
  FCurrentFct = ftpFctNone;
  FHighLevelResult = 0;
  FHighLevelFlag = true;
  FLastResponse.clear();
  FErrorMessage.clear();
  FDoneAsync = nullptr;
  DoHighLevelAsync();
}

void TCustomFtpCli::DoHighLevelAsync() {
  const bool aborted = FClientState == ftpAbort;
  if (aborted) {
    FPendingFcts = TFtpFctSet{};
    FHighLevelResult = 426;
    // The result too, so that a blocking wait does not take the abort for
    // a success.
    FRequestResult = 426;
    FErrorMessage = "426 Operation aborted.";
  }
  FDoneAsync = &TCustomFtpCli::DoHighLevelAsync;
  ExtractMoreResults();
  for (const ChainLink& link : kChain) {
    if (!FPendingFcts.Contains(link.Fct)) continue;
    FPendingFcts.Exclude(link.Fct);
    switch (link.Fct) {
      case ftpFctPass:
        // USER accepted without asking for a password.
        if (FCurrentFct == ftpFctUser && FStatusCode != 331) continue;
        break;
      case ftpFctCwd:
        if (HostDirName.empty()) continue;
        break;
      case ftpFctGet:
        // Only a REST the server accepted moves the download's start.
        if (!(FCurrentFct == ftpFctRest && FResumeAt >= 0 && FStatusCode == 350)) FResumeAt = 0;
        break;
      case ftpFctQuit:
        // The request ends showing the reply of its last real step.
        FLastResponseSave = FLastResponse;
        FStatusCodeSave = FStatusCode;
        break;
      default:
        break;
    }
    FCurrentFct = link.Fct;
    StartHighLevelStep(link.Operation);
    return;
  }
  FPendingFcts = TFtpFctSet{};
  FDoneAsync = nullptr;
  FRequestDoneFlag = false;
  if (aborted) NoteFailure(ftpFailureAborted);
  TriggerRequestDone(ErrorWord(FHighLevelResult));
}

void TCustomFtpCli::StartHighLevelStep(TFtpNextProc Step) {
  // Every step that starts clears the flag; one that refuses leaves it set
  // and the state as it was, which tells a refusal taken by OnError apart
  // from a step that is under way or has already completed.
  const uint32_t refusals = FRefusalCount;
  FRequestDoneFlag = true;
  try {
    (this->*Step)();
  } catch (FtpException& E) {
    if (!FHighLevelFlag) throw;
    EndRefusedSequence(E.Message);
    return;
  }
  if (FRefusalCount != refusals && FRequestDoneFlag && FHighLevelFlag && FDoneAsync == &TCustomFtpCli::DoHighLevelAsync &&
      (FClientState == ftpReady || FClientState == ftpInternalReady)) {
    EndRefusedSequence(FLastRefusal);
  }
}

void TCustomFtpCli::EndRefusedSequence(const std::string& Text) {
  // Left alone the sequence would wait for ever for a step that never began.
  FPendingFcts = TFtpFctSet{};
  FDoneAsync = nullptr;
  FStatusCodeSave = -1;
  FLastResponse = "500 " + Text;
  FStatusCode = 500;
  FRequestResult = 500;
  FHighLevelResult = 500;
  FErrorMessage = FLastResponse;
  FRequestDoneFlag = false;
  NoteFailure(ftpFailureNotStarted);
  TriggerRequestDone(500);
}

void TCustomFtpCli::ConnectAsync() { HighLevelAsync(ftpConnectAsync, kLogin); }

void TCustomFtpCli::ReceiveAsync() {
  HighLevelAsync(ftpReceiveAsync, With(kLogin, {ftpFctCwd, ftpFctTypeSet, ftpFctPort, ftpFctGet, ftpFctQuit}));
}

void TCustomFtpCli::RestartGetAsync() {
  HighLevelAsync(ftpRestartGetAsync,
                 With(kLogin, {ftpFctCwd, ftpFctTypeSet, ftpFctPort, ftpFctRest, ftpFctGet, ftpFctQuit}));
}

void TCustomFtpCli::GetAsync() { HighLevelAsync(ftpGetAsync, {ftpFctPort, ftpFctGet}); }

void TCustomFtpCli::RestGetAsync() { HighLevelAsync(ftpRestGetAsync, {ftpFctPort, ftpFctRest, ftpFctGet}); }

void TCustomFtpCli::TransmitAsync() {
  HighLevelAsync(ftpTransmitAsync, With(kLogin, {ftpFctCwd, ftpFctTypeSet, ftpFctPort, ftpFctPut, ftpFctQuit}));
}

void TCustomFtpCli::RestartPutAsync() {
  HighLevelAsync(ftpRestartPutAsync,
                 With(kLogin, {ftpFctCwd, ftpFctTypeSet, ftpFctPort, ftpFctRest, ftpFctPut, ftpFctQuit}));
}

void TCustomFtpCli::PutAsync() { HighLevelAsync(ftpPutAsync, {ftpFctPort, ftpFctPut}); }

void TCustomFtpCli::RestPutAsync() { HighLevelAsync(ftpRestPutAsync, {ftpFctPort, ftpFctRest, ftpFctPut}); }

void TCustomFtpCli::AppendFileAsync() {
  HighLevelAsync(ftpTransmitAsync,
                 With(kLogin, {ftpFctCwd, ftpFctTypeSet, ftpFctPort, ftpFctAppend, ftpFctQuit}));
}

void TCustomFtpCli::AppendAsync() { HighLevelAsync(ftpAppendAsync, {ftpFctPort, ftpFctAppend}); }

void TCustomFtpCli::DirectoryAsync() {
  HighLevelAsync(ftpDirectoryAsync, With(kLogin, {ftpFctCwd, ftpFctPort, ftpFctDir, ftpFctQuit}));
}

void TCustomFtpCli::DirAsync() { HighLevelAsync(ftpDirAsync, {ftpFctPort, ftpFctDir}); }

void TCustomFtpCli::ListAsync() {
  HighLevelAsync(ftpListAsync, With(kLogin, {ftpFctCwd, ftpFctPort, ftpFctLs, ftpFctQuit}));
}

void TCustomFtpCli::LsAsync() { HighLevelAsync(ftpLsAsync, {ftpFctPort, ftpFctLs}); }

void TCustomFtpCli::SystemAsync() { HighLevelAsync(ftpSystemAsync, With(kLogin, {ftpFctSyst, ftpFctQuit})); }

void TCustomFtpCli::FileSizeAsync() {
  HighLevelAsync(ftpSizeAsync, With(kLogin, {ftpFctCwd, ftpFctSize, ftpFctQuit}));
}

void TCustomFtpCli::MkdirAsync() { HighLevelAsync(ftpMkdirAsync, With(kLogin, {ftpFctCwd, ftpFctMkd, ftpFctQuit})); }

void TCustomFtpCli::RmdirAsync() { HighLevelAsync(ftpRmdirAsync, With(kLogin, {ftpFctCwd, ftpFctRmd, ftpFctQuit})); }

void TCustomFtpCli::DeleteAsync() {
  HighLevelAsync(ftpDeleteAsync, With(kLogin, {ftpFctCwd, ftpFctDele, ftpFctQuit}));
}

void TCustomFtpCli::DoQuoteAsync() {
  HighLevelAsync(ftpDoQuoteAsync, With(kLogin, {ftpFctCwd, ftpFctQuote, ftpFctQuit}));
}

void TCustomFtpCli::RenameAsync() {
  HighLevelAsync(ftpRenameAsync, With(kLogin, {ftpFctCwd, ftpFctRenFrom, ftpFctRenTo, ftpFctQuit}));
}

void TCustomFtpCli::RenAsync() { HighLevelAsync(ftpRenAsync, {ftpFctRenFrom, ftpFctRenTo}); }

}  // namespace zavli
