#pragma once

#include <string>

#include "ftp/ftp_types.h"

namespace zavli {

// The proxy of ZAVLI_FTP_PROXY, a URL of one of these forms:
//   socks5://[user[:password]@]host[:port]    (socks5h:// alike)
//   socks4a://[user@]host[:port]
//   socks4://[user@]host[:port]               (port 1080 by default)
//   ftp://host[:port]                         (port 21 by default)
// The scheme in any case; the host a name, an IPv4 address or an IPv6
// address in brackets ("[::1]:1080", "[fe80::1%eth0]"); the user and the
// password percent-decoded ("%40" is "@"); one "/" may end it.
struct TProxySetting {
  // ftpSocks5, ftpSocks4A, ftpSocks4 or ftpProxy; ftpDirect for none.
  TFtpConnectionType Type = ftpDirect;
  std::string Host;  // without brackets
  std::string Port;  // plain decimal
  std::string User;
  std::string Password;
};

// False with Why set (the rest of a line after the variable's name) for a
// text of none of the forms. Why never holds the user or the password.
bool ParseProxySetting(const std::string& Text, TProxySetting& Proxy, std::string& Why);

// Text with the password of its user part, if any, replaced by "********"
// ("socks5://u:********@host"), as the parser above finds it.
std::string ProxySettingWithoutPassword(const std::string& Text);

}  // namespace zavli
