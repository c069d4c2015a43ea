// TLS on the control and data connections (RFC 4217): AUTH TLS after the
// greeting or TLS from the first byte, PBSZ and PROT after the log-in, and a
// handshake on every data connection that resumes the control connection's
// session. The socket does the TLS; this decides when, and what a failure
// means for the request.
#include <strings.h>

#include <string>

#include "ftp/ftp_cli.h"
#include "platform/wsocket/tls_client_context.h"
#include "platform/wsocket/tls_session_store.h"

namespace zavli {

bool TCustomFtpCli::PrepareTls() {
  const TlsClientSettings settings{TlsCaFile, TlsClientCertFile, TlsClientKeyFile, TlsPinnedKeys};
  if (FTlsContext == nullptr || FTlsContext->Settings() != settings) {
    std::string error;
    FTlsContext = TlsClientContext::Create(settings, error);
    if (FTlsContext == nullptr) {
      RecordLocalFailure("TLS setup failed: " + error);
      NoteFailure(ftpFailureTls);
      TriggerRequestDone(tlsErrSetup);
      return false;
    }
  }
  // Sessions belong to one control connection and its data connections.
  FTlsStore = std::make_shared<TlsSessionStore>();
  return true;
}

std::string TCustomFtpCli::ControlPort(const std::string& Configured) const {
  if (TlsMode == ftpTlsImplicit && strcasecmp(Configured.c_str(), "ftp") == 0) return "990";
  return Configured;
}

const std::string& TCustomFtpCli::TlsPeerName() const {
  // Through an FTP proxy the TLS peer is the proxy itself.
  return FConnectionType == ftpProxy ? ProxyServer : HostName;
}

bool TCustomFtpCli::SessionTls() const { return FControlSocket != nullptr && FControlSocket->TlsEstablished(); }

void TCustomFtpCli::RequestAuthTls() { ContinueRequest("AUTH TLS", {234}, &TCustomFtpCli::AfterAuthTls); }

void TCustomFtpCli::TlsCommandRefused(const std::string& Command) {
  // Said alone, a "530 Please login with USER and PASS." to AUTH TLS reads
  // as a wrong password.
  FErrorMessage = Command + " refused by the server: " + FLastResponse;
  TriggerRequestDone(ErrorWord(FRequestResult));
}

void TCustomFtpCli::AfterAuthTls() {
  if (FRequestResult != 0) {
    // No clear-text fallback: the session ends before USER, so that neither
    // the user name nor the password is ever sent unprotected.
    TlsCommandRefused("AUTH TLS");
    if (FControlSocket != nullptr) FControlSocket->Close();
    StateChange(ftpReady);
    return;
  }
  // Whatever came in the clear with the go-ahead is not the server's word
  // any more: a reply injected there must not answer a command sent under
  // TLS.
  FReceiveLen = 0;
  StartControlTls();
}

void TCustomFtpCli::StartControlTls() {
  try {
    FControlSocket->StartTls(FTlsContext, TlsPeerName(), FTlsStore);
  } catch (Exception& E) {
    RecordLocalFailure("TLS setup failed: " + E.Message);
    NoteFailure(ftpFailureTls);
    TriggerRequestDone(tlsErrSetup);
    FControlSocket->Close();
    StateChange(ftpReady);
  }
}

void TCustomFtpCli::ControlSocketTlsDone(TObject*, uint16_t Error) {
  NoteActivity();
  if (Error != 0) {
    // Refused before the log-in; the request ends first so that the close
    // does not replace its text.
    RecordLocalFailure(SocketFailureText(FControlSocket, Error));
    NoteFailure(ftpFailureTls);
    TriggerRequestDone(Error);
    if (FControlSocket != nullptr) FControlSocket->Close();
    StateChange(ftpReady);
    return;
  }
  FSessionTls.Protocol = FControlSocket->TlsProtocol();
  FSessionTls.Cipher = FControlSocket->TlsCipher();
  TriggerDisplay("! " + FControlSocket->TlsSummary());
  // Explicit: the open request ends here and the log-in follows. Implicit:
  // the greeting comes now, under TLS.
  if (FClientState == ftpWaitingResponse) TriggerRequestDone(0);
}

void TCustomFtpCli::AfterLoginReply() {
  const bool loggedIn = FRequestResult == 0 && FStatusCode == 230;
  if (!loggedIn) {
    TriggerRequestDone(ErrorWord(FRequestResult));
    return;
  }
  ContinueRequest("PBSZ 0", {200}, &TCustomFtpCli::AfterPbszReply);
}

void TCustomFtpCli::AfterPbszReply() {
  if (FRequestResult != 0) {
    TlsCommandRefused("PBSZ 0");
    return;
  }
  ContinueRequest("PROT P", {200}, &TCustomFtpCli::AfterProtReply);
}

void TCustomFtpCli::AfterProtReply() {
  if (FRequestResult != 0) {
    TlsCommandRefused("PROT P");
    return;
  }
  TriggerRequestDone(0);
}

void TCustomFtpCli::StartDataTlsWhenReady() {
  if (FDataReplied) StartDataTls();
}

bool TCustomFtpCli::DataBeforeTls() {
  if (!SessionTls() || FDataTlsStarted) return false;
  // A TLS server speaks only after the client's hello, so whatever this
  // connection brought (bytes or its end) is not the server's data under
  // TLS: taken as the transfer's, it would let anyone on the path prepend to
  // a download or end it empty. The handshake starts now instead and reads
  // it, and fails in OpenSSL's words.
  StartDataTls();
  return true;
}

void TCustomFtpCli::StartDataTls() {
  if (!SessionTls() || FDataTlsStarted) return;
  if (FDataSocket == nullptr || FDataSocket->State() != wsConnected) return;
  FDataTlsStarted = true;
  FDataSocket->OnTlsDone = [this](TObject* S, uint16_t E) { DataSocketTlsDone(S, E); };
  // The data connection is checked against the control connection's host,
  // never the address of a 227 reply.
  FDataSocket->StartTls(FTlsContext, TlsPeerName(), FTlsStore);
}

void TCustomFtpCli::DataSocketTlsDone(TObject*, uint16_t Error) {
  NoteActivity();
  if (Error == 0) {
    FSessionTls.DataResumed.push_back(FDataSocket->TlsResumed());
    TriggerDisplay("! " + FDataSocket->TlsSummary());
    return;
  }
  FLastResponse = "500 " + SocketFailureText(FDataSocket, Error);
  FStatusCode = 500;
  SetErrorMessage();
  FNext = nullptr;
  // Its close ends nothing more: the transfer fails here.
  FDataSocket->OnSessionClosed = nullptr;
  FDataSocket->Close();
  DestroyLocalStream();
  FResumeAt = 0;
  FRequestResult = Error;
  NoteFailure(ftpFailureTls);
  TriggerRequestDone(Error);
}

int32_t TCustomFtpCli::RefusedTransferResult(bool DataClosed) {
  // A data connection that ended in a TLS failure before the server's
  // refusal came: the failure is the cause, the refusal its consequence.
  if (DataClosed && IsTlsFailure(FDataCloseError)) {
    FErrorMessage = "500 Data connection closed. " + SocketFailureText(FDataSocket, FDataCloseError);
    return FDataCloseError;
  }
  SetErrorMessage();
  return FStatusCode;
}

std::string TCustomFtpCli::SocketFailureText(const TWSocket* Socket, int Error) {
  if (Socket != nullptr && Socket->TlsActive()) {
    std::string text = Socket->TlsErrorText();
    if (!text.empty()) return text;
  }
  return WinsockFailureText(Error);
}

}  // namespace zavli
