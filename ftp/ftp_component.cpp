// The client as a component: construction and destruction, its message
// window, the state machine, the completion of requests and the two ways it
// reports failures.
#include <cstdio>
#include <string>

#include "ftp/ftp_cli.h"
#include "platform/loop/event_loop.h"

namespace zavli {

namespace {

#ifdef ZAVLI_FTP_TRACE
constexpr const char* kStateNames[] = {"ftpNotConnected",  "ftpReady",         "ftpInternalReady",
                                       "ftpDnsLookup",     "ftpConnected",     "ftpAbort",
                                       "ftpInternalAbort", "ftpWaitingBanner", "ftpWaitingResponse"};
static_assert(sizeof(kStateNames) / sizeof(kStateNames[0]) == ftpWaitingResponse + 1);
#endif

}  // namespace

TCustomFtpCli::TCustomFtpCli(TComponent* AOwner) : TComponent(AOwner) {
  FWindowHandle = FtpCliAllocateHWnd([this](TMessage& Msg) { WndProc(Msg); });
  FTypeLetter = 'I';
  Port = "ftp";
  FProxyPort = "ftp";
  FClientState = ftpReady;
  FShareMode = 0x10;
  FConnectionType = ftpDirect;
  ProxyServer.clear();
  Options = TFtpOptions{ftpAcceptLF};
  LocalAddr = "0.0.0.0";

  // The control socket's handlers stay bound for the client's whole life.
  FControlSocket = new TWSocket(this);
  FControlSocket->OnSessionConnected = [this](TObject* Sender, uint16_t Error) {
    ControlSocketSessionConnected(Sender, Error);
  };
  FControlSocket->OnDataAvailable = [this](TObject* Sender, uint16_t Error) {
    ControlSocketDataAvailable(Sender, Error);
  };
  FControlSocket->OnSessionClosed = [this](TObject* Sender, uint16_t Error) {
    ControlSocketSessionClosed(Sender, Error);
  };
  FControlSocket->OnDnsLookupDone = [this](TObject* Sender, uint16_t Error) {
    ControlSocketDnsLookupDone(Sender, Error);
  };
  FControlSocket->OnTlsDone = [this](TObject* Sender, uint16_t Error) { ControlSocketTlsDone(Sender, Error); };
  // An exception escaping a control-socket handler is the client's to judge:
  // the socket is told not to close itself, because the client has already
  // aborted when that was the right answer.
  FControlSocket->OnBgException = [this](TObject*, Exception& E, bool& CanClose) {
    HandleBackGroundException(E);
    CanClose = false;
  };
  // The data socket gets its handlers per transfer.
  FDataSocket = new TWSocket(this);
  FExternalStream = false;
}

TCustomFtpCli::~TCustomFtpCli() {
  FtpCliDeallocateHWnd(FWindowHandle);
  FWindowHandle = 0;
  if (FInactivityTimer != 0) EventLoop::Current().CancelTimer(FInactivityTimer);
  StopRateTimer();
  DestroyLocalStream();
  DropEarlyDataConnection();
  // The base destructor frees the sockets after this object's members are
  // gone; no handler bound to this object may run from there.
  for (TWSocket* socket : {FControlSocket, FDataSocket}) {
    if (socket == nullptr) continue;
    DetachTransferHandlers(socket);
    socket->OnDnsLookupDone = nullptr;
    socket->OnBgException = nullptr;
  }
}

void TCustomFtpCli::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove) return;
  if (AComponent == FControlSocket) FControlSocket = nullptr;
  if (AComponent == FDataSocket) FDataSocket = nullptr;
}

HWND TCustomFtpCli::FtpCliAllocateHWnd(TWndMethod Method) { return AllocateHWnd(std::move(Method)); }

void TCustomFtpCli::FtpCliDeallocateHWnd(HWND WHandle) {
  if (WHandle != 0) DeallocateHWnd(WHandle);
}

void TCustomFtpCli::WndProc(TMessage& Msg) {
  try {
    switch (Msg.Msg) {
      case WM_FTP_REQUEST_DONE:
        WMFtpRequestDone(Msg);
        break;
      case WM_FTP_SENDDATA:
        WMFtpSendData(Msg);
        break;
      default:
        Msg.Result = DefWindowProc(FWindowHandle, Msg);
        break;
    }
  } catch (Exception& E) {
    HandleBackGroundException(E);
  }
}

void TCustomFtpCli::WMFtpRequestDone(TMessage& Msg) {
  // The type is read now, not when the request ended: a request started in
  // between is the one reported.
  if (OnRequestDone) OnRequestDone(this, FRequestType, static_cast<uint16_t>(Msg.LParam & 0xFFFF));
}

void TCustomFtpCli::StateChange(TFtpState NewState) {
  if (FClientState == NewState) return;
#ifdef ZAVLI_FTP_TRACE
  std::fprintf(stderr, "ftp %p: %s -> %s\n", static_cast<void*>(this), kStateNames[FClientState],
               kStateNames[NewState]);
#endif
  FClientState = NewState;
  WatchInactivity();
  TriggerStateChange();
}

void TCustomFtpCli::TriggerStateChange() {
  if (OnStateChange) OnStateChange(this);
}

