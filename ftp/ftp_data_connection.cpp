// The data connection: the Port step (PASV, or a listening socket and PORT),
// the passive connect, and the handlers that take an accepted or connected
// data connection over for a download or an upload.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <utility>

#include "ftp/data_address.h"
#include "ftp/ftp_cli.h"
#include "platform/loop/clock.h"
#include "platform/wsocket/socket_address.h"

namespace zavli {

namespace {

// The failure code of a data connection that could not be set up: a download
// ends with 550, an upload with 426.
constexpr int kGetFailure = 550;
constexpr int kPutFailure = 426;

// PORT's four octets of a dotted address; zeros for any other text.
std::array<uint8_t, 4> Octets(const std::string& dotted) {
  std::array<uint8_t, 4> octets{};
  in_addr address{};
  if (inet_pton(AF_INET, dotted.c_str(), &address) == 1) std::memcpy(octets.data(), &address, 4);
  return octets;
}

}  // namespace

bool TCustomFtpCli::ExtendedDataCommands() const { return IsIPv6AddressText(FResolvedAddr); }

const std::string& TCustomFtpCli::DataHost() const { return FResolvedAddr.empty() ? HostName : FResolvedAddr; }

void TCustomFtpCli::AfterEpsvOfUnknownFamily() {
  // A server that does not know EPSV (RFC 2428) is asked the old way.
  if (FRequestResult != 0 && FStatusCode >= 500 && FStatusCode <= 502) {
    FExtendedPassive = false;
    ContinueRequest("PASV", {200, 227}, nullptr);
    return;
  }
  TriggerRequestDone(ErrorWord(FRequestResult));
}

void TCustomFtpCli::PortAsync() {
  FDataSocket->SetProto("tcp");
  FDataSocket->SetAddr("0.0.0.0");
  FDataSocket->SetPort("0");
  FDataSocket->OnSessionAvailable = nullptr;
  FDataSocket->OnSessionClosed = nullptr;
  FDataSocket->OnDataAvailable = nullptr;
  FDataSocket->OnTlsDone = nullptr;

  DropEarlyDataConnection();
  FRefusedDataPeer.clear();
  // An active data connection is awaited on the control connection's own
  // local address: the family and the way the server already uses, and no
  // other interface of this machine.
  const std::string localAddr = FControlSocket->GetSockAddr();
  uint16_t dataPort = 0;
  if (!FPassive) {
    // Until the transfer step installs its own handler, a connection that
    // comes early is accepted and kept (the socket refuses connections that
    // no handler takes).
    FDataSocket->OnSessionAvailable = [this](TObject* S, uint16_t E) { DataSocketEarlySessionAvailable(S, E); };
    FDataSocket->SetLingerOnOff(wsLingerOn);
    FDataSocket->SetLingerTimeout(10);
    try {
      if (!localAddr.empty()) FDataSocket->SetAddr(localAddr);
      FDataSocket->Listen();
      const int port = FDataSocket->GetSockPort();
      if (port < 0) throw ESocketException("the listening data socket has no port");
      dataPort = static_cast<uint16_t>(port);
    } catch (const Exception& E) {
      // Ends the step as the transfer it prepares would end on a failed data
      // connection, instead of leaving the exception inside a socket event.
      const bool upload = FPendingFcts.Contains(ftpFctPut) || FPendingFcts.Contains(ftpFctAppend);
      if (!FHighLevelFlag) FRequestType = ftpPortAsync;
      FRequestDoneFlag = false;
      FCurrentFct = ftpFctPort;
      EndDataStep(upload ? kPutFailure : kGetFailure, std::string(E.ClassName()) + ": " + E.Message, ftpFailureLocal);
      return;
    }
  }

  // An IPv6 server is asked with the commands of RFC 2428; an IPv4 one
  // exactly as it always was. A server whose address only the SOCKS server
  // knows (passive then) is asked with EPSV, made for either family, and
  // with PASV when it does not know EPSV.
  const bool unknownFamily = FResolvedAddr.empty() && FPassive;
  const bool extended = ExtendedDataCommands() || unknownFamily;
  FExtendedPassive = extended && FPassive;
  std::string command;
  if (extended) {
    command = FPassive ? "EPSV" : EprtCommandText(localAddr, dataPort);
  } else {
    command = FPassive ? "PASV" : PortCommandText(FResolvedAddr == "127.0.0.1", Octets(localAddr), dataPort);
  }
  FByteCount = 0;
  FCurrentFct = ftpFctPort;
  try {
    if (extended) {
      ExecAsync(ftpPortAsync, command, {200, 229}, unknownFamily ? &TCustomFtpCli::AfterEpsvOfUnknownFamily : nullptr);
    } else {
      ExecAsync(ftpPortAsync, command, {200, 227}, nullptr);
    }
  } catch (...) {
    // A refused request leaves no listening socket behind.
    FDataSocket->Close();
    throw;
  }
}

bool TCustomFtpCli::PassiveConnect(bool ForUpload, int FailureCode) {
  uint16_t port = 0;
  if (FExtendedPassive) {
    // EPSV names a port only: the address is the control connection's.
    const auto epsv = ParseEpsvReply(FPasvReply);
    if (!epsv) {
      EndDataStep(FailureCode, "Unreadable reply to EPSV: " + FPasvReply, ftpFailureProtocol);
      return false;
    }
    port = *epsv;
  } else {
    const auto pasv = ParsePasvReply(FPasvReply);
    if (!pasv) {
      EndDataStep(FailureCode, "Unreadable reply to PASV: " + FPasvReply, ftpFailureProtocol);
      return false;
    }
    // The data connection goes to the host the control connection reached,
    // so that a server cannot send the client to another host or port of its
    // network; only the port of the reply is used. (Through a SOCKS server
    // that looked the name up, there is no address to compare with.)
    if (!FResolvedAddr.empty() && pasv->Addr != FResolvedAddr) {
      TriggerDisplay("! Data address " + pasv->Addr + " ignored, connecting to " + FResolvedAddr);
    }
    port = pasv->Port;
  }
  try {
    FDataSocket->SetPort(std::to_string(port));
    FDataSocket->SetAddr(DataHost());
    FDataSocket->SetLocalAddr(LocalAddr);
    if (ForUpload) {
      FDataSocket->OnSessionConnected = [this](TObject* S, uint16_t E) { DataSocketPutSessionConnected(S, E); };
    } else {
      FDataSocket->OnSessionConnected = [this](TObject* S, uint16_t E) { DataSocketGetSessionConnected(S, E); };
    }
    FDataSocket->SetLingerOnOff(wsLingerOff);
    FDataSocket->SetLingerTimeout(0);
    FDataSocket->Connect();
  } catch (const Exception& E) {
    EndDataStep(FailureCode, std::string(E.ClassName()) + ": " + E.Message, ftpFailureLocal);
    return false;
  }
  return true;
}

void TCustomFtpCli::EndDataStep(int Code, const std::string& Text, TFtpFailure Kind) {
  FailDataStep(Code, std::to_string(Code) + " " + Text, Kind);
}

void TCustomFtpCli::FailDataStep(int Code, const std::string& Response, TFtpFailure Kind) {
  FLastResponse = Response;
  FStatusCode = Code;
  SetErrorMessage();
  FNext = nullptr;
  FDataSocket->Close();
  // The local file is closed now rather than at the next transfer, so that
  // its lock does not outlive the request.
  DestroyLocalStream();
  FRequestResult = FStatusCode;
  NoteFailure(Kind);
  TriggerRequestDone(ErrorWord(FRequestResult));
}

void TCustomFtpCli::InstallGetHandlers() {
  // The data connection is up (or has failed): the wait for data starts.
  NoteActivity();
  FDataSocket->OnSessionClosed = [this](TObject* S, uint16_t E) { DataSocketGetSessionClosed(S, E); };
  FDataSocket->OnDataAvailable = [this](TObject* S, uint16_t E) { DataSocketGetDataAvailable(S, E); };
  FDataSocket->OnDataSent = nullptr;
}

void TCustomFtpCli::InstallPutHandlers(bool Accepted) {
  NoteActivity();
  FDataSocket->OnSessionClosed = [this](TObject* S, uint16_t E) { DataSocketPutSessionClosed(S, E); };
  if (Accepted) {
    FDataSocket->OnDataAvailable = [this](TObject* S, uint16_t E) { DataSocketPutDataAvailable(S, E); };
    FDataSocket->OnDataSent = [this](TObject* S, uint16_t E) { DataSocketPutDataSent(S, E); };
  } else {
    // A passive upload sends from the first positive reply on (Next1PutAsync).
    FDataSocket->OnDataAvailable = nullptr;
    FDataSocket->OnDataSent = nullptr;
  }
}

bool TCustomFtpCli::AcceptedFromServer(TSocket Handle) {
  // Through SOCKS the control connection's peer is the SOCKS server, so
  // there is nothing to compare with.
  if (ActivePeer == ftpActivePeerAny || !FControlSocket->GetSocksServer().empty()) return true;
  const std::string peer = PeerAddressText(Handle);
  if (!peer.empty() && peer == FControlSocket->GetPeerAddr()) return true;
  // Closed before a byte is read or written: a stranger who reached the
  // port first neither receives the upload nor injects into the download.
  ::close(Handle);
  FRefusedDataPeer = peer.empty() ? std::string("an unknown address") : peer;
  TriggerDisplay("! Data connection from " + FRefusedDataPeer + " refused: not the server");
  return false;
}

void TCustomFtpCli::DataSocketEarlySessionAvailable(TObject*, uint16_t) {
  const TSocket handle = FDataSocket->Accept();
  if (handle == INVALID_SOCKET || !AcceptedFromServer(handle)) return;
  if (FEarlyDataHandle != INVALID_SOCKET) ::close(FEarlyDataHandle);
  FEarlyDataHandle = handle;
}

void TCustomFtpCli::DropEarlyDataConnection() {
  if (FEarlyDataHandle == INVALID_SOCKET) return;
  ::close(FEarlyDataHandle);
  FEarlyDataHandle = INVALID_SOCKET;
}

void TCustomFtpCli::AdoptEarlyDataConnection(bool ForUpload) {
  if (FPassive || FEarlyDataHandle == INVALID_SOCKET) return;
  if (ForUpload) {
    DataSocketPutSessionAvailable(FDataSocket, 0);
  } else {
    DataSocketGetSessionAvailable(FDataSocket, 0);
  }
}

bool TCustomFtpCli::TakeAcceptedConnection(bool ForUpload) {
  TSocket handle = INVALID_SOCKET;
  try {
    // A connection accepted early is taken instead of a new one.
    std::swap(handle, FEarlyDataHandle);
    if (handle == INVALID_SOCKET) {
      handle = FDataSocket->Accept();
      if (handle == INVALID_SOCKET) {
        throw ESocketException("accept failed: " + WinsockFailureText(FDataSocket->LastError()));
      }
      // The listener stays for the server's own connection.
      if (!AcceptedFromServer(handle)) return false;
    }
    // The listener closes with no close handler set (the Port step cleared
    // it), so its close is not taken for the end of the transfer.
    FDataSocket->Close();
    if (ForUpload) {
      InstallPutHandlers(true);
    } else {
      InstallGetHandlers();
    }
    FDataSocket->Dup(handle);
    StartDataTlsWhenReady();
  } catch (const Exception& E) {
    if (handle != INVALID_SOCKET && FDataSocket->HSocket() != handle) ::close(handle);
    EndDataStep(ForUpload ? kPutFailure : kGetFailure, std::string(E.ClassName()) + ": " + E.Message,
                ftpFailureConnection);
    return false;
  }
  return true;
}

void TCustomFtpCli::DataSocketGetSessionAvailable(TObject*, uint16_t) {
  if (TakeAcceptedConnection(false)) FStartTime = GetTickCount64();
}

void TCustomFtpCli::DataSocketPutSessionAvailable(TObject*, uint16_t) {
  if (!TakeAcceptedConnection(true)) return;
  int sendBuffer = 0;
  socklen_t size = sizeof sendBuffer;
  if (::getsockopt(FDataSocket->HSocket(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, &size) != 0) {
    HandleError("winsock.getsockopt(SO_SNDBUF) failed");
    return;
  }
  FDataSocket->SetLingerOnOff(wsLingerOff);
  FDataSocket->SetLingerTimeout(10);
  FDataSocket->SetLingerOption();
  FPutConnectedFlag = true;
  if (FPutReplyFlag && FStartTime == 0) PostMessage(FWindowHandle, WM_FTP_SENDDATA, 0, 0);
}

void TCustomFtpCli::DataSocketGetSessionConnected(TObject*, uint16_t Error) {
  InstallGetHandlers();
  FStartTime = GetTickCount64();
  if (Error != 0) {
    DataConnectFailed(Error);
    return;
  }
  // RETR, LIST or NLST was sent when the connect started; under TLS the
  // handshake starts here when its reply has come first.
  StartDataTlsWhenReady();
}

void TCustomFtpCli::DataSocketPutSessionConnected(TObject*, uint16_t Error) {
  InstallPutHandlers(false);
  FPutConnectedFlag = true;
  FStartTime = GetTickCount64();
  if (Error != 0) {
    DataConnectFailed(Error);
    return;
  }
  StateChange(ftpWaitingResponse);
  FNext = &TCustomFtpCli::Next1PutAsync;
  SendCommand((FAppendFlag ? "APPE " : "STOR ") + HostFileName);
}

void TCustomFtpCli::DataConnectFailed(uint16_t Error) {
  // Both directions end with 550 here, and the text carries no code.
  const std::string socks = SocksErrorDesc(Error);
  FailDataStep(kGetFailure, "Unable to establish data connection, error #" + std::to_string(Error) + " (" +
                                (socks.empty() ? WSocketErrorDesc(Error) : socks) + ")",
              ftpFailureConnection);
}

}  // namespace zavli
