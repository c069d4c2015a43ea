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

TEST(SplitHostAndPort, TakesOnlyAHostWithADecimalPortInRange) {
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
      {"::1", false, "", ""},
      {"fe80::1:21", false, "", ""},
      {"plain.host", false, "", ""},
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