void TCustomFtpCli::TriggerRequestDone(uint16_t Error) {
  if (FRequestDoneFlag) return;
  FRequestDoneFlag = true;
  // A transfer held back by its rate limit is over, however it ended.
  StopRateTimer();
  if (Error == 0 && FDoneAsync != nullptr) {
    FPendingFailure = ftpFailureNone;
    if (FClientState != ftpAbort) StateChange(ftpInternalReady);
    (this->*FDoneAsync)();
    return;
  }
  // The flag is set, so no later call can end this request: the event is
  // posted even when a handler called on the way (the state change, the
  // data connection's close) throws.
  FFailure = Error == 0 ? ftpFailureNone : FPendingFailure != ftpFailureNone ? FPendingFailure : ftpFailureReply;
  FPendingFailure = ftpFailureNone;
  const auto finish = [this, Error] {
    if (FHighLevelFlag && FStatusCodeSave >= 0) {
      FLastResponse = FLastResponseSave;
      FStatusCode = FStatusCodeSave;
    }
    FHighLevelFlag = false;
    FDoneAsync = nullptr;
    PostMessage(FWindowHandle, WM_FTP_REQUEST_DONE, 0, Error);
  };
  try {
    StateChange(ftpReady);
    if (FDataSocket != nullptr && FDataSocket->State() != wsClosed) FDataSocket->Close();
    // A data connection that came early and that no transfer step took over
    // ends with the request as well.
    DropEarlyDataConnection();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TCustomFtpCli::HandleError(const std::string& Msg) {
  ++FRefusalCount;
  FLastRefusal = Msg;
  if (OnError) {
    TriggerError(Msg);
    return;
  }
  throw FtpException(Msg);
}

void TCustomFtpCli::NoteFailure(TFtpFailure Kind) {
  if (!FRequestDoneFlag && FPendingFailure == ftpFailureNone) FPendingFailure = Kind;
}

bool TCustomFtpCli::CheckReady() {
  if (FClientState == ftpReady || FClientState == ftpInternalReady) return true;
  HandleError("FTP component not ready");
  return false;
}

void TCustomFtpCli::SetErrorMessage() {
  if (FErrorMessage.empty()) FErrorMessage = FLastResponse;
}

uint16_t TCustomFtpCli::ErrorWord(int32_t Result) {
  if (Result >= 0 && Result <= 0xFFFF) return static_cast<uint16_t>(Result);
  return 500;
}

std::string TCustomFtpCli::WinsockFailureText(int Error) {
  // "Not a WinSock error" would tell a user nothing of a SOCKS server's no.
  if (const std::string socks = SocksErrorDesc(Error); !socks.empty()) {
    return socks + " (SOCKS error #" + std::to_string(Error) + ")";
  }
  return WSocketErrorDesc(Error) + " (Winsock error #" + std::to_string(Error) + ")";
}

void TCustomFtpCli::HandleBackGroundException(Exception& E) {
  bool CanClose = true;
  if (OnBgException) {
    try {
      OnBgException(this, E, CanClose);
    } catch (...) {
      // The handler's own failure must not escape the loop's dispatch.
    }
  }
  // Leaving the request as it stands would make it wait for ever; tearing
  // the session down ends it with a request-done event instead.
  if (!CanClose) return;
  AbortAsync();
  if (FHighLevelFlag) {
    // The exception came between two steps, after one had completed and
    // before the next had begun, so the close completed nothing: the
    // sequence ends here, as an aborted one.
    FPendingFcts = TFtpFctSet{};
    FDoneAsync = nullptr;
    FHighLevelResult = 426;
    FRequestResult = 426;
    FErrorMessage = "426 Operation aborted.";
    FRequestDoneFlag = false;
    NoteFailure(ftpFailureAborted);
    TriggerRequestDone(426);
  }
}

void TCustomFtpCli::DetachTransferHandlers(TWSocket* Socket) {
  Socket->OnSessionConnected = nullptr;
  Socket->OnSessionAvailable = nullptr;
  Socket->OnDataAvailable = nullptr;
  Socket->OnDataSent = nullptr;
  Socket->OnSessionClosed = nullptr;
  Socket->OnTlsDone = nullptr;
}

void TCustomFtpCli::DestroyLocalStream() {
  if (FLocalStream == nullptr || FExternalStream) return;
  delete FLocalStream;
  FLocalStream = nullptr;
}

void TCustomFtpCli::TriggerDisplay(const std::string& Msg) {
  if (!OnDisplay) return;
  std::string text = Msg;
  OnDisplay(this, text);
}

void TCustomFtpCli::TriggerDisplayFile(const std::string& Msg) {
  if (!OnDisplayFile) return;
  std::string text = Msg;
  OnDisplayFile(this, text);
}

void TCustomFtpCli::TriggerError(const std::string& Msg) {
  if (!OnError) return;
  std::string text = Msg;
  OnError(this, text);
}

void TCustomFtpCli::TriggerReadyToTransmit(bool& bCancel) {
  if (OnReadyToTransmit) OnReadyToTransmit(this, bCancel);
}

bool TCustomFtpCli::GetConnected() const {
  return FControlSocket != nullptr && FControlSocket->State() != wsClosed;
}

}  // namespace zavli
