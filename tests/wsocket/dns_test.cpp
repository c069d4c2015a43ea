#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wsocket/dns_resolver.h"
#include "platform/wsocket/wsocket.h"
#include "tests/wsocket/socket_test_support.h"

namespace zavli {
namespace {

// No lookup of these tests may leave the machine: they read /etc/hosts only.
class DnsTest : public ::testing::Test {
 protected:
  void SetUp() override { DnsResolver::SetConfiguration("f", ""); }
  void TearDown() override { DnsResolver::SetConfiguration("", ""); }
};

TEST_F(DnsTest, LooksUpThroughHostsFileFromTheLoop) {
  struct Case {
    const char* name;
    bool completesInside;
    int error;
    const char* result;
  };
  const Case cases[] = {
      {"127.0.0.1", true, 0, "127.0.0.1"},
      {"localhost", false, 0, "127.0.0.1"},
      {"no-such-host.invalid", false, WSAHOST_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWSocket socket(nullptr);
    std::vector<int> errors;
    bool inCall = false;
    bool sawInside = false;
    socket.OnDnsLookupDone = [&](TObject*, uint16_t error) {
      errors.push_back(error);
      sawInside = inCall;
    };
    inCall = true;
    socket.DnsLookup(c.name);
    inCall = false;
    EXPECT_EQ(errors.size(), c.completesInside ? 1u : 0u);
    ASSERT_TRUE(testing::RunUntil([&] { return !errors.empty(); }));
    testing::RunFor(20);
    ASSERT_EQ(errors, std::vector<int>{c.error});
    EXPECT_EQ(sawInside, c.completesInside);
    if (c.error == 0) {
      EXPECT_EQ(socket.DnsResult(), c.result);
    }
  }
  EXPECT_EQ(WSocketErrorDesc(WSAHOST_NOT_FOUND), "Host not found");
}

TEST_F(DnsTest, EmptyNameRaises) {
  TWSocket socket(nullptr);
  int events = 0;
  socket.OnDnsLookupDone = [&](TObject*, uint16_t) { ++events; };
  EXPECT_THROW(socket.DnsLookup(""), ESocketException);
  EXPECT_EQ(events, 0);
}

TEST_F(DnsTest, CancelReportsInterruptedInsideAndNothingLater) {
  TWSocket socket(nullptr);
  std::vector<int> errors;
  socket.OnDnsLookupDone = [&](TObject*, uint16_t error) { errors.push_back(error); };
  // The hosts file answers at once, so the answer is already queued when
  // the lookup is cancelled: it must not come after the cancel.
  socket.DnsLookup("localhost");
  socket.CancelDnsLookup();
  EXPECT_EQ(errors, std::vector<int>{WSAEINTR});
  testing::RunFor(50);
  EXPECT_EQ(errors, std::vector<int>{WSAEINTR});
  EXPECT_EQ(WSocketErrorDesc(WSAEINTR), "Interrupted system call");
}

TEST_F(DnsTest, NameServerThatRefusesGivesATemporaryFailure) {
  // A name server on a loopback port where nothing answers.
  DnsResolver::SetConfiguration("b", "127.0.0.1:" + std::to_string(testing::UnusedPort()));
  TWSocket socket(nullptr);
  std::vector<int> errors;
  socket.OnDnsLookupDone = [&](TObject*, uint16_t error) { errors.push_back(error); };
  socket.DnsLookup("ftp.example.org");
  ASSERT_TRUE(testing::RunUntil([&] { return !errors.empty(); }, 30000));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0] == WSATRY_AGAIN || errors[0] == WSANO_RECOVERY) << errors[0];
}

}  // namespace
}  // namespace zavli
