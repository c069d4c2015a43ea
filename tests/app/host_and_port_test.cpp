#include "app/host_and_port.h"

#include <gtest/gtest.h>

namespace zavli {
namespace {

struct Case {
  const char* text;
  bool split;
  const char* host;
  const char* port;
};

TEST(SplitHostAndPort, TakesAHostOrABracketedIPv6AddressWithADecimalPortInRange) {
  const Case cases[] = {
      {"127.0.0.1:2121", true, "127.0.0.1", "2121"},
      {"ftp.example.org:1", true, "ftp.example.org", "1"},
      {"h:65535", true, "h", "65535"},
      {"h:021", true, "h", "21"},
      {"h:0", false, "", ""},
      {"h:65536", false, "", ""},
      {"h:99999999999", false, "", ""},
      {"h:", false, "", ""},
      {":21", false, "", ""},
      {"h:+21", false, "", ""},
      {"h: 21", false, "", ""},
      {"h:21 ", false, "", ""},
      {"h:ftp", false, "", ""},
      {"plain.host", false, "", ""},
      // More than one colon: an IPv6 address, on port 21, as it stands.
      {"::1", false, "", ""},
      {"2001:db8::1", false, "", ""},
      {"fe80::1:21", false, "", ""},
      {"a:b:c", false, "", ""},
      // In brackets, with or without a port.
      {"[::1]", true, "::1", "21"},
      {"[::1]:2121", true, "::1", "2121"},
      {"[2001:db8::1]:65535", true, "2001:db8::1", "65535"},
      {"[fe80::1%lo]:21", true, "fe80::1%lo", "21"},
      {"[::ffff:127.0.0.1]:21", true, "::ffff:127.0.0.1", "21"},
      {"[::1]:0", false, "", ""},
      {"[::1]:65536", false, "", ""},
      {"[::1]:", false, "", ""},
      {"[::1]2121", false, "", ""},
      {"[::1]:21:21", false, "", ""},
      {"[::1", false, "", ""},
      {"[]", false, "", ""},
      {"[]:21", false, "", ""},
      {"[fe80::1%]", false, "", ""},
      {"[127.0.0.1]:21", false, "", ""},
      {"[host.example]:21", false, "", ""},
      {"[::1]]:21", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string host;
    std::string port;
    EXPECT_EQ(SplitHostAndPort(c.text, host, port), c.split);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

}  // namespace
}  // namespace zavli
