#include "app/unit1.h"

#include <cstdio>

#include "app/failure_summary.h"
#include "app/host_and_port.h"
#include "app/outside_password.h"
#include "app/result_file.h"
#include "app/run_environment.h"
#include "app/secret_mask.h"
#include "app/usage_text.h"
#include "platform/forms/application.h"
#include "platform/rtl/command_line.h"
#include "platform/rtl/escape_controls.h"
#include "platform/rtl/sysutils.h"

namespace zavli {

TZavliFtpForm* ZavliFtpForm = nullptr;
std::string ExeDirectory;
std::string ErrorFileName = "errors.txt";
bool RunInBackground = false;
bool CloseWhenDone = false;
TExitStatus ExitStatus = esRequestFailed;

namespace {

// A script or a terminal sees the dialogue whatever the display: every line
// the memo receives also goes to standard output at once.
void EchoToStandardOutput(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

TZavliFtpForm::TZavliFtpForm(TComponent* AOwner)
    : TForm(AOwner),
      FJob(
          [this](const std::string& Line) {
            std::string line = Line;
            FtpClient1Display(FtpClient1, line);
          },
          [this](const TJobOutcome& Outcome) { JobEnded(Outcome); }) {
  ReadComponentResource();
  FtpClient1 = FindOwned<TFtpClient>("FtpClient1");
  LogFile = FindOwned<TQuickLogFile>("LogFile");
  DisplayMemo = FindOwned<TMemo>("DisplayMemo");
  InfoLabel = FindOwned<TLabel>("InfoLabel");
  ExitButton = FindOwned<TButton>("ExitButton");
  ReceiveAsyncButton = FindOwned<TButton>("ReceiveAsyncButton");
  StateLabel = FindOwned<TLabel>("StateLabel");
  HostNameEdit = FindOwned<TEdit>("HostNameEdit");
  UserNameEdit = FindOwned<TEdit>("UserNameEdit");
  PassWordEdit = FindOwned<TEdit>("PassWordEdit");
  HostDirEdit = FindOwned<TEdit>("HostDirEdit");
  HostFileEdit = FindOwned<TEdit>("HostFileEdit");
  LocalFileEdit = FindOwned<TEdit>("LocalFileEdit");
  cbBinary = FindOwned<TCheckBox>("cbBinary");
  TransmitAsyncButton = FindOwned<TButton>("TransmitAsyncButton");
  PortEdit = FindOwned<TEdit>("PortEdit");
  cbDisplay = FindOwned<TCheckBox>("cbDisplay");
  AbortAsyncButton = FindOwned<TButton>("AbortAsyncButton");
  TypeSetAsyncButton = FindOwned<TButton>("TypeSetAsyncButton");
  ClearButton = FindOwned<TButton>("ClearButton");
  cbPassive = FindOwned<TCheckBox>("cbPassive");
  cbErrorLevel = FindOwned<TCheckBox>("cbErrorLevel");

  OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  ExitButton->OnClick = [this](TObject* Sender) { ExitButtonClick(Sender); };
  ReceiveAsyncButton->OnClick = [this](TObject* Sender) { ReceiveAsyncButtonClick(Sender); };
  TransmitAsyncButton->OnClick = [this](TObject* Sender) { TransmitAsyncButtonClick(Sender); };
  AbortAsyncButton->OnClick = [this](TObject* Sender) { AbortAsyncButtonClick(Sender); };
  TypeSetAsyncButton->OnClick = [this](TObject* Sender) { TypeSetAsyncButtonClick(Sender); };
  ClearButton->OnClick = [this](TObject* Sender) { ClearButtonClick(Sender); };
  if (!RunEnvironment.Quiet) {
    DisplayMemo->Lines().OnAdded = [this](TObject*, const std::string& line) {
      FProgress.Erase();
      EchoToStandardOutput(line);
    };
  }
  DisplayMemo->Lines().SetMaxCount(kDisplayMemoMaxLines);

  // The client's events as the window stores them; OnDisplay is bound by
  // every request start instead.
  FtpClient1->OnProgress = [this](TObject* Sender, int64_t Count, bool& Abort) {
    FtpClient1Progress(Sender, Count, Abort);
  };
  FtpClient1->OnSessionConnected = [this](TObject* Sender, uint16_t Error) {
    FtpClient1SessionConnected(Sender, Error);
  };
  FtpClient1->OnSessionClosed = [this](TObject* Sender, uint16_t Error) { FtpClient1SessionClosed(Sender, Error); };
  FtpClient1->OnRequestDone = [this](TObject* Sender, TFtpRequest RqType, uint16_t Error) {
    FtpClient1RequestDone(Sender, RqType, Error);
  };
  FtpClient1->OnStateChange = [this](TObject* Sender) { FtpClient1StateChange(Sender); };
  Application->OnTerminateSignal = [this](int Signal) { TerminateSignal(Signal); };
  // A log that cannot be written never stops the run, but the caller hears
  // of it once.
  LogFile->OnOpenFailure = [this](TObject*, const std::string& Reason) {
    if (FLogFailureTold) return;
    FLogFailureTold = true;
    WriteStandardErrorLine("zavli_ftp: cannot write the log " + EscapeControls(LogFile->LogFileName) + ": " +
                           EscapeControls(Reason));
  };
}

// The client outlives this object's members by a little (the owner frees
// it): the run lets go of it as it goes (TTransferJob's destructor).
TZavliFtpForm::~TZavliFtpForm() = default;

void TZavliFtpForm::FormCreate(TObject*) {
  DisplayMemo->Lines().Clear();
  InfoLabel->SetCaption("");
  StateLabel->SetCaption("");
}

void TZavliFtpForm::FormShow(TObject*) {
  ExeDirectory = ExtractFilePath(ParamStr(0));
  if (ParamCount() < 9 || ParamCount() > 14) {
    for (const char* line : kUsageText) DisplayMemo->Lines().Add(line);
    // The usage text goes where the dialogue goes; a caller that hears only
    // standard error (a quiet run, cron with its output thrown away) must
    // still learn that nothing ran.
    WriteStandardErrorLine("zavli_ftp: wrong number of parameters: " + IntToStr(ParamCount()) +
                           " (9 to 14 expected, see zavli_ftp --help)");
    ExitStatus = esCommandLineRefused;
    CloseWhenUnattended();
    return;
  }
  DisplayMemo->Lines().Add(kVersionLine);
  SetCaption(ParamStr(1));
  HostNameEdit->SetText(ParamStr(2));
  // "host:port" and "[IPv6 address]:port" reach a server on another port,
  // "[IPv6 address]" the address alone; any other text (an IPv6 address
  // without brackets included) stays the host name as it stands, and
  // PortEdit keeps its stored "21".
  std::string host;
  std::string port;
  const bool split = SplitHostAndPort(ParamStr(2), host, port);
  if (split) {
    HostNameEdit->SetText(host);
    PortEdit->SetText(port);
  }
  // Implicit TLS has a port of its own, unless parameter 2 names one ("[::1]"
  // names none).
  if (RunEnvironment.Tls == ftpTlsImplicit && !(split && ParamStr(2).back() != ']')) PortEdit->SetText("990");
  UserNameEdit->SetText(ParamStr(3));
  PassWordEdit->SetText(ParamStr(4));
  // Read once, the password need not stay visible to every user of ps.
  HideParamInProcessList(4);
  if (PassWordEdit->GetText() == " ") PassWordEdit->SetText("");
  // main has found this one before the window existed, or refused the run.
  if (PassWordEdit->GetText() == kPasswordFromOutside) PassWordEdit->SetText(OutsidePassword);
  SecretMask.Add(PassWordEdit->GetText());
  // The SOCKS server's password is no more to be shown than the server's.
  SecretMask.Add(RunEnvironment.Proxy.Password);
  HostDirEdit->SetText(ParamStr(5));
  HostFileEdit->SetText(ParamStr(6));
  LocalFileEdit->SetText(ParamStr(7));

  try {
    ReadNumericParameters();
  } catch (...) {
    // The conversion error still reaches the application's exception box
    // (the form's show processing catches it); the run ends afterwards when
    // no one could close the window.
    ExitStatus = esCommandLineRefused;
    CloseWhenUnattended();
    throw;
  }

  if (RunInBackground) {
    FHideRequested = true;
    HideAsync();
    Application->HideAsync();
  }

  const std::string operation = ParamStr(8);
  if ((operation == "get" || operation == "put") && cbErrorLevel->GetChecked()) {
    // From here on the run will write its result; until it does, the file
    // says failure, whatever an earlier run left there. The final write
    // tells when the file cannot be written.
    std::string ignored;
    WriteResultCode(kProvisionalResult, ignored);
  }
  if (operation == "get" || operation == "put") {
    FFailureSummary.TransferStarting(operation, TransferTarget(ParamStr(2), ParamStr(5), ParamStr(6)));
    FReport.RunStarting({operation, HostNameEdit->GetText(), PortEdit->GetText(), HostDirEdit->GetText(),
                         HostFileEdit->GetText(), LocalFileEdit->GetText(), cbBinary->GetChecked(),
                         cbPassive->GetChecked()});
  }
  try {
    if (operation == "get") ReceiveAsyncButtonClick(this);
    if (operation == "put") TransmitAsyncButtonClick(this);
  } catch (...) {
    // A request the client refused to start produces no request-done event,
    // so no report would ever end an unattended run; it ends here instead,
    // after the exception box.
    FFailureSummary.TransferEnded(500, "500 The request could not start");
    FReport.ProgramEnding("500 The request could not start", ExitStatus, FJob, *FtpClient1);
    CloseWhenUnattended();
    throw;
  }
  if (operation != "get" && operation != "put") {
    LogFile->Log("Operation Failed. Something wrong with parameters.");
    DisplayMemo->Lines().Add("ZAVLI_FTP Can't understand command " + EscapeControls(operation));
    DisplayMemo->Lines().Add("If there are any spaces in the paths in the command line, put them in quotes.");
    WriteStandardErrorLine("zavli_ftp: unknown operation \"" + EscapeControls(operation) + "\" (get or put expected)");
    ExitStatus = esCommandLineRefused;
    CloseWhenUnattended();
  }
}

void TZavliFtpForm::ReadNumericParameters() {
  cbBinary->SetChecked(StrToInt(ParamStr(9)) != 0);
  LogFile->LogToFile = false;
  const int count = ParamCount();
  if (count >= 10 && StrToInt(ParamStr(10)) != 0) LogFile->LogToFile = true;
  if (count >= 11 && StrToInt(ParamStr(11)) == 1) RunInBackground = true;
  if (count >= 12 && StrToInt(ParamStr(12)) == 1) CloseWhenDone = true;
  if (count >= 13 && StrToInt(ParamStr(13)) == 0) cbPassive->SetChecked(false);
  if (count == 14 && StrToInt(ParamStr(14)) == 0) cbErrorLevel->SetChecked(false);
}

void TZavliFtpForm::CloseWhenUnattended() {
  if (FHideRequested || !Application->WindowSystem().CanShowWindows()) Close();
}

}  // namespace zavli
