// The inactivity time-out: while a request waits for the network, one timer
// of the loop watches that something keeps happening, and ends the request
// with 426 when nothing has for InactivityTimeout seconds. Bytes only note
// the moment they came; the timer, when it fires early, re-arms itself for
// the time that is left, so a busy transfer costs one clock read per event.
#include <string>

#include "ftp/command_line.h"
#include "ftp/ftp_cli.h"
#include "platform/loop/clock.h"
#include "platform/loop/event_loop.h"

namespace zavli {

namespace {

uint64_t TimeoutMs(int32_t Seconds) { return Seconds > 0 ? static_cast<uint64_t>(Seconds) * 1000u : 0; }

}  // namespace

bool TCustomFtpCli::RequestWaiting() const {
  return FClientState == ftpDnsLookup || FClientState == ftpWaitingBanner || FClientState == ftpWaitingResponse;
}

void TCustomFtpCli::WatchInactivity() {
  const uint64_t timeout = TimeoutMs(InactivityTimeout);
  if (!RequestWaiting() || timeout == 0) {
    if (FInactivityTimer != 0) EventLoop::Current().CancelTimer(FInactivityTimer);
    FInactivityTimer = 0;
    return;
  }
  // Every new wait gets the whole time.
  FLastActivity = GetTickCount64();
  if (FInactivityTimer == 0) {
    FInactivityTimer = EventLoop::Current().AddTimer(timeout, [this] { InactivityTimerFired(); });
  }
}

void TCustomFtpCli::NoteActivity() {
  // Without a time-out nothing reads the moment, so nothing is spent on it.
  if (FInactivityTimer != 0) FLastActivity = GetTickCount64();
}

void TCustomFtpCli::InactivityTimerFired() {
  FInactivityTimer = 0;
  const uint64_t timeout = TimeoutMs(InactivityTimeout);
  if (!RequestWaiting() || timeout == 0) return;
  // A transfer that its rate limit holds back waits for us, not for the
  // network.
  if (FRateTimer != 0) NoteActivity();
  const uint64_t idle = GetTickCount64() - FLastActivity;
  if (idle < timeout) {
    FInactivityTimer = EventLoop::Current().AddTimer(timeout - idle, [this] { InactivityTimerFired(); });
    return;
  }
  EndRequestNow("426 Timeout waiting for " + AwaitedText(), ftpFailureTimeout);
}

std::string TCustomFtpCli::AwaitedText() const {
  if (FControlSocket != nullptr && FControlSocket->TlsHandshaking()) return "the TLS handshake";
  switch (FClientState) {
    case ftpDnsLookup:
      return "the name lookup";
    case ftpWaitingBanner:
      // Before the TCP connect (and a SOCKS exchange) has succeeded, the
      // server has not been reached yet.
      return FConnected ? "the greeting" : "the connection";
    default:
      break;
  }
  const bool download = FNext == &TCustomFtpCli::Next1GetAsync || FNext == &TCustomFtpCli::Next2GetAsync;
  // A passive upload shows what comes while it connects its data connection.
  const bool upload = FNext == &TCustomFtpCli::Next1PutAsync || FNext == &TCustomFtpCli::Next2PutAsync ||
                      FNext == &TCustomFtpCli::DisplayLastResponse;
  if (!download && !upload) return "the reply to " + CommandNameForText(FLastVerb);
  const std::string verb = download ? FDataVerb : (FAppendFlag ? "APPE" : "STOR");
  const bool dataClosed = download ? FGetClosedFlag : FPutClosedFlag;
  if (dataClosed) return "the reply to " + verb;
  if (FDataSocket == nullptr || FDataSocket->State() != wsConnected) {
    // A multi-homed server may have connected from another of its addresses,
    // and believe the transfer under way.
    if (FRefusedDataPeer.empty()) return "the data connection";
    return "the data connection; one from " + FRefusedDataPeer + " was refused as not the server's address";
  }
  const bool accepted = FNext == &TCustomFtpCli::Next2GetAsync || FNext == &TCustomFtpCli::Next2PutAsync;
  if (!accepted) return "the reply to " + verb;
  if (FDataSocket->TlsHandshaking()) return "the TLS handshake";
  if (FDataSocket->TlsClosing()) return "the server's close_notify";
  return download ? "data" : "the server to take data";
}

bool TCustomFtpCli::AbortRequest(const std::string& Reason) {
  if (!RequestWaiting()) return false;
  EndRequestNow(Reason, ftpFailureAborted);
  return true;
}

bool TCustomFtpCli::StopTransfer() {
  if (!RequestWaiting() || FDataSocket == nullptr || FDataSocket->State() != wsConnected) return false;
  TriggerDisplay("! Abort requested");
  FTransferAborted = true;
  // A reset drops what the kernel still holds for the server, which then
  // answers at once instead of after reading it all; the close runs the
  // data connection's close handling, which ends the transfer its usual way.
  FDataSocket->SetLingerOnOff(wsLingerOn);
  FDataSocket->SetLingerTimeout(0);
  FDataSocket->SetLingerOption();
  FDataSocket->Close();
  return true;
}

void TCustomFtpCli::EndRequestNow(const std::string& Text, TFtpFailure Kind) {
  const bool wasLookup = FClientState == ftpDnsLookup;
  // Until the one completion below, nothing the teardown raises may end the
  // request its own way (a cancelled lookup's 10004, a close's result, an
  // aborted sequence's 426 without this text).
  FRequestDoneFlag = true;
  FPendingFcts = TFtpFctSet{};
  FDoneAsync = nullptr;
  const auto complete = [this, &Text, Kind] {
    FConnected = false;
    FResumeAt = 0;
    FLastResponse = Text;
    FStatusCode = 426;
    FRequestResult = 426;
    FErrorMessage = Text;
    FRequestDoneFlag = false;
    FPendingFailure = Kind;
    TriggerRequestDone(426);
  };
  try {
    StateChange(ftpAbort);
    TriggerDisplay("! " + Text);
    // The transfer is over: its handlers must not count the close as its end
    // and report statistics or a result of their own.
    if (FDataSocket != nullptr) DetachTransferHandlers(FDataSocket);
    DestroyLocalStream();
    if (wasLookup && FControlSocket != nullptr) FControlSocket->CancelDnsLookup();
    if (FControlSocket != nullptr && FControlSocket->State() != wsClosed) FControlSocket->Close();
    if (FDataSocket != nullptr && FDataSocket->State() != wsClosed) FDataSocket->Close();
    DropEarlyDataConnection();
  } catch (...) {
    complete();
    throw;
  }
  complete();
}

}  // namespace zavli
