// Connecting over both families: IPv6 on its own, and the race over the
// several addresses of one name (RFC 8305): the address that answers wins
// whatever its place, a silent one costs 250 ms, every loser is closed, and
// the outcome is reported once, from the loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/loop/clock.h"
#include "platform/wsocket/connect_race.h"
#include "platform/wsocket/wsocket.h"
#include "tests/wsocket/socket_test_support.h"

namespace zavli {
namespace {

using testing::OpenDescriptors;
using testing::RunFor;
using testing::RunUntil;

// One port number on both loopback addresses, each end either listening,
// refusing (bound, not listening) or silent (a full backlog: a connect to it
// waits for seconds).
class TwoFamilies {
 public:
  enum Mode { kListening, kRefusing, kSilent };

  TwoFamilies(Mode v4, Mode v6) {
    // The port comes from IPv4; IPv6 rarely has it taken, and a few tries
    // make that harmless.
    for (int attempt = 0; attempt < 10 && port_ == 0; ++attempt) {
      v4_ = Bind(AF_INET, 0);
      const int port = PortOf(v4_);
      v6_ = Bind(AF_INET6, port);
      if (v6_ >= 0) {
        port_ = port;
      } else {
        ::close(v4_);
      }
    }
    Prepare(v4_, v4, AF_INET);
    Prepare(v6_, v6, AF_INET6);
  }
  ~TwoFamilies() {
    for (int fd : {v4_, v6_, filler_[0], filler_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int Port() const { return port_; }
  // The connection a listening end received, -1 when none.
  int Accepted(int family) {
    const int fd = ::accept4(family == AF_INET ? v4_ : v6_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return fd;
  }

 private:
  static int Bind(int family, int port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      v4->sin_port = htons(static_cast<uint16_t>(port));
      length = sizeof *v4;
    } else {
      const int yes = 1;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      v6->sin6_port = htons(static_cast<uint16_t>(port));
      length = sizeof *v6;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  static int PortOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  void Prepare(int fd, Mode mode, int family) {
    if (mode == kRefusing) return;
    ::listen(fd, mode == kSilent ? 0 : 8);
    if (mode != kSilent) return;
    // A backlog of 0 holds one connection; this one fills it, and the SYN of
    // any further connect is dropped.
    int& filler = filler_[family == AF_INET ? 0 : 1];
    filler = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
  }

  int v4_ = -1;
  int v6_ = -1;
  int filler_[2] = {-1, -1};
  int port_ = 0;
};

class ConnectRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::IPv6LoopbackWorks()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    // The thread's loop and its descriptors come first, so that the counts
    // of open descriptors below see the sockets alone.
    EventLoop::Current();
  }
};

TEST_F(ConnectRaceTest, IPv6ListensConnectsAndNamesBothEnds) {
  testing::SocketPair pair;
  pair.listener.SetAddr("::1");
  pair.listener.SetPort("0");
  pair.listener.Listen();
  EXPECT_EQ(pair.listener.GetSockAddr(), "::1");
  pair.listener.OnSessionAvailable = [&](TObject*, uint16_t) {
    pair.server.Dup(pair.listener.Accept());
    pair.listener.Close();
  };
  pair.client.OnSessionConnected = [&](TObject*, uint16_t error) { pair.connected = error; };
  pair.client.SetAddr("::1");
  pair.client.SetPort(std::to_string(pair.listener.GetSockPort()));
  pair.client.Connect();
  ASSERT_TRUE(RunUntil([&] { return pair.connected >= 0 && pair.server.State() == wsConnected; }));
  EXPECT_EQ(pair.connected, 0);
  EXPECT_EQ(pair.client.GetPeerAddr(), "::1");
  EXPECT_EQ(pair.client.GetSockAddr(), "::1");
  EXPECT_EQ(pair.server.GetPeerAddr(), "::1");
  EXPECT_EQ(pair.server.GetSockPort(), std::stoi(pair.client.GetPort()));
  std::string got;
  pair.server.OnDataAvailable = [&](TObject*, uint16_t) {
    char buffer[64];
    const int n = pair.server.Receive(buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
  };
  pair.client.SendStr("over IPv6");
  ASSERT_TRUE(RunUntil([&] { return got == "over IPv6"; }));
}

struct RaceCase {
  const char* name;
  TwoFamilies::Mode v4, v6;
  std::vector<std::string> order;
  const char* winner;  // nullptr: every attempt fails
  bool closeInHandler;
};

TEST_F(ConnectRaceTest, TheAddressThatAnswersWinsWhateverItsPlace) {
  using M = TwoFamilies;
  const RaceCase cases[] = {
      {"IPv6 refuses, IPv4 answers", M::kListening, M::kRefusing, {"::1", "127.0.0.1"}, "127.0.0.1", false},
      {"IPv4 refuses, IPv6 answers", M::kRefusing, M::kListening, {"127.0.0.1", "::1"}, "::1", false},
      {"both answer, the first wins", M::kListening, M::kListening, {"::1", "127.0.0.1"}, "::1", false},
      {"both refuse", M::kRefusing, M::kRefusing, {"::1", "127.0.0.1"}, nullptr, false},
      {"both refuse, the handler closes", M::kRefusing, M::kRefusing, {"127.0.0.1", "::1"}, nullptr, true},
  };
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TwoFamilies servers(c.v4, c.v6);
    ASSERT_NE(servers.Port(), 0);
    const int openBefore = OpenDescriptors();
    {
      TWSocket client(nullptr);
      std::vector<int> connected;
      int closed = 0;
      client.OnSessionConnected = [&](TObject*, uint16_t error) {
        connected.push_back(error);
        if (c.closeInHandler) client.Close();
      };
      client.OnSessionClosed = [&](TObject*, uint16_t) { ++closed; };
      client.SetAddrList(c.order);
      EXPECT_EQ(client.GetAddr(), c.order.front());
      client.SetPort(std::to_string(servers.Port()));
      client.Connect();
      EXPECT_TRUE(connected.empty()) << "nothing is reported inside Connect";
      EXPECT_EQ(client.State(), wsConnecting);
      ASSERT_TRUE(RunUntil([&] { return !connected.empty(); }));
      RunFor(50);
      ASSERT_EQ(connected.size(), 1u);
      if (c.winner != nullptr) {
        EXPECT_EQ(connected[0], 0);
        EXPECT_EQ(client.State(), wsConnected);
        EXPECT_EQ(client.GetPeerAddr(), c.winner);
        const int accepted = servers.Accepted(std::string(c.winner) == "::1" ? AF_INET6 : AF_INET);
        EXPECT_GE(accepted, 0);
        if (accepted >= 0) ::close(accepted);
        EXPECT_EQ(OpenDescriptors(), openBefore + 1) << "the losing attempt is closed";
      } else {
        EXPECT_EQ(connected[0], WSAECONNREFUSED);
        EXPECT_EQ(client.State(), wsClosed);
        EXPECT_EQ(closed, c.closeInHandler ? 1 : 0);
        EXPECT_EQ(OpenDescriptors(), openBefore);
      }
    }
    EXPECT_EQ(OpenDescriptors(), openBefore);
  }
}

// The first address does not answer at all: the second is tried 250 ms
// later while the first still waits, wins, and the first is given up.
TEST_F(ConnectRaceTest, ASilentAddressCostsTheAttemptDelayThenTheNextWins) {
  TwoFamilies servers(TwoFamilies::kListening, TwoFamilies::kSilent);
  ASSERT_NE(servers.Port(), 0);
  const int openBefore = OpenDescriptors();
  TWSocket client(nullptr);
  int connected = -1;
  client.OnSessionConnected = [&](TObject*, uint16_t error) { connected = error; };
  client.SetAddrList({"::1", "127.0.0.1"});
  client.SetPort(std::to_string(servers.Port()));
  const uint64_t start = GetTickCount64();
  client.Connect();
  ASSERT_TRUE(RunUntil([&] { return connected >= 0; }));
  const uint64_t took = GetTickCount64() - start;
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(client.GetPeerAddr(), "127.0.0.1");
  EXPECT_GE(took, ConnectRace::kAttemptDelayMs) << "the second attempt waits for the first";
  EXPECT_EQ(OpenDescriptors(), openBefore + 1) << "the silent attempt is closed";
}

// Closed while its attempts still wait, the socket reports the end of the
// session as a single connect does, and nothing comes later.
TEST_F(ConnectRaceTest, CloseWhileEveryAttemptWaitsEndsTheRace) {
  TwoFamilies servers(TwoFamilies::kSilent, TwoFamilies::kSilent);
  ASSERT_NE(servers.Port(), 0);
  const int openBefore = OpenDescriptors();
  TWSocket client(nullptr);
  int connected = 0;
  int closed = 0;
  client.OnSessionConnected = [&](TObject*, uint16_t) { ++connected; };
  client.OnSessionClosed = [&](TObject*, uint16_t error) {
    ++closed;
    EXPECT_EQ(error, 0);
  };
  client.SetAddrList({"::1", "127.0.0.1"});
  client.SetPort(std::to_string(servers.Port()));
  client.Connect();
  RunFor(400);  // both attempts are under way
  EXPECT_EQ(OpenDescriptors(), openBefore + 2);
  client.Close();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(client.State(), wsClosed);
  EXPECT_EQ(OpenDescriptors(), openBefore);
  RunFor(400);
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(closed, 1);
}

// Addresses the kernel refuses at once are reported once, from the loop;
// with a local address set only its family is tried.
TEST_F(ConnectRaceTest, FailuresAtOnceAndTheLocalAddressFamily) {
  {
    TWSocket client(nullptr);
    std::vector<int> connected;
    client.OnSessionConnected = [&](TObject*, uint16_t error) { connected.push_back(error); };
    client.SetAddrList({"255.255.255.255", "255.255.255.255"});
    client.SetPort("21");
    client.Connect();
    EXPECT_TRUE(connected.empty());
    ASSERT_TRUE(RunUntil([&] { return !connected.empty(); }));
    RunFor(20);
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_NE(connected[0], 0);
    EXPECT_NE(WSocketErrorDesc(connected[0]), "Not a WinSock error");
    EXPECT_EQ(client.State(), wsClosed);
  }
  TwoFamilies servers(TwoFamilies::kListening, TwoFamilies::kListening);
  ASSERT_NE(servers.Port(), 0);
  {
    TWSocket client(nullptr);
    int connected = -1;
    client.OnSessionConnected = [&](TObject*, uint16_t error) { connected = error; };
    client.SetAddrList({"::1", "127.0.0.1"});
    client.SetPort(std::to_string(servers.Port()));
    client.SetLocalAddr("127.0.0.1");
    client.Connect();
    ASSERT_TRUE(RunUntil([&] { return connected >= 0; }));
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(client.GetPeerAddr(), "127.0.0.1");
  }
  {
    TWSocket client(nullptr);
    client.SetAddrList({"::1"});
    client.SetPort(std::to_string(servers.Port()));
    client.SetLocalAddr("127.0.0.1");
    EXPECT_THROW(client.Connect(), ESocketException);
    EXPECT_EQ(client.State(), wsClosed);
  }
}

// A socket destroyed while its attempts wait, or by the handler that hears
// of the race's outcome, leaves no descriptor, timer or event behind.
TEST_F(ConnectRaceTest, DestroyedMidRaceOrByItsHandlerLeavesNothingBehind) {
  struct Case {
    const char* name;
    TwoFamilies::Mode v4, v6;
    bool inHandler;
  };
  const Case cases[] = {
      {"destroyed while both attempts wait", TwoFamilies::kSilent, TwoFamilies::kSilent, false},
      {"destroyed by the winner's handler", TwoFamilies::kListening, TwoFamilies::kSilent, true},
      {"destroyed by the handler of the failure", TwoFamilies::kRefusing, TwoFamilies::kRefusing, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoFamilies servers(c.v4, c.v6);
    ASSERT_NE(servers.Port(), 0);
    const int openBefore = OpenDescriptors();
    auto* client = new TWSocket(nullptr);
    int connected = 0;
    client->OnSessionConnected = [&](TObject*, uint16_t) {
      ++connected;
      if (c.inHandler) {
        delete client;
        client = nullptr;
      }
    };
    client->SetAddrList({"::1", "127.0.0.1"});
    client->SetPort(std::to_string(servers.Port()));
    client->Connect();
    if (c.inHandler) {
      ASSERT_TRUE(RunUntil([&] { return client == nullptr; }));
    } else {
      RunFor(400);  // both attempts are under way
      EXPECT_EQ(OpenDescriptors(), openBefore + 2);
      delete client;
      client = nullptr;
    }
    EXPECT_EQ(OpenDescriptors(), openBefore);
    RunFor(400);
    EXPECT_EQ(connected, c.inHandler ? 1 : 0);
    EXPECT_EQ(OpenDescriptors(), openBefore);
  }
}

}  // namespace
}  // namespace zavli
