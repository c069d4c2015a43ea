#pragma once

#include <unistd.h>

#include <functional>
#include <string>

#include "app/failure_summary.h"
#include "app/run_report.h"
#include "app/terminal_progress.h"
#include "app/transfer_job.h"
#include "components/quick_log_file.h"
#include "ftp/ftp_client.h"
#include "platform/forms/form.h"
#include "platform/forms/std_controls.h"

namespace zavli {

// The tool's one window. Its controls and components come from the stored
// description (resources/unit1.zfm), in the order declared here; the hidden
// edits and check boxes are the settings store that the command line fills
// and the transfer start copies into the FTP client.
class TZavliFtpForm : public TForm {
 public:
  explicit TZavliFtpForm(TComponent* AOwner);
  ~TZavliFtpForm() override;

  const char* ClassName() const noexcept override { return "TZavliFtpForm"; }

  // Created by the description reader through the class registry; main
  // registers TFtpClient before the form is read.
  TFtpClient* FtpClient1 = nullptr;
  TQuickLogFile* LogFile = nullptr;
  TMemo* DisplayMemo = nullptr;
  TLabel* InfoLabel = nullptr;
  TButton* ExitButton = nullptr;
  TButton* ReceiveAsyncButton = nullptr;
  TLabel* StateLabel = nullptr;
  TEdit* HostNameEdit = nullptr;
  TEdit* UserNameEdit = nullptr;
  TEdit* PassWordEdit = nullptr;
  TEdit* HostDirEdit = nullptr;
  TEdit* HostFileEdit = nullptr;
  TEdit* LocalFileEdit = nullptr;
  TCheckBox* cbBinary = nullptr;
  TButton* TransmitAsyncButton = nullptr;
  TEdit* PortEdit = nullptr;
  TCheckBox* cbDisplay = nullptr;
  TButton* AbortAsyncButton = nullptr;
  TButton* TypeSetAsyncButton = nullptr;
  TButton* ClearButton = nullptr;
  TCheckBox* cbPassive = nullptr;
  TCheckBox* cbErrorLevel = nullptr;

  // The form's events, bound in the constructor.
  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);

  // The buttons' handlers, from the loop or called directly by FormShow.
  void ReceiveAsyncButtonClick(TObject* Sender);
  void TransmitAsyncButtonClick(TObject* Sender);
  void TypeSetAsyncButtonClick(TObject* Sender);
  void AbortAsyncButtonClick(TObject* Sender);
  void ClearButtonClick(TObject* Sender);
  void ExitButtonClick(TObject* Sender);

  // The FTP client's events, bound in the constructor (OnDisplay by the
  // request starts); raised from the loop or from inside a request call.
  void FtpClient1Display(TObject* Sender, std::string& Msg);
  void FtpClient1Progress(TObject* Sender, int64_t Count, bool& Abort);
  void FtpClient1StateChange(TObject* Sender);
  void FtpClient1SessionConnected(TObject* Sender, uint16_t Error);
  void FtpClient1SessionClosed(TObject* Sender, uint16_t Error);
  void FtpClient1RequestDone(TObject* Sender, TFtpRequest RqType, uint16_t Error);

  // A request of the client and its blocking twin, each called through the
  // client object (so an overriding client runs its own).
  using TAsyncRequest = void (TCustomFtpCli::*)();
  using TSyncRequest = bool (TFtpClient::*)();
  // Starts AsyncRequest on FtpClient1. The blocking twin is named so that the
  // pair stays together, but is never called: the window must keep its loop
  // running. From the hidden type button and from Abort outside a run.
  void RunAsyncRequest(TAsyncRequest AsyncRequest, TSyncRequest BlockingRequest);

  // A signal that asks the program to end (see TCloseSignals), from the
  // loop: a run (or a request) in progress ends with its report like any
  // failed one, waits between attempts included; with none, the window
  // closes.
  void TerminateSignal(int Signal);

  // The run of the get or put, for what is told about it afterwards.
  const TTransferJob& Job() const { return FJob; }

  // From main once the loop has ended: a transfer that started and never
  // reached its report is told as failed on standard error and in the run's
  // report.
  void TellUnfinishedTransfer();

 private:
  // Reads parameters 9 to 14 into the settings store; an EConvertError stops
  // it at the first one that is not a number.
  void ReadNumericParameters();
  // Where no window is on screen nothing could close it, so the run ends as
  // soon as nothing is left to do.
  void CloseWhenUnattended();
  // Copies the settings store into FtpClient1 before a download or upload.
  void CopySettingsToClient();
  // Starts the run of a download or an upload on FtpClient1, with the
  // settings of the environment.
  void StartJob(bool Download);
  // The run's end: its report, the result file, the line on standard error
  // and close-when-done.
  void JobEnded(const TJobOutcome& Outcome);
  // The error text of a failed request, with a hint when an active data
  // connection was turned away as not the server's.
  std::string WithPeerHint(uint16_t Error, const std::string& ErrorText) const;
  // The report lines of a request, and the result file.
  void Report(TFtpRequest RqType, uint16_t Error, int32_t StatusCode, const std::string& LastResponse,
              const std::string& ErrorText);
  // Writes the result file; a failure is told on standard error only, so
  // that the report and close-when-done still happen.
  void WriteResultFile(uint16_t Error);
  // A download whose target must not be written, or an upload whose file
  // must not be read (the outcome's text, "550 ..."): the run fails with its
  // report before anything connects.
  void RefuseLocalFile(const TJobOutcome& Outcome);
  // The run's report, once the result file and the exit status are decided.
  void ReportRun(const TJobOutcome& Outcome, uint16_t Result, const std::string& ErrorText);
  // Starts the progress line when standard error is a terminal, the run is
  // not quiet and no window is on screen; Total as TTerminalProgress takes it.
  void StartProgress(std::function<int64_t()> Total);

  bool FHideRequested = false;
  bool FLogFailureTold = false;
  TTerminalProgress FProgress{STDERR_FILENO};
  TFailureSummary FFailureSummary;
  TRunReport FReport;
  TTransferJob FJob;
};

// The memo keeps the last lines of the dialogue only, so that neither a long
// session nor a server that talks without end can fill the memory (with or
// without a window); the report is always among them.
constexpr int kDisplayMemoMaxLines = 5000;

// The module globals of the window's unit.
extern TZavliFtpForm* ZavliFtpForm;
extern std::string ExeDirectory;
extern std::string ErrorFileName;
extern bool RunInBackground;
extern bool CloseWhenDone;

// The program's exit status. A shell caller must be able to tell a failed run
// from a good one, so main returns this instead of 0 always.
enum TExitStatus : int {
  esRequestSucceeded = 0,    // the run's request ended with error 0
  esRequestFailed = 1,       // it ended with an error, or the window closed first
  esCommandLineRefused = 2,  // wrong count, a conversion error, an unknown operation
};
// esRequestFailed until something decides otherwise: the request-done report
// of the transfer run sets esRequestSucceeded or esRequestFailed there.
extern TExitStatus ExitStatus;

}  // namespace zavli
