// The window's side of one transfer: the starts that copy the settings store
// into FtpClient1 and start its download or upload, the buttons, and the
// handlers of the client's events that show the dialogue, log it, report the
// result and write the result file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/unit1.h"
#include "platform/rtl/escape_controls.h"
#include "platform/rtl/sysutils.h"

namespace zavli {

namespace {

// What a display line becomes on the window and in the log: any line that
// holds "PASS" is cut after its first 6 characters, so that neither the
// password command nor a reply that echoes it shows more than "> PASS".
std::string MaskedDisplayLine(const std::string& Msg) {
  if (Msg.find("PASS") == std::string::npos) return Msg;
  return Msg.substr(0, 6) + " ********";
}

bool EndsTheRun(TFtpRequest RqType) {
  return RqType == ftpReceiveAsync || RqType == ftpTransmitAsync || RqType == ftpPutAsync;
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
  FtpClient1->SetPassive(cbPassive->GetChecked());
  FtpClient1->OnDisplay = [this](TObject* Sender, std::string& Msg) { FtpClient1Display(Sender, Msg); };
}

void TZavliFtpForm::ReceiveAsyncButtonClick(TObject*) {
  CopySettingsToClient();
  RunAsyncRequest(&TCustomFtpCli::ReceiveAsync, &TFtpClient::Receive);
}

void TZavliFtpForm::TransmitAsyncButtonClick(TObject*) {
  CopySettingsToClient();
  RunAsyncRequest(&TCustomFtpCli::TransmitAsync, &TFtpClient::Transmit);
}

void TZavliFtpForm::TypeSetAsyncButtonClick(TObject*) {
  FtpClient1->SetBinary(cbBinary->GetChecked());
  FtpClient1->DisplayFileFlag = cbDisplay->GetChecked();
  FtpClient1->OnDisplay = [this](TObject* Sender, std::string& Msg) { FtpClient1Display(Sender, Msg); };
  RunAsyncRequest(&TCustomFtpCli::TypeSetAsync, &TFtpClient::TypeSet);
}

void TZavliFtpForm::AbortAsyncButtonClick(TObject*) { RunAsyncRequest(&TCustomFtpCli::AbortAsync, &TFtpClient::Abort); }

void TZavliFtpForm::ClearButtonClick(TObject*) { DisplayMemo->Lines().Clear(); }

void TZavliFtpForm::ExitButtonClick(TObject*) { Close(); }

void TZavliFtpForm::RunAsyncRequest(TAsyncRequest AsyncRequest, TSyncRequest) {
  TCustomFtpCli* client = FtpClient1;
  (client->*AsyncRequest)();
}

void TZavliFtpForm::FtpClient1Display(TObject*, std::string& Msg) {
  // The memo echoes to standard output, and the log is read on terminals
  // too: what the server sent reaches neither as control bytes.
  const std::string text = EscapeControls(MaskedDisplayLine(Msg));
  DisplayMemo->Lines().Add(text);
  LogFile->Log(text);
}

void TZavliFtpForm::FtpClient1Progress(TObject*, int64_t Count, bool&) {
  // Set on every event; the window system may coalesce the repaint to the
  // display's refresh, so that progress never slows a transfer.
  InfoLabel->SetCaption(IntToStr(Count));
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
  DisplayMemo->Lines().Add("Request " + IntToStr(RqType) + " Done.");
  DisplayMemo->Lines().Add("StatusCode = " + IntToStr(FtpClient1->GetStatusCode()));
  DisplayMemo->Lines().Add("LastResponse was : \"" + EscapeControls(FtpClient1->GetLastResponse()) + "\"");
  if (Error == 0) {
    DisplayMemo->Lines().Add("No error");
    if (cbErrorLevel->GetChecked()) WriteResultFile(Error);
  } else {
    if (cbErrorLevel->GetChecked()) WriteResultFile(Error);
    DisplayMemo->Lines().Add("Error = " + IntToStr(Error) + " (" + EscapeControls(FtpClient1->GetErrorMessage()) + ")");
  }
  DisplayMemo->Lines().Add(IntToStr(RqType));
  ExitStatus = Error == 0 ? esRequestSucceeded : esRequestFailed;

  if (CloseWhenDone && EndsTheRun(RqType)) {
    Close();
  } else {
    // Headless or hidden, nothing else could close the window.
    CloseWhenUnattended();
  }
}

void TZavliFtpForm::WriteResultFile(uint16_t Error) {
  const std::string path = ExeDirectory + ErrorFileName;
  const std::string text = IntToStr(Error);
  // Created or emptied, then written whole; a short write or a failed close
  // (a full disk) counts as a failure as much as a failed open. A new file
  // gets what the caller's umask leaves of 0666, as from any stream open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written != static_cast<ssize_t>(text.size())) error = written < 0 ? errno : EIO;
    if (::close(fd) != 0 && error == 0) error = errno;
  }
  if (error != 0) {
    const std::string line = "zavli_ftp: could not write " + path + ": " + std::strerror(error) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace zavli
