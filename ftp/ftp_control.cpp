// The control connection: opening it, the reply reader, the command executor
// with its reply checker, and what a close of the connection means.
#include <algorithm>
#include <string>
#include <vector>

#include "ftp/command_line.h"
#include "ftp/ftp_cli.h"
#include "ftp/reply_parser.h"
#include "platform/wsocket/socket_address.h"

namespace zavli {

namespace {

// One byte of the receive buffer is always kept for a terminating NUL.
constexpr std::size_t kReceiveCapacity = kMaxReplyLine;

bool StartsWithDigit(const std::string& Line) { return !Line.empty() && Line[0] >= '0' && Line[0] <= '9'; }

}  // namespace

void TCustomFtpCli::OpenAsync() {
  if (!CheckReady()) return;
  if (FConnected) {
    HandleError("FTP component already connected");
    return;
  }
  if (!FHighLevelFlag) {
    FRequestType = ftpOpenAsync;
    // The first failure of this request is the one to keep, not one left
    // by an earlier request (a sequence has already emptied it).
    FErrorMessage.clear();
  }
  FRequestDoneFlag = false;
  // Bytes left over from an earlier connection belong to it.
  FReceiveLen = 0;
  FDroppingLineRest = false;
  FReplyExtent = {};
  FReplyChecked = false;
  FRequestResult = 0;
  // A new session has sent nothing yet; the close handler must not take a
  // close for the answer to the last session's QUIT.
  FCurrentFct = ftpFctOpen;
  FResolvedAddr.clear();
  FServerAddress.clear();
  FSessionTls = {};
  if (TlsMode != ftpTlsNone && !PrepareTls()) return;
  StateChange(ftpDnsLookup);
  switch (FConnectionType) {
    case ftpProxy:
      FControlSocket->DnsLookup(ProxyServer);
      break;
    case ftpDirect:
    case ftpSocks4:
    case ftpSocks4A:
    case ftpSocks5:
      if (SocksServerLooksUpHostName()) {
        // The SOCKS server is asked for the name; the server's address
        // stays unknown here.
        ConnectControlSocket({HostName});
        return;
      }
      // With SOCKS the socket itself reaches the SOCKS server.
      FControlSocket->DnsLookup(HostName);
      break;
  }
}

bool TCustomFtpCli::SocksServerLooksUpHostName() const {
  if (!SocksRemoteLookup || HostName.empty() || FControlSocket->GetSocksServer().empty()) return false;
  if (FControlSocket->GetSocksLevel() != "5" && FControlSocket->GetSocksLevel() != "4A") return false;
  SocketAddress address;
  return !ParseNumericAddress(HostName, 0, address);
}

void TCustomFtpCli::RecordLocalFailure(const std::string& Text) {
  FLastResponse = "500 " + Text;
  FStatusCode = 500;
  FRequestResult = 500;
  SetErrorMessage();
}

void TCustomFtpCli::ControlSocketDnsLookupDone(TObject*, uint16_t Error) {
  if (Error != 0) {
    // The request ends with the lookup's own error word, not with 500.
    RecordLocalFailure(WinsockFailureText(Error));
    NoteFailure(ftpFailureLookup);
    TriggerRequestDone(Error);
    return;
  }
  std::vector<std::string> addresses = FControlSocket->DnsResultList();
  // Through SOCKS the first address alone is asked for, and SOCKS 4 and 4A
  // carry IPv4 only: a name that has an IPv4 address is reached by it there,
  // whatever place the system gives it.
  if (!FControlSocket->GetSocksServer().empty() && FControlSocket->GetSocksLevel() != "5") {
    std::stable_partition(addresses.begin(), addresses.end(),
                          [](const std::string& address) { return !IsIPv6AddressText(address); });
  }
  FResolvedAddr = addresses.empty() ? FControlSocket->DnsResult() : addresses.front();
  // Every address of the name is tried; FResolvedAddr becomes the one that
  // answers.
  ConnectControlSocket(addresses.empty() ? std::vector<std::string>{FResolvedAddr} : addresses);
}

void TCustomFtpCli::ConnectControlSocket(const std::vector<std::string>& Targets) {
  FControlSocket->SetAddrList(Targets);
  FControlSocket->SetLocalAddr(LocalAddr);
  FControlSocket->SetProto("tcp");
  FControlSocket->SetPort(ControlPort(FConnectionType == ftpProxy && !FProxyPort.empty() ? FProxyPort : Port));
  StateChange(ftpWaitingBanner);
  try {
    FControlSocket->Connect();
  } catch (Exception& E) {
    RecordLocalFailure(std::string(E.ClassName()) + ": " + E.Message);
    NoteFailure(ftpFailureLocal);
    TriggerRequestDone(500);
  }
}

void TCustomFtpCli::ControlSocketSessionConnected(TObject*, uint16_t Error) {
  NoteActivity();
  if (Error == 0) {
    // The session counts as connected only once the greeting has come.
    FConnected = true;
    // Through SOCKS the peer is the SOCKS server; the server stays the
    // address that was asked for.
    if (FControlSocket->GetSocksServer().empty()) FResolvedAddr = FControlSocket->GetPeerAddr();
    FServerAddress = FResolvedAddr;
    // Implicit TLS starts at once; through SOCKS it runs over the tunnel.
    if (TlsMode == ftpTlsImplicit) StartControlTls();
    return;
  }
  // A name that is not found here is the SOCKS server's: the server's own
  // was looked up before, or goes to the SOCKS server.
  const std::string& socksServer = FControlSocket->GetSocksServer();
  const bool socksNameFailed = !socksServer.empty() && Error >= WSAHOST_NOT_FOUND && Error <= WSANO_DATA;
  RecordLocalFailure((socksNameFailed ? "SOCKS server " + socksServer + ": " : std::string()) +
                     WinsockFailureText(Error));
  NoteFailure(socksNameFailed ? ftpFailureLookup : ftpFailureConnection);
  TriggerRequestDone(Error);
  if (FControlSocket != nullptr) FControlSocket->Close();
  StateChange(ftpReady);
}

void TCustomFtpCli::ControlSocketDataAvailable(TObject*, uint16_t Error) {
  NoteActivity();
  static_assert(sizeof(FReceiveBuffer) == kReceiveCapacity + 1);
  std::size_t len = static_cast<std::size_t>(FReceiveLen);
  // A full buffer is always cut into a line below, so there is room here.
  if (len < kReceiveCapacity) {
    const int n = FControlSocket->Receive(FReceiveBuffer + len, static_cast<int>(kReceiveCapacity - len));
    if (n == 0) {
      // The server has closed; the close handler ends what waits.
      FControlSocket->Close();
      return;
    }
    if (n < 0) return;
    len += static_cast<std::size_t>(n);
  }
  FReceiveLen = static_cast<int32_t>(len);
  FReceiveBuffer[len] = '\0';
  const bool acceptLF = Options.Contains(ftpAcceptLF);
  while (FReceiveLen > 0) {
    len = static_cast<std::size_t>(FReceiveLen);
    const std::size_t before = len;
    std::string line;
    const ReplyCut cut = CutReplyLine(FReceiveBuffer, len, acceptLF, FDroppingLineRest, line);
    FReceiveLen = static_cast<int32_t>(len);
    FReceiveBuffer[len] = '\0';
    if (!ReplyWithinBounds(cut, before - len)) return;
    if (cut == ReplyCut::kNeedMore) return;
    FLastResponse = std::move(line);
    if (OnResponse) OnResponse(this);
    // What the line means may close the connection or start the next
    // command; the next buffered line is read against the state left then.
    if (!InterpretReplyLine(Error)) return;
  }
}

bool TCustomFtpCli::ReplyWithinBounds(ReplyCut Cut, std::size_t Consumed) {
  FReplyExtent.Bytes += Consumed;
  if (Cut == ReplyCut::kLine) ++FReplyExtent.Lines;
  // Lines that come while nothing waits are only shown; they end nothing.
  if (FClientState != ftpWaitingBanner && FClientState != ftpWaitingResponse) return true;
  const std::string excess = FReplyExtent.Excess();
  if (excess.empty()) return true;
  FailOnUnusableReply(excess);
  return false;
}

void TCustomFtpCli::FailOnUnusableReply(const std::string& Text) {
  // Nothing the server sends after this can be told to belong to a command
  // of ours, so the session ends with the request, as a refused greeting
  // ends it. The request ends first: the close must not replace its text.
  FNext = nullptr;
  DestroyLocalStream();
  FResumeAt = 0;
  RecordLocalFailure(Text);
  NoteFailure(ftpFailureProtocol);
  TriggerRequestDone(500);
  if (FControlSocket != nullptr) FControlSocket->Close();
  StateChange(ftpReady);
}

bool TCustomFtpCli::InterpretReplyLine(uint16_t Error) {
  const bool final = IsFinalReplyLine(FLastResponse);
  if (final) FReplyExtent = {};
  if (final && !HasKnownReplyCode(FLastResponse) &&
      (FClientState == ftpWaitingBanner || FClientState == ftpWaitingResponse)) {
    DisplayLastResponse();
    FailOnUnusableReply(UnknownReplyCodeText(FLastResponse));
    return false;
  }
  switch (FClientState) {
    case ftpWaitingBanner:
      if (StartsWithDigit(FLastResponse)) FStatusCode = LeadingReplyCode(FLastResponse);
      DisplayLastResponse();
      if (!final) return true;
      FReplyChecked = true;
      if (FStatusCode != 220) {
        // The close handler ends the request with the greeting's code.
        SetErrorMessage();
        FRequestResult = FStatusCode;
        FControlSocket->Close();
        return false;
      }
      StateChange(ftpConnected);
      if (OnSessionConnected) OnSessionConnected(this, Error);
      if (TlsMode == ftpTlsExplicit && !FControlSocket->TlsActive()) {
        // The open request ends once TLS is up (or refused).
        RequestAuthTls();
        return true;
      }
      TriggerRequestDone(0);
      return true;
    case ftpWaitingResponse:
      if (StartsWithDigit(FLastResponse)) FStatusCode = LeadingReplyCode(FLastResponse);
      if (!final) {
        DisplayLastResponse();
        return true;
      }
      if (FNext == nullptr) {
        HandleError("Program error: FNext is nil");
        return true;
      }
      (this->*FNext)();
      return true;
    default:
      // Nothing waits for this line: it is only shown.
      DisplayLastResponse();
      return true;
  }
}

void TCustomFtpCli::ExecAsync(TFtpRequest RqType, const std::string& Cmd, std::initializer_list<uint16_t> OkResponses,
                              TFtpNextProc AfterReply) {
  // These three may interrupt a command in progress or end a session that is
  // already gone, so they skip both checks.
  const bool unchecked = Cmd == "ABOR" || Cmd == "STAT" || Cmd == "QUIT";
  if (!unchecked) {
    if (!CheckReady()) return;
    if (!FConnected) {
      HandleError("FTP component not connected");
      return;
    }
  }
  const std::string unsafe = UnsafeCommandText(Cmd);
  if (!unsafe.empty()) {
    HandleError(unsafe);
    return;
  }
  if (!FHighLevelFlag) FRequestType = RqType;
  SetOkResponses(OkResponses);
  FRequestDoneFlag = false;
  FNext = &TCustomFtpCli::NextExecAsync;
  FAfterReply = AfterReply;
  FReplyChecked = false;
  FErrorMessage.clear();
  StateChange(ftpWaitingResponse);
  SendCommand(Cmd);
  if (unchecked && FClientState == ftpWaitingResponse && !FRequestDoneFlag &&
      (FControlSocket == nullptr || FControlSocket->State() != wsConnected)) {
    CompleteWhileDown(Cmd);
  }
}

void TCustomFtpCli::SetOkResponses(std::initializer_list<uint16_t> OkResponses) {
  std::size_t count = 0;
  for (uint16_t code : OkResponses) {
    if (count == 15) break;
    FOkResponses[count++] = code;
  }
  FOkResponses[count] = 0;
}

void TCustomFtpCli::ContinueRequest(const std::string& Cmd, std::initializer_list<uint16_t> OkResponses,
                                    TFtpNextProc AfterReply) {
  SetOkResponses(OkResponses);
  FNext = &TCustomFtpCli::NextExecAsync;
  FAfterReply = AfterReply;
  FReplyChecked = false;
  StateChange(ftpWaitingResponse);
  SendCommand(Cmd);
}

void TCustomFtpCli::CompleteWhileDown(const std::string& Cmd) {
  // No reply can ever come; the request ends now, through the posted event.
  if (Cmd == "QUIT") {
    // The session is already over, which is what QUIT asks for.
    FRequestResult = 0;
    TriggerRequestDone(0);
    return;
  }
  RecordLocalFailure("Control connection not open, " + Cmd + " not sent");
  NoteFailure(ftpFailureConnection);
  TriggerRequestDone(500);
}

void TCustomFtpCli::NextExecAsync() {
  DisplayLastResponse();
  if (!IsFinalReplyLine(FLastResponse)) return;
  FStatusCode = LeadingReplyCode(FLastResponse);
  FReplyChecked = true;
  if (FOkResponses[0] == 0) {
    if (FStatusCode < 500) {
      FRequestResult = 0;
    } else {
      FRequestResult = FStatusCode;
      SetErrorMessage();
    }
  } else {
    FRequestResult = FStatusCode;
    for (int32_t code : FOkResponses) {
      if (code == 0) break;
      if (code == FStatusCode) {
        FRequestResult = 0;
        break;
      }
    }
    if (FRequestResult != 0) SetErrorMessage();
  }
  // A 200 to PASV or EPSV names no port; it is kept so that the transfer
  // step fails on it instead of using the port of an earlier transfer.
  if (FPassive && (FStatusCode == 227 || FStatusCode == 229 || (FCurrentFct == ftpFctPort && FStatusCode == 200))) {
    FPasvReply = FLastResponse;
  }
  ExtractMoreResults();
  if (FAfterReply != nullptr) {
    (this->*FAfterReply)();
    return;
  }
  TriggerRequestDone(ErrorWord(FRequestResult));
}

void TCustomFtpCli::ExtractMoreResults() {
  if (FRequestResult != 0) return;
  int64_t code = 0;
  switch (FCurrentFct) {
    case ftpFctSize: {
      const std::size_t pos = ReplyCodeFromText(FLastResponse, code);
      ReplyCodeFromText(FLastResponse, FRemoteFileSize, pos);
      break;
    }
    case ftpFctCwd:
    case ftpFctMkd:
    case ftpFctPwd:
    case ftpFctCDup: {
      const std::size_t pos = ReplyCodeFromText(FLastResponse, code);
      QuotedNameFromText(FLastResponse, FReplyDirectory, pos);
      break;
    }
    default:
      break;
  }
}

void TCustomFtpCli::SendCommand(const std::string& Cmd) {
  std::string line = Cmd;
  if (OnCommand) OnCommand(this, line);
  // A replacement made by the handler gets the same check as every line.
  const std::string unsafe = UnsafeCommandText(line);
  if (!unsafe.empty()) {
    if (FClientState == ftpWaitingResponse && !FRequestDoneFlag) {
      // Nothing was sent, so nothing will answer: the command never started.
      FRequestDoneFlag = true;
      StateChange(FHighLevelFlag ? ftpInternalReady : ftpReady);
    }
    HandleError(unsafe);
    return;
  }
  FLastVerb = line.substr(0, line.find(' '));
  TriggerDisplay("> " + CommandForDisplay(line));
  if (FControlSocket != nullptr && FControlSocket->State() == wsConnected) FControlSocket->SendStr(line + "\r\n");
}

void TCustomFtpCli::DisplayLastResponse() { TriggerDisplay("< " + FLastResponse); }

void TCustomFtpCli::ControlSocketSessionClosed(TObject*, uint16_t Error) {
  // A control connection that ends without close_notify is taken as a plain
  // close: the framing of the replies already shows a reply cut short, and
  // servers that close after their goodbye seldom say close_notify first.
  if (Error == tlsErrTruncated) Error = 0;
  // A command still waiting for its final reply when the server closes has
  // failed, whatever the result of the command before it was.
  // (A passive upload still making its data connection counts as a
  // transfer: its continuation is not the executor's.)
  // QUIT is the one command an orderly close answers as well as its 221 (a
  // finished download must not be thrown away for a missing goodbye).
  const bool transferWaits = FNext != &TCustomFtpCli::NextExecAsync;
  const bool quitAnswered =
      Error == 0 && FClientState == ftpWaitingResponse && !transferWaits && FCurrentFct == ftpFctQuit;
  const bool commandWaiting =
      !FRequestDoneFlag && !quitAnswered &&
      ((FClientState == ftpWaitingBanner && !FReplyChecked) ||
       (FClientState == ftpWaitingResponse && !(transferWaits ? FFinalReplyFlag : FReplyChecked)));
  // A transfer whose closing reply has come but whose data connection is
  // still open ends with that connection's close, which may still bring the
  // rest of the data: a server that says goodbye right after its 226 makes
  // the transfer neither complete nor failed.
  const bool dataStillOpen =
      !FRequestDoneFlag && Error == 0 && FClientState == ftpWaitingResponse && FFinalReplyFlag &&
      ((FNext == &TCustomFtpCli::Next2GetAsync && !FGetClosedFlag) ||
       (FNext == &TCustomFtpCli::Next2PutAsync && !FPutClosedFlag));
  if (FConnected) {
    FConnected = false;
    if (FClientState != ftpAbort && !dataStillOpen) StateChange(ftpNotConnected);
    if (OnSessionClosed) OnSessionClosed(this, Error);
  }
  if (dataStillOpen) return;
  if (FClientState != ftpAbort) StateChange(ftpInternalReady);
  if (Error != 0) {
    FLastResponse = "500 Control connection closed. " + SocketFailureText(FControlSocket, Error);
    FStatusCode = 500;
    // A TLS failure keeps its own word (an alert after the handshake, such
    // as a server's demand for a client certificate, is 20104), so that a
    // caller can tell it from a connection that was merely lost.
    FRequestResult = IsTlsFailure(Error) ? Error : 500;
    SetErrorMessage();
    NoteFailure(ftpFailureConnection);
  } else if (commandWaiting) {
    FLastResponse = "500 Control connection closed.";
    FStatusCode = 500;
    FRequestResult = 500;
    FErrorMessage = FLastResponse;
    NoteFailure(ftpFailureConnection);
  }
  TriggerRequestDone(ErrorWord(FRequestResult));
}

}  // namespace zavli
