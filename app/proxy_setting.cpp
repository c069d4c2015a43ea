#include "app/proxy_setting.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "app/host_and_port.h"

namespace zavli {

namespace {

constexpr const char* kForms = "socks5, socks5h, socks4a, socks4 or ftp";

struct Scheme {
  const char* name;
  TFtpConnectionType type;
  const char* defaultPort;
};
constexpr Scheme kSchemes[] = {
    {"socks5", ftpSocks5, "1080"},   {"socks5h", ftpSocks5, "1080"}, {"socks4a", ftpSocks4A, "1080"},
    {"socks4", ftpSocks4, "1080"},   {"ftp", ftpProxy, "21"},
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// Only a scheme that looks like one is quoted back: the text before "://"
// is never a secret then.
bool Quotable(std::string_view scheme) {
  return !scheme.empty() && scheme.size() <= 12 && std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" as the byte it stands for; false for a "%" without two hex digits
// or one that stands for NUL, which no SOCKS message can carry.
bool PercentDecoded(std::string_view text, std::string& decoded) {
  decoded.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    const int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
    if (low < 0 || (high == 0 && low == 0)) return false;
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

// What a host name may hold: no blank, no control character, none of the
// characters that end or split a URL's parts.
bool IsHostName(std::string_view host) {
  return !host.empty() && std::none_of(host.begin(), host.end(), [](unsigned char c) {
    return c <= ' ' || c == 0x7F || std::string_view("/?#@[]%\\:").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool ParseHostAndPort(std::string_view text, TProxySetting& proxy, std::string& why) {
  std::string_view host = text;
  // After a ":", if any (an empty port is refused as well).
  bool withPort = false;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || !IsIPv6Address(std::string(text.substr(1, close - 1)))) {
      why = "has brackets around something that is no IPv6 address";
      return false;
    }
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      why = "has something after the brackets that is no \":port\"";
      return false;
    }
    withPort = !rest.empty();
    if (withPort) port = rest.substr(1);
  } else {
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
      why = "has an IPv6 address without brackets (write [address]:port)";
      return false;
    }
    withPort = colon != std::string_view::npos;
    if (withPort) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
    if (host.empty()) {
      why = "names no host";
      return false;
    }
    if (!IsHostName(host)) {
      why = "has a host with characters that no host name has";
      return false;
    }
  }
  proxy.Host = std::string(host);
  if (withPort && !ReadDecimalPort(std::string(port), proxy.Port)) {
    why = "has a port that is not a decimal from 1 to 65535";
    return false;
  }
  return true;
}

bool ParseUserInfo(std::string_view info, TProxySetting& proxy, std::string& why) {
  const std::size_t colon = info.find(':');
  const bool withPassword = colon != std::string_view::npos;
  if (!PercentDecoded(info.substr(0, colon), proxy.User) ||
      (withPassword && !PercentDecoded(info.substr(colon + 1), proxy.Password))) {
    why = "has a bad %-escape in its user or password (%XX, two hexadecimal digits, not %00)";
    return false;
  }
  if (proxy.User.empty()) {
    why = "has an empty user name before \"@\"";
    return false;
  }
  if (proxy.Type == ftpProxy) {
    why = "takes no user or password with ftp:// (the log-in names the server: USER user@host)";
    return false;
  }
  if (withPassword && proxy.Type != ftpSocks5) {
    why = "takes no password with socks4:// or socks4a:// (SOCKS 4 sends a user name alone)";
    return false;
  }
  if (proxy.User.size() > 255 || proxy.Password.size() > 255) {
    why = "has a user name or password longer than 255 bytes";
    return false;
  }
  return true;
}

}  // namespace

bool ParseProxySetting(const std::string& Text, TProxySetting& Proxy, std::string& Why) {
  Proxy = TProxySetting{};
  const std::size_t separator = Text.find("://");
  if (separator == std::string::npos) {
    Why = std::string("must be a URL: ") + kForms + ", then ://[user[:password]@]host[:port]";
    return false;
  }
  const std::string_view schemeText = std::string_view(Text).substr(0, separator);
  const std::string scheme = Lower(schemeText);
  const Scheme* found = std::find_if(std::begin(kSchemes), std::end(kSchemes),
                                     [&](const Scheme& known) { return scheme == known.name; });
  if (found == std::end(kSchemes)) {
    Why = std::string("has an unknown scheme") + (Quotable(schemeText) ? " \"" + std::string(schemeText) + "\"" : "") +
          " (" + kForms + " expected)";
    return false;
  }
  Proxy.Type = found->type;
  Proxy.Port = found->defaultPort;
  std::string_view rest = std::string_view(Text).substr(separator + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // The last "@" ends the user part: an "@" in a password that was not
  // escaped is still the password's.
  const std::size_t at = rest.rfind('@');
  const std::string_view hostPart = at == std::string_view::npos ? rest : rest.substr(at + 1);
  if (hostPart.find('/') != std::string_view::npos) {
    Why = "has a path after the host (nothing may follow host[:port] but one \"/\")";
    return false;
  }
  if (!ParseHostAndPort(hostPart, Proxy, Why)) return false;
  if (at != std::string_view::npos && !ParseUserInfo(rest.substr(0, at), Proxy, Why)) return false;
  return true;
}

std::string ProxySettingWithoutPassword(const std::string& Text) {
  const std::size_t separator = Text.find("://");
  if (separator == std::string::npos) return Text;
  const std::size_t start = separator + 3;
  // As above: the last "@" ends the user part, its first ":" the user.
  const std::size_t at = Text.rfind('@');
  if (at == std::string::npos || at < start) return Text;
  const std::size_t colon = Text.find(':', start);
  if (colon == std::string::npos || colon > at) return Text;
  return Text.substr(0, colon + 1) + "********" + Text.substr(at);
}

}  // namespace zavli
