// The single-command requests, each one command through the executor, and
// the local abort that tears the session down without sending anything.
#include <filesystem>
#include <string>
#include <system_error>

#include "ftp/ftp_cli.h"
#include "platform/wsocket/socket_address.h"

namespace zavli {

namespace {

// The size of the local file a restart resumes from; -1 when there is no
// such file (a directory counts as found, with nothing in it).
int64_t LocalFileSize(const std::string& FileName) {
  if (FileName.empty()) return -1;
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(FileName, error);
  if (error) return -1;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return -1;
  if (!std::filesystem::is_regular_file(status)) return 0;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

bool SameTextAscii(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

void TCustomFtpCli::UserAsync() {
  if (UserName.empty()) {
    HandleError("UserName emtpy");
    return;
  }
  FCurrentFct = ftpFctUser;
  std::string cmd = "USER " + UserName;
  if (FConnectionType == ftpProxy) {
    // The proxy learns the real server from the user name; an IPv6 address
    // followed by a port is bracketed, so that the port can be told apart.
    if (!SameTextAscii(Port, "ftp") && Port != "21") {
      cmd += "@" + (IsIPv6AddressText(HostName) ? "[" + HostName + "]" : HostName) + ":" + Port;
    } else {
      cmd += "@" + HostName;
    }
  }
  // Under TLS a log-in that needs no password protects the data at once.
  ExecAsync(ftpUserAsync, cmd, {331, 230}, SessionTls() ? &TCustomFtpCli::AfterLoginReply : nullptr);
}

void TCustomFtpCli::PassAsync() {
  if (PassWord.empty()) {
    HandleError("Password emtpy");
    return;
  }
  FCurrentFct = ftpFctPass;
  ExecAsync(ftpPassAsync, "PASS " + PassWord, {230}, SessionTls() ? &TCustomFtpCli::AfterLoginReply : nullptr);
}

void TCustomFtpCli::CwdAsync() {
  if (HostDirName.empty()) {
    HandleError("HostDirName emtpy");
    return;
  }
  FCurrentFct = ftpFctCwd;
  ExecAsync(ftpCwdAsync, "CWD " + HostDirName, {200, 250, 257}, nullptr);
}

void TCustomFtpCli::CDupAsync() {
  FCurrentFct = ftpFctCDup;
  ExecAsync(ftpCDupAsync, "CDUP", {250, 257}, nullptr);
}

void TCustomFtpCli::PwdAsync() {
  FCurrentFct = ftpFctPwd;
  ExecAsync(ftpPwdAsync, "PWD", {250, 257}, nullptr);
}

void TCustomFtpCli::MkdAsync() {
  FCurrentFct = ftpFctMkd;
  ExecAsync(ftpMkdAsync, "MKD " + HostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::RmdAsync() {
  FCurrentFct = ftpFctRmd;
  ExecAsync(ftpRmdAsync, "RMD " + HostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::DeleAsync() {
  FCurrentFct = ftpFctDele;
  ExecAsync(ftpDeleAsync, "DELE " + HostFileName, {250, 257}, nullptr);
}

void TCustomFtpCli::RenFromAsync() {
  FCurrentFct = ftpFctRenFrom;
  ExecAsync(ftpRenFromAsync, "RNFR " + HostFileName, {350}, nullptr);
}

void TCustomFtpCli::RenToAsync() {
  FCurrentFct = ftpFctRenTo;
  ExecAsync(ftpRenToAsync, "RNTO " + FLocalFileName, {200, 250, 257}, nullptr);
}

void TCustomFtpCli::SystAsync() {
  FCurrentFct = ftpFctSyst;
  ExecAsync(ftpSystAsync, "SYST", {215}, nullptr);
}

void TCustomFtpCli::SizeAsync() {
  FRemoteFileSize = 0;
  FCurrentFct = ftpFctSize;
  ExecAsync(ftpSizeAsync, "SIZE " + HostFileName, {213}, nullptr);
}

void TCustomFtpCli::TypeSetAsync() {
  FCurrentFct = ftpFctTypeSet;
  ExecAsync(ftpTypeSetAsync, std::string("TYPE ") + FTypeLetter, {200}, nullptr);
}

void TCustomFtpCli::TypeBinaryAsync() {
  SetBinary(true);
  TypeSetAsync();
}

void TCustomFtpCli::TypeAsciiAsync() {
  SetBinary(false);
  TypeSetAsync();
}

void TCustomFtpCli::RestAsync() {
  FCurrentFct = ftpFctRest;
  // An upload restart resumes where the caller says; everything else from
  // the size of the local file, unless the caller keeps the offset itself.
  if (FRequestType != ftpRestPutAsync && FRequestType != ftpRestartPutAsync && !Options.Contains(ftpNoAutoResumeAt)) {
    FResumeAt = LocalFileSize(FLocalFileName);
  }
  if (FResumeAt > 0) {
    ExecAsync(ftpRestAsync, "REST " + std::to_string(FResumeAt), {}, nullptr);
    return;
  }
  // Nothing to resume: the request completes at once, inside this call. It
  // must not complete a command of another request that is still waiting.
  if (!CheckReady()) return;
  if (!FHighLevelFlag) FRequestType = ftpRestAsync;
  FRequestDoneFlag = false;
  FNext = &TCustomFtpCli::NextExecAsync;
  FAfterReply = nullptr;
  TriggerRequestDone(0);
}

void TCustomFtpCli::AbortXferAsync() {
  FCurrentFct = ftpFctAbortXfer;
  ExecAsync(ftpAbortXferAsync, "ABOR", {}, nullptr);
}

void TCustomFtpCli::QuoteAsync() {
  FCurrentFct = ftpFctQuote;
  ExecAsync(ftpQuoteAsync, FLocalFileName, {}, nullptr);
}

void TCustomFtpCli::QuitAsync() {
  DestroyLocalStream();
  FCurrentFct = ftpFctQuit;
  ExecAsync(ftpQuitAsync, "QUIT", {221}, &TCustomFtpCli::DoneQuitAsync);
}

void TCustomFtpCli::DoneQuitAsync() {
  // Whatever the reply, the session ends here; the close handler completes
  // the request with the result the reply left.
  if (FControlSocket != nullptr) FControlSocket->Close();
  // A socket that was already closed raises no close event.
  TriggerRequestDone(ErrorWord(FRequestResult));
}

void TCustomFtpCli::AbortAsync() {
  const bool wasLookup = FClientState == ftpDnsLookup;
  StateChange(ftpAbort);
  DestroyLocalStream();
  // Cancelling raises the lookup-done event with 10004 inside the call.
  if (wasLookup && FControlSocket != nullptr) FControlSocket->CancelDnsLookup();
  if (FControlSocket != nullptr && FControlSocket->State() != wsClosed) FControlSocket->Close();
  if (FDataSocket != nullptr && FDataSocket->State() != wsClosed) FDataSocket->Close();
  DestroyLocalStream();
  FConnected = false;
  StateChange(ftpReady);
}

}  // namespace zavli
