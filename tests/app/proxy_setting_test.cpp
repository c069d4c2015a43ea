// ZAVLI_FTP_PROXY read into a proxy: every form taken, and every bad form
// refused with a reason that never holds the user or the password.
#include "app/proxy_setting.h"

#include <gtest/gtest.h>

#include <string>

namespace zavli {
namespace {

TEST(ProxySetting, ReadsEveryForm) {
  const struct {
    const char* text;
    TFtpConnectionType type;
    const char* host;
    const char* port;
    const char* user;
    const char* password;
  } cases[] = {
      {"socks5://proxy.example", ftpSocks5, "proxy.example", "1080", "", ""},
      {"socks5h://proxy.example:1081", ftpSocks5, "proxy.example", "1081", "", ""},
      {"SOCKS5://192.0.2.7:9050/", ftpSocks5, "192.0.2.7", "9050", "", ""},
      {"socks5://alice@[::1]", ftpSocks5, "::1", "1080", "alice", ""},
      {"socks5://alice:s3cret@[2001:db8::1]:1085", ftpSocks5, "2001:db8::1", "1085", "alice", "s3cret"},
      {"socks5://[fe80::1%eth0]:1080", ftpSocks5, "fe80::1%eth0", "1080", "", ""},
      // Percent-escapes decoded; the last "@" ends the user part, and the
      // first ":" in it ends the user name.
      {"socks5://a%40corp:p%3Aw%25d@proxy:01080", ftpSocks5, "proxy", "1080", "a@corp", "p:w%d"},
      {"socks5://bob:pa@ss:w@proxy", ftpSocks5, "proxy", "1080", "bob", "pa@ss:w"},
      {"socks5://bob:@proxy", ftpSocks5, "proxy", "1080", "bob", ""},
      {"socks4a://ops@gateway", ftpSocks4A, "gateway", "1080", "ops", ""},
      {"socks4://10.0.0.1:1080", ftpSocks4, "10.0.0.1", "1080", "", ""},
      {"ftp://ftp-proxy.example", ftpProxy, "ftp-proxy.example", "21", "", ""},
      {"Ftp://[::1]:2121", ftpProxy, "::1", "2121", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TProxySetting proxy;
    std::string why;
    ASSERT_TRUE(ParseProxySetting(c.text, proxy, why)) << why;
    EXPECT_EQ(proxy.Type, c.type);
    EXPECT_EQ(proxy.Host, c.host);
    EXPECT_EQ(proxy.Port, c.port);
    EXPECT_EQ(proxy.User, c.user);
    EXPECT_EQ(proxy.Password, c.password);
  }
}

TEST(ProxySetting, RefusesEveryBadFormWithoutTellingTheSecret) {
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"", "must be a URL: socks5, socks5h, socks4a, socks4 or ftp, then ://[user[:password]@]host[:port]"},
      {"proxy.example:1080", "must be a URL: socks5, socks5h, socks4a, socks4 or ftp, then "
                             "://[user[:password]@]host[:port]"},
      {"http://proxy:3128", "has an unknown scheme \"http\" (socks5, socks5h, socks4a, socks4 or ftp expected)"},
      {"https://u:Zq9SecretPW@proxy", "has an unknown scheme \"https\" (socks5, socks5h, socks4a, socks4 or ftp "
                                      "expected)"},
      {"Zq9 SecretPW://proxy", "has an unknown scheme (socks5, socks5h, socks4a, socks4 or ftp expected)"},
      {"socks5://", "names no host"},
      {"socks5://u:Zq9SecretPW@", "names no host"},
      {"socks5://:1080", "names no host"},
      {"socks5://proxy:0", "has a port that is not a decimal from 1 to 65535"},
      {"socks5://proxy:65536", "has a port that is not a decimal from 1 to 65535"},
      {"socks5://proxy:", "has a port that is not a decimal from 1 to 65535"},
      {"socks5://proxy:socks", "has a port that is not a decimal from 1 to 65535"},
      // A user and password written without the host: the "port" is the
      // password, which the reason must not quote.
      {"socks5://alice:Zq9SecretPW", "has a port that is not a decimal from 1 to 65535"},
      {"socks5://[::1]:99999", "has a port that is not a decimal from 1 to 65535"},
      {"socks5://::1", "has an IPv6 address without brackets (write [address]:port)"},
      {"socks5://[proxy]:1080", "has brackets around something that is no IPv6 address"},
      {"socks5://[::1", "has brackets around something that is no IPv6 address"},
      {"socks5://[::1]1080", "has something after the brackets that is no \":port\""},
      {"socks5://pro xy", "has a host with characters that no host name has"},
      {"socks5://proxy%41", "has a host with characters that no host name has"},
      {"socks5://proxy/path", "has a path after the host (nothing may follow host[:port] but one \"/\")"},
      {"socks5://proxy//", "has a path after the host (nothing may follow host[:port] but one \"/\")"},
      {"socks5://al%4:Zq9SecretPW@proxy", "has a bad %-escape in its user or password (%XX, two hexadecimal "
                                          "digits, not %00)"},
      {"socks5://alice:Zq9SecretPW%zz@proxy", "has a bad %-escape in its user or password (%XX, two hexadecimal "
                                              "digits, not %00)"},
      {"socks5://alice:Zq9Secret%00PW@proxy", "has a bad %-escape in its user or password (%XX, two hexadecimal "
                                              "digits, not %00)"},
      {"socks5://:Zq9SecretPW@proxy", "has an empty user name before \"@\""},
      {"socks5://alice:" + std::string(256, 'p') + "@proxy", "has a user name or password longer than 255 bytes"},
      {"socks4://alice:Zq9SecretPW@proxy", "takes no password with socks4:// or socks4a:// (SOCKS 4 sends a user "
                                           "name alone)"},
      {"socks4a://alice:Zq9SecretPW@proxy", "takes no password with socks4:// or socks4a:// (SOCKS 4 sends a user "
                                            "name alone)"},
      {"ftp://alice:Zq9SecretPW@proxy", "takes no user or password with ftp:// (the log-in names the server: USER "
                                        "user@host)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TProxySetting proxy;
    std::string why;
    EXPECT_FALSE(ParseProxySetting(c.text, proxy, why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(why.find("Zq9"), std::string::npos);
    EXPECT_EQ(why.find("Secret"), std::string::npos);
  }
}

// The run's report shows the setting without its password, found where the
// parser finds it.
TEST(ProxySetting, ShowsTheSettingWithoutItsPassword) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"socks5://alice:s3cret@[2001:db8::1]:1085", "socks5://alice:********@[2001:db8::1]:1085"},
      {"socks5://a%40corp:p%3Aw%25d@proxy:1080", "socks5://a%40corp:********@proxy:1080"},
      {"socks5://bob:pa@ss:w@proxy", "socks5://bob:********@proxy"},
      {"socks5://bob:@proxy/", "socks5://bob:********@proxy/"},
      {"socks5://alice@[::1]:1080", "socks5://alice@[::1]:1080"},
      {"socks4a://ops@gateway", "socks4a://ops@gateway"},
      {"ftp://[::1]:2121", "ftp://[::1]:2121"},
      {"user:pw@proxy", "user:pw@proxy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProxySettingWithoutPassword(c.text), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace zavli
