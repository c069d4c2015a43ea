#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop/event_loop.h"
#include "platform/wsocket/dns_resolver.h"
#include "platform/wsocket/wsocket.h"
#include "tests/wsocket/socket_test_support.h"

namespace zavli {
namespace {

using testing::OpenDescriptors;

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
      // The system's hosts file may give localhost an IPv6 address as well
      // (Debian's does), which may then come first.
      const std::vector<std::string>& all = socket.DnsResultList();
      EXPECT_NE(std::find(all.begin(), all.end(), c.result), all.end());
      EXPECT_EQ(socket.DnsResult(), all.front());
    }
  }
  EXPECT_EQ(WSocketErrorDesc(WSAHOST_NOT_FOUND), "Host not found");
}

// Names of both families, from a hosts file of the test's own: every address
// comes back, in the order to try them; a numeric IPv6 address completes
// inside the call, as a dotted one does.
TEST_F(DnsTest, LooksUpBothFamiliesInTheOrderToTryThem) {
  if (!testing::IPv6LoopbackWorks()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  const std::string hosts = std::string(ZAVLI_BINARY_DIR) + "/dns-test-hosts-" + std::to_string(::getpid());
  {
    std::ofstream file(hosts);
    file << "127.0.0.1 dual.test\n::1 dual.test\n"
         << "127.0.0.3 v4.test\n"
         << "::1 v6.test\n"
         << "127.0.0.2 many.test\n127.0.0.3 many.test\n::1 many.test\n";
  }
  DnsResolver::SetConfiguration("f", "", hosts);
  struct Case {
    const char* name;
    bool completesInside;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      // RFC 6724 puts the IPv6 loopback before IPv4 (precedence 50 to 35);
      // after the first address the families take turns.
      {"dual.test", false, {"::1", "127.0.0.1"}},
      {"v4.test", false, {"127.0.0.3"}},
      {"v6.test", false, {"::1"}},
      {"many.test", false, {"::1", "127.0.0.2", "127.0.0.3"}},
      {"::1", true, {"::1"}},
      {"0:0::1", true, {"::1"}},
      {"::ffff:127.0.0.1", true, {"::ffff:127.0.0.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWSocket socket(nullptr);
    std::vector<int> errors;
    socket.OnDnsLookupDone = [&](TObject*, uint16_t error) { errors.push_back(error); };
    socket.DnsLookup(c.name);
    EXPECT_EQ(errors.size(), c.completesInside ? 1u : 0u);
    ASSERT_TRUE(testing::RunUntil([&] { return !errors.empty(); }));
    ASSERT_EQ(errors, std::vector<int>{0});
    EXPECT_EQ(socket.DnsResultList(), c.addresses);
    EXPECT_EQ(socket.DnsResult(), c.addresses.front());
  }
  TWSocket socket(nullptr);
  int error = -1;
  socket.OnDnsLookupDone = [&](TObject*, uint16_t e) { error = e; };
  socket.DnsLookup("missing.test");
  ASSERT_TRUE(testing::RunUntil([&] { return error >= 0; }));
  EXPECT_EQ(error, WSAHOST_NOT_FOUND);
  std::remove(hosts.c_str());
}

TEST(InterleaveFamilies, KeepsTheFirstThenLetsTheFamiliesTakeTurns) {
  using V = std::vector<std::string>;
  EXPECT_EQ(InterleaveFamilies({}), V{});
  EXPECT_EQ(InterleaveFamilies({"::1"}), V{"::1"});
  EXPECT_EQ(InterleaveFamilies({"a::1", "a::2", "1.1.1.1", "2.2.2.2"}), (V{"a::1", "1.1.1.1", "a::2", "2.2.2.2"}));
  EXPECT_EQ(InterleaveFamilies({"1.1.1.1", "2.2.2.2", "3.3.3.3", "a::1"}),
            (V{"1.1.1.1", "a::1", "2.2.2.2", "3.3.3.3"}));
  EXPECT_EQ(InterleaveFamilies({"a::1", "1.1.1.1", "2.2.2.2", "a::2", "a::3"}),
            (V{"a::1", "1.1.1.1", "a::2", "2.2.2.2", "a::3"}));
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

// A lookup still waiting for a name server (one that reads and never
// answers) can be cancelled or its socket destroyed: the channel, its
// descriptors and its timer go with it, and nothing is reported later.
TEST_F(DnsTest, LookupWaitingForTheServerEndsWithCancelOrDestroy) {
  const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  DnsResolver::SetConfiguration("b", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
    EventLoop::Current();  // the thread's loop and its epoll descriptor stay
    const int openBefore = OpenDescriptors();
    auto socket = std::make_unique<TWSocket>(nullptr);
    std::vector<int> errors;
    socket->OnDnsLookupDone = [&](TObject*, uint16_t error) { errors.push_back(error); };
    socket->DnsLookup("ftp.example.org");
    testing::RunFor(50);  // the query has gone out; c-ares waits on its descriptor and timer
    ASSERT_TRUE(errors.empty());
    if (destroy) {
      socket.reset();
    } else {
      socket->CancelDnsLookup();
      EXPECT_EQ(errors, std::vector<int>{WSAEINTR});
    }
    testing::RunFor(50);
    EXPECT_EQ(errors.size(), destroy ? 0u : 1u);
    socket.reset();
    EXPECT_EQ(OpenDescriptors(), openBefore);
  }
  ::close(silent);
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
