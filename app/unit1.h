#pragma once

#include <string>

#include "components/quick_log_file.h"
#include "platform/forms/form.h"
#include "platform/forms/std_controls.h"

namespace zavli {

class TFtpClient;

// The tool's one window. Its controls and components come from the stored
// description (resources/unit1.zfm), in the order declared here; the hidden
// edits and check boxes are the settings store that the command line fills
// and the transfer start copies into the FTP client.
class TZavliFtpForm : public TForm {
 public:
  explicit TZavliFtpForm(TComponent* AOwner);

  const char* ClassName() const noexcept override { return "TZavliFtpForm"; }

  // The description names FtpClient1 as a TFtpClient; while no class of that
  // name is registered in this program the reader creates nothing for it,
  // and this reference stays null.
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

 private:
  // Reads parameters 9 to 14 into the settings store; an EConvertError stops
  // it at the first one that is not a number.
  void ReadNumericParameters();
  // Where no window is on screen nothing could close it, so the run ends as
  // soon as nothing is left to do.
  void CloseWhenUnattended();

  bool FHideRequested = false;
};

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
