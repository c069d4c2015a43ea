// The window's side of one transfer: the starts that copy the settings store
// into FtpClient1 and start the run of its download or upload, the buttons,
// and the handlers of the client's events that show the dialogue, log it,
// report the result and write the result file.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/failure_summary.h"
#include "app/result_file.h"
#include "app/run_environment.h"
#include "app/secret_mask.h"
#include "app/unit1.h"
#include "platform/forms/application.h"
#include "platform/rtl/escape_controls.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/terminal.h"

namespace zavli {

namespace {

// What a display line becomes on the window and in the log: any line that
// holds "PASS" is cut after its first 6 characters, so that neither the
// password command nor a reply that echoes it shows more than "> PASS".
std::string MaskedDisplayLine(const std::string& Msg) {
  if (Msg.find("PASS") == std::string::npos) return Msg;
  return Msg.substr(0, 6) + " ********";
}

// "SIGTERM" for the signals that end a run (see TCloseSignals).
std::string SignalName(int Signal) {
  if (const char* name = sigabbrev_np(Signal)) return std::string("SIG") + name;
  return "signal " + std::to_string(Signal);
}


// Through a SOCKS server the server's name goes to it (SOCKS 4 excepted,
// which carries addresses only), as a SOCKS 5 server with curl's socks5h
// would have it: the proxy is often the only one that knows the name. An
// FTP proxy is named in the control connection, the server in USER.
void UseProxy(TCustomFtpCli& Client, const TProxySetting& Proxy) {
  Client.SetConnectionType(Proxy.Type);
  switch (Proxy.Type) {
    case ftpDirect:
      return;
    case ftpProxy:
      Client.ProxyServer = Proxy.Host;
      Client.SetProxyPort(Proxy.Port);
      return;
    case ftpSocks4:
    case ftpSocks4A:
    case ftpSocks5:
      Client.SetSocksServer(Proxy.Host);
      Client.SetSocksPort(Proxy.Port);
      Client.SetSocksUserCode(Proxy.User);
      Client.SetSocksPassword(Proxy.Password);
      Client.SocksRemoteLookup = true;
      return;
  }
}

}  // namespace

void TZavliFtpForm::CopySettingsToClient() {
  FtpClient1->HostName = HostNameEdit->GetText();
  FtpClient1->Port = PortEdit->GetText();
  FtpClient1->UserName = UserNameEdit->GetText();
  FtpClient1->PassWord = PassWordEdit->GetText();
  FtpClient1->HostDirName = HostDirEdit->GetText();
  FtpClient1->HostFileName = HostFileEdit->GetText();
  FtpClient1->SetLocalFileName(LocalFileEdit->GetText());
  FtpClient1->SetBinary(cbBinary->GetChecked());
  FtpClient1->DisplayFileFlag = cbDisplay->GetChecked();
  // Before the passive flag: a proxy forces passive mode.
  UseProxy(*FtpClient1, RunEnvironment.Proxy);
  FtpClient1->SetPassive(cbPassive->GetChecked());
  // Nobody may be watching: no wait of the run lasts for ever.
  FtpClient1->InactivityTimeout = RunEnvironment.TimeoutSeconds;
  FtpClient1->TlsMode = RunEnvironment.Tls;
  FtpClient1->TlsCaFile = RunEnvironment.CaFile;
  FtpClient1->ActivePeer = RunEnvironment.ActivePeer;
  FtpClient1->MaxRate = RunEnvironment.MaxRate;
  // Mode 0 gives the local file local line ends, as other clients do.
  FtpClient1->ConvertLineEnds = !cbBinary->GetChecked();
  FtpClient1->TlsClientCertFile = RunEnvironment.ClientCertFile;
  FtpClient1->TlsClientKeyFile = RunEnvironment.ClientKeyFile;
  FtpClient1->TlsPinnedKeys = RunEnvironment.PinnedKeys;
  FtpClient1->OnDisplay = [this](TObject* Sender, std::string& Msg) { FtpClient1Display(Sender, Msg); };
}

void TZavliFtpForm::ReceiveAsyncButtonClick(TObject*) {
  CopySettingsToClient();
  StartJob(true);
  StartProgress([this] { return FJob.ExpectedSize(); });
}

void TZavliFtpForm::TransmitAsyncButtonClick(TObject*) {
  CopySettingsToClient();
  StartJob(false);
  StartProgress([this] { return FJob.ExpectedSize(); });
}

void TZavliFtpForm::StartJob(bool Download) {
  TJobSettings settings;
  settings.Download = Download;
  settings.LocalFile = LocalFileEdit->GetText();
  settings.Retries = RunEnvironment.Retries;
  settings.RetryDelaySeconds = RunEnvironment.RetryDelaySeconds;
  settings.MaxTimeSeconds = RunEnvironment.MaxTimeSeconds;
  settings.AtomicUpload = RunEnvironment.AtomicUpload;
  settings.Verify = RunEnvironment.Verify;
  settings.KeepTime = RunEnvironment.KeepTime;
  settings.OnlyChanged = RunEnvironment.OnlyChanged;
  settings.CreateDirs = RunEnvironment.CreateDirs;
  settings.DeleteAfter = RunEnvironment.DeleteAfter;
  FJob.Start(*FtpClient1, settings);
}

void TZavliFtpForm::StartProgress(std::function<int64_t()> Total) {
  // On screen the window shows the count; a quiet run shows nothing.
  const bool windowOnScreen = Application->WindowSystem().CanShowWindows() && !FHideRequested;
  if (RunEnvironment.Quiet || windowOnScreen || !IsTerminal(STDERR_FILENO)) return;
  FProgress.Start(std::move(Total));
}

void TZavliFtpForm::TypeSetAsyncButtonClick(TObject*) {
  FtpClient1->SetBinary(cbBinary->GetChecked());
  FtpClient1->DisplayFileFlag = cbDisplay->GetChecked();
  FtpClient1->OnDisplay = [this](TObject* Sender, std::string& Msg) { FtpClient1Display(Sender, Msg); };
  RunAsyncRequest(&TCustomFtpCli::TypeSetAsync, &TFtpClient::TypeSet);
}

void TZavliFtpForm::AbortAsyncButtonClick(TObject*) {
  if (FJob.Abort()) return;
  RunAsyncRequest(&TCustomFtpCli::AbortAsync, &TFtpClient::Abort);
}

void TZavliFtpForm::ClearButtonClick(TObject*) { DisplayMemo->Lines().Clear(); }

void TZavliFtpForm::ExitButtonClick(TObject*) { Close(); }

void TZavliFtpForm::RunAsyncRequest(TAsyncRequest AsyncRequest, TSyncRequest) {
  TCustomFtpCli* client = FtpClient1;
  (client->*AsyncRequest)();
}

void TZavliFtpForm::FtpClient1Display(TObject*, std::string& Msg) {
  // The memo echoes to standard output, and the log is read on terminals
  // too: what the server sent reaches neither as control bytes. A secret is
  // masked before the cut, which could leave a piece of it otherwise.
  const std::string text = EscapeControls(MaskedDisplayLine(SecretMask.Mask(Msg)));
  DisplayMemo->Lines().Add(text);
  LogFile->Log(text);
}

void TZavliFtpForm::FtpClient1Progress(TObject*, int64_t Count, bool&) {
  // Set on every event; the window system may coalesce the repaint to the
  // display's refresh, so that progress never slows a transfer.
  InfoLabel->SetCaption(IntToStr(Count));
  FProgress.Update(Count);
}

void TZavliFtpForm::FtpClient1StateChange(TObject*) { StateLabel->SetCaption(IntToStr(FtpClient1->GetState())); }

void TZavliFtpForm::FtpClient1SessionConnected(TObject*, uint16_t Error) {
  DisplayMemo->Lines().Add("Session Connected, error = " + IntToStr(Error));
  LogFile->Log(IntToStr(Error));
}

void TZavliFtpForm::FtpClient1SessionClosed(TObject*, uint16_t Error) {
  DisplayMemo->Lines().Add("Session Closed, error = " + IntToStr(Error));
  LogFile->Log(IntToStr(Error));
}

void TZavliFtpForm::FtpClient1RequestDone(TObject*, TFtpRequest RqType, uint16_t Error) {
  // The run's own requests move the run on; it reports once, at its end.
  if (FJob.AwaitsRequest()) {
    FJob.RequestDone(Error);
    return;
  }
  Report(RqType, Error, FtpClient1->GetStatusCode(), FtpClient1->GetLastResponse(),
         WithPeerHint(Error, FtpClient1->GetErrorMessage()));
  ExitStatus = Error == 0 ? esRequestSucceeded : esRequestFailed;
  // Headless or hidden, nothing else could close the window.
  CloseWhenUnattended();
}

void TZavliFtpForm::JobEnded(const TJobOutcome& Outcome) {
  FProgress.Stop();
  if (Outcome.LocalRefusal) {
    RefuseLocalFile(Outcome);
    return;
  }
  const std::string errorText = WithPeerHint(Outcome.Error, Outcome.ErrorText);
  Report(Outcome.RqType, Outcome.Error, Outcome.StatusCode, Outcome.LastResponse, errorText);
  ExitStatus = Outcome.Error == 0 ? esRequestSucceeded : esRequestFailed;
  ReportRun(Outcome, Outcome.Error, errorText);
  FFailureSummary.TransferEnded(Outcome.Error, errorText, Outcome.Attempts);
  if (CloseWhenDone) {
    Close();
  } else {
    CloseWhenUnattended();
  }
}

void TZavliFtpForm::Report(TFtpRequest RqType, uint16_t Error, int32_t StatusCode, const std::string& LastResponse,
                           const std::string& ErrorText) {
  DisplayMemo->Lines().Add("Request " + IntToStr(RqType) + " Done.");
  DisplayMemo->Lines().Add("StatusCode = " + IntToStr(StatusCode));
  DisplayMemo->Lines().Add("LastResponse was : \"" + ShownText(LastResponse) + "\"");
  if (Error == 0) {
    DisplayMemo->Lines().Add("No error");
    if (cbErrorLevel->GetChecked()) WriteResultFile(Error);
  } else {
    if (cbErrorLevel->GetChecked()) WriteResultFile(Error);
    DisplayMemo->Lines().Add("Error = " + IntToStr(Error) + " (" + ShownText(ErrorText) + ")");
  }
  DisplayMemo->Lines().Add(IntToStr(RqType));
}

std::string TZavliFtpForm::WithPeerHint(uint16_t Error, const std::string& ErrorText) const {
  if (Error == 0 || FtpClient1->GetRefusedDataPeer().empty()) return ErrorText;
  return ErrorText + " (ZAVLI_FTP_ACTIVE_PEER=any accepts data connections from any address)";
}

void TZavliFtpForm::WriteResultFile(uint16_t Error) {
  std::string why;
  if (WriteResultCode(Error, why)) return;
  WriteStandardErrorLine("zavli_ftp: could not write " + EscapeControls(ResultFilePath()) + ": " + why);
}

void TZavliFtpForm::ReportRun(const TJobOutcome& Outcome, uint16_t Result, const std::string& ErrorText) {
  FReport.RunEnded(Outcome, Result, ErrorText, ExitStatus, FJob, *FtpClient1);
}

void TZavliFtpForm::TellUnfinishedTransfer() {
  FProgress.Stop();
  FFailureSummary.ProgramEnding();
  FReport.ProgramEnding(kClosedBeforeTheEnd, ExitStatus, FJob, *FtpClient1);
}

void TZavliFtpForm::RefuseLocalFile(const TJobOutcome& Outcome) {
  const std::string& Text = Outcome.ErrorText;
  std::string line = "! " + Text;
  FtpClient1Display(FtpClient1, line);
  DisplayMemo->Lines().Add("Error = 550 (" + ShownText(Text) + ")");
  if (cbErrorLevel->GetChecked()) WriteResultFile(550);
  ExitStatus = esRequestFailed;
  ReportRun(Outcome, 550, Text);
  FFailureSummary.TransferEnded(550, Text);
  if (CloseWhenDone) {
    Close();
  } else {
    CloseWhenUnattended();
  }
}

void TZavliFtpForm::TerminateSignal(int Signal) {
  const std::string reason = "426 Interrupted by " + SignalName(Signal);
  if (FJob.EndNow(reason) || FtpClient1->AbortRequest(reason)) return;
  Close();
}

}  // namespace zavli
