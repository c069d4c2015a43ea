// Connection types, the passive flag, the representation type, share and
// display modes, and the choice between a local file and a caller's stream.
#include "ftp/ftp_cli.h"

namespace zavli {

namespace {

constexpr uint16_t kShareWords[] = {0x0000, 0x0010, 0x0020, 0x0030, 0x0040};

}  // namespace

bool TCustomFtpCli::GetBinary() const { return FTypeLetter == 'I'; }

void TCustomFtpCli::SetBinary(bool value) { FTypeLetter = value ? 'I' : 'A'; }

TFtpShareMode TCustomFtpCli::GetShareMode() const {
  for (uint8_t mode = 0; mode < 5; ++mode) {
    if (kShareWords[mode] == FShareMode) return static_cast<TFtpShareMode>(mode);
  }
  return ftpShareExclusive;
}

void TCustomFtpCli::SetShareMode(TFtpShareMode value) {
  const auto ordinal = static_cast<unsigned>(value);
  FShareMode = ordinal < 5 ? kShareWords[ordinal] : 0x0010;
}

TFtpConnectionType TCustomFtpCli::GetConnectionType() const {
  return FConnectionType >= ftpProxy && FConnectionType <= ftpSocks5 ? FConnectionType : ftpDirect;
}

void TCustomFtpCli::SetConnectionType(TFtpConnectionType value) {
  if (FConnected) {
    HandleError("FTP component connected");
    return;
  }
  const char* socksLevel = nullptr;
  switch (value) {
    case ftpProxy:
      FConnectionType = ftpProxy;
      FPassive = true;
      break;
    case ftpSocks4:
      socksLevel = "4";
      break;
    case ftpSocks4A:
      socksLevel = "4A";
      break;
    case ftpSocks5:
      socksLevel = "5";
      break;
    default:
      FConnectionType = ftpDirect;
      break;
  }
  if (socksLevel != nullptr) {
    FConnectionType = value;
    FPassive = true;
  }
  // The control socket first: a refusal by the data socket leaves it changed.
  for (TWSocket* socket : {FControlSocket, FDataSocket}) {
    if (socket == nullptr) continue;
    if (socksLevel != nullptr) {
      socket->SetSocksLevel(socksLevel);
      socket->SetSocksAuthentication(socksAuthenticateUsercode);
    } else {
      socket->SetSocksAuthentication(socksNoAuthentication);
    }
  }
}

const std::string& TCustomFtpCli::GetSocksServer() const { return FControlSocket->GetSocksServer(); }

void TCustomFtpCli::SetSocksServer(const std::string& value) {
  FControlSocket->SetSocksServer(value);
  FDataSocket->SetSocksServer(value);
}

const std::string& TCustomFtpCli::GetSocksPort() const { return FControlSocket->GetSocksPort(); }

void TCustomFtpCli::SetSocksPort(const std::string& value) {
  FControlSocket->SetSocksPort(value);
  FDataSocket->SetSocksPort(value);
}

const std::string& TCustomFtpCli::GetSocksUserCode() const { return FControlSocket->GetSocksUsercode(); }

void TCustomFtpCli::SetSocksUserCode(const std::string& value) {
  FControlSocket->SetSocksUsercode(value);
  FDataSocket->SetSocksUsercode(value);
}

const std::string& TCustomFtpCli::GetSocksPassword() const { return FControlSocket->GetSocksPassword(); }

void TCustomFtpCli::SetSocksPassword(const std::string& value) {
  FControlSocket->SetSocksPassword(value);
  FDataSocket->SetSocksPassword(value);
}

void TCustomFtpCli::SetPassive(bool value) {
  // Through a proxy or a SOCKS server only the client can open the data
  // connection, so passive mode is forced there.
  FPassive = FConnectionType == ftpDirect ? value : true;
}

TFtpDisplayFileMode TCustomFtpCli::GetDisplayFileMode() const {
  return FDisplayFileMode == ftpBinary ? ftpBinary : ftpLineByLine;
}

void TCustomFtpCli::SetDisplayFileMode(TFtpDisplayFileMode value) {
  FDisplayFileMode = value == ftpBinary ? ftpBinary : ftpLineByLine;
}

void TCustomFtpCli::SetLocalFileName(const std::string& value) {
  FLocalFileName = value;
  if (!value.empty() && FExternalStream) {
    // The caller's stream is forgotten, not freed: it stays the caller's.
    FLocalStream = nullptr;
    FExternalStream = false;
  }
}

void TCustomFtpCli::SetLocalStream(TStream* value) {
  FLocalStream = value;
  FExternalStream = value != nullptr;
  if (value != nullptr) FLocalFileName.clear();
}

}  // namespace zavli
