// The blocking twins of the requests: start the request, then pump the loop
// until the client is ready again, the time-out expires or the application
// is terminating.
#include "ftp/ftp_client.h"

#include <algorithm>

#include "platform/loop/application_pump.h"
#include "platform/loop/clock.h"

namespace zavli {

namespace {

// Tick count, in milliseconds, at which a wait starting now runs out. Called with 15 at tick
// 100000 it gives 115000.
uint64_t DeadlineAfter(int32_t Seconds) {
  // The clamp has to come before the cast: a negative count turned unsigned would put the deadline
  // absurdly far ahead. Multiplying in 64 bits keeps even the largest int32_t from overflowing.
  return GetTickCount64() + static_cast<uint64_t>(std::max<int32_t>(Seconds, 0)) * 1000u;
}

}  // namespace

TFtpClient::TFtpClient(TComponent* AOwner) : TCustomFtpCli(AOwner) { Timeout = 15; }

// Proc may finish inside its own call, as AbortAsync does; the wait then returns at its first
// check without pumping.
bool TFtpClient::Synchronize(TFtpNextProc Proc) {
  try {
    (this->*Proc)();
    // Kept inside the try, so an exception that escapes the pump during the wait also ends as
    // false.
    return WaitUntilReady();
  } catch (...) {
    // A refused request returns at once; what it reported stays as it was.
    return false;
  }
}

bool TFtpClient::WaitUntilReady() {
  // Set even when Timeout is 0 or less; the loop then never looks at it.
  FWaitDeadline = DeadlineAfter(Timeout);
  for (;;) {
    // Completion first: a request that has ended counts even when the
    // deadline has passed meanwhile.
    if (FClientState == ftpReady || FClientState == ftpInternalReady) return FRequestResult == 0;
    // Termination leaves by the same path as an expired deadline, so it too aborts the session and
    // reports 426.
    if (ApplicationTerminated()) break;
    // Timeout and FWaitDeadline are read afresh on each pass, because Progress can move the
    // deadline while messages are pumped.
    if (Timeout > 0 && GetTickCount64() > FWaitDeadline) break;
    MessagePump();
    // Yields the time slice without a real delay, so the loop polls rather than sleeping until a
    // message comes.
    Sleep(0);
  }
  // Closes both sockets and puts the state back to ftpReady, so a timed-out client has to connect
  // again before its next command.
  AbortAsync();
  // After the abort, so that these replace whatever the abort left.
  FErrorMessage = "426 Timeout";
  FStatusCode = 426;
  return false;
}

// With MultiThreaded set and no control socket nothing is pumped, and the wait goes on until
// another exit condition holds.
void TFtpClient::MessagePump() {
  if (!MultiThreaded) {
    ApplicationProcessMessages();
  } else if (FControlSocket != nullptr) {
    FControlSocket->ProcessMessages();
  }
}

// Makes Timeout a limit on silence, not on the whole transfer: with 15, a download of ten minutes
// goes on as long as no gap exceeds 15 seconds.
bool TFtpClient::Progress() {
  const bool result = TCustomFtpCli::Progress();
  // Data moving on the data connection keeps the wait alive.
  if (Timeout > 0) FWaitDeadline = DeadlineAfter(Timeout);
  return result;
}

bool TFtpClient::Open() { return Synchronize(&TCustomFtpCli::OpenAsync); }
// UserAsync accepts 331 as well as 230, so true can still mean that Pass must follow.
bool TFtpClient::User() { return Synchronize(&TCustomFtpCli::UserAsync); }
bool TFtpClient::Pass() { return Synchronize(&TCustomFtpCli::PassAsync); }
bool TFtpClient::Connect() { return Synchronize(&TCustomFtpCli::ConnectAsync); }
bool TFtpClient::Cwd() { return Synchronize(&TCustomFtpCli::CwdAsync); }
bool TFtpClient::Pwd() { return Synchronize(&TCustomFtpCli::PwdAsync); }
bool TFtpClient::CDup() { return Synchronize(&TCustomFtpCli::CDupAsync); }
bool TFtpClient::TypeSet() { return Synchronize(&TCustomFtpCli::TypeSetAsync); }

bool TFtpClient::TypeBinary() {
  // Must precede the request, since TypeSetAsync builds its command from the current type letter.
  SetBinary(true);
  return Synchronize(&TCustomFtpCli::TypeSetAsync);
}

bool TFtpClient::TypeAscii() {
  SetBinary(false);
  return Synchronize(&TCustomFtpCli::TypeSetAsync);
}

bool TFtpClient::Get() { return Synchronize(&TCustomFtpCli::GetAsync); }
bool TFtpClient::Put() { return Synchronize(&TCustomFtpCli::PutAsync); }
bool TFtpClient::RestPut() { return Synchronize(&TCustomFtpCli::RestPutAsync); }
bool TFtpClient::RestartPut() { return Synchronize(&TCustomFtpCli::RestartPutAsync); }
bool TFtpClient::Append() { return Synchronize(&TCustomFtpCli::AppendAsync); }
bool TFtpClient::Quit() { return Synchronize(&TCustomFtpCli::QuitAsync); }
// Local only: it drops the connection and sends nothing, unlike AbortXfer, which sends ABOR and
// waits for the reply.
bool TFtpClient::Abort() { return Synchronize(&TCustomFtpCli::AbortAsync); }
bool TFtpClient::Receive() { return Synchronize(&TCustomFtpCli::ReceiveAsync); }
bool TFtpClient::Transmit() { return Synchronize(&TCustomFtpCli::TransmitAsync); }
bool TFtpClient::AppendFile() { return Synchronize(&TCustomFtpCli::AppendFileAsync); }
bool TFtpClient::Dir() { return Synchronize(&TCustomFtpCli::DirAsync); }
bool TFtpClient::Directory() { return Synchronize(&TCustomFtpCli::DirectoryAsync); }
bool TFtpClient::Ls() { return Synchronize(&TCustomFtpCli::LsAsync); }
bool TFtpClient::List() { return Synchronize(&TCustomFtpCli::ListAsync); }
bool TFtpClient::Mkd() { return Synchronize(&TCustomFtpCli::MkdAsync); }
bool TFtpClient::Mkdir() { return Synchronize(&TCustomFtpCli::MkdirAsync); }
bool TFtpClient::Ren() { return Synchronize(&TCustomFtpCli::RenAsync); }
bool TFtpClient::Rename() { return Synchronize(&TCustomFtpCli::RenameAsync); }
bool TFtpClient::Dele() { return Synchronize(&TCustomFtpCli::DeleAsync); }
bool TFtpClient::Delete() { return Synchronize(&TCustomFtpCli::DeleteAsync); }
bool TFtpClient::Rmd() { return Synchronize(&TCustomFtpCli::RmdAsync); }
bool TFtpClient::Rmdir() { return Synchronize(&TCustomFtpCli::RmdirAsync); }
bool TFtpClient::Syst() { return Synchronize(&TCustomFtpCli::SystAsync); }
bool TFtpClient::System() { return Synchronize(&TCustomFtpCli::SystemAsync); }
bool TFtpClient::Size() { return Synchronize(&TCustomFtpCli::SizeAsync); }
bool TFtpClient::FileSize() { return Synchronize(&TCustomFtpCli::FileSizeAsync); }
bool TFtpClient::AbortXfer() { return Synchronize(&TCustomFtpCli::AbortXferAsync); }
// The command text is taken from FLocalFileName, and no particular reply code is asked for.
bool TFtpClient::Quote() { return Synchronize(&TCustomFtpCli::QuoteAsync); }
bool TFtpClient::DoQuote() { return Synchronize(&TCustomFtpCli::DoQuoteAsync); }
bool TFtpClient::RestGet() { return Synchronize(&TCustomFtpCli::RestGetAsync); }
bool TFtpClient::RestartGet() { return Synchronize(&TCustomFtpCli::RestartGetAsync); }

}  // namespace zavli
