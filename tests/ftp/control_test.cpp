// The control connection against a scripted server: greetings, the reply
// reader with its splits and line ends, connect and lookup failures, closes.
#include <gtest/gtest.h>

#include "platform/wsocket/dns_resolver.h"
#include "tests/fixtures/loopback_listener.h"
#include "tests/fixtures/scripted_ftp_server.h"
#include "tests/ftp/ftp_test_support.h"

namespace zavli::test {
namespace {

struct GreetingCase {
  const char* name;
  // A function rather than a text, because the cases also need pauses, splits, floods, closes and
  // resets.
  std::function<void(ScriptedFtpServer&)> script;
  bool acceptLF;
  uint16_t error;
  int32_t status;
  std::string lastResponse;
  // Expected numbers of events: one session-connected event at most, and one response for each
  // reply line reported.
  std::size_t sessionConnected;
  std::size_t responses;
};

// Test names, not bytes, in the failure reports.
void PrintTo(const GreetingCase& c, std::ostream* os) { *os << c.name; }

class GreetingTest : public ::testing::TestWithParam<GreetingCase> {};

TEST_P(GreetingTest, OpenEndsAsTheGreetingSays) {
  const GreetingCase& c = GetParam();
  ScriptedFtpServer server;
  c.script(server);
  server.Start();
  TFtpClient client(nullptr);
  ClientRecorder seen(client);
  PointAt(client, server.PortText());
  // The option is on by default, so only the case that must do without it changes anything.
  if (!c.acceptLF) client.Options.Exclude(ftpAcceptLF);

  client.OpenAsync();
  ASSERT_TRUE(seen.WaitDone()) << server.Failure();
  PumpUntil([] { return false; }, 50);  // nothing else may follow

  ASSERT_EQ(seen.dones.size(), 1u);
  EXPECT_EQ(seen.LastDone().type, ftpOpenAsync);
  EXPECT_EQ(seen.LastDone().error, c.error);
  EXPECT_EQ(seen.LastDone().statusCode, c.status);
  EXPECT_EQ(seen.LastDone().lastResponse, c.lastResponse);
  EXPECT_EQ(seen.LastDone().state, ftpReady);
  // This event waits for an accepted greeting, not just for the TCP connection: a server that says
  // 120 or 421 was reached, yet the count stays 0.
  EXPECT_EQ(seen.sessionConnected.size(), c.sessionConnected);
  EXPECT_EQ(seen.responses.size(), c.responses);
  // After a failed greeting the client drops the connection itself, and the error text is the same
  // as the last response.
  if (c.error != 0) {
    EXPECT_EQ(seen.LastDone().errorMessage, c.lastResponse);
    EXPECT_FALSE(client.GetConnected());
  } else {
    EXPECT_TRUE(client.GetConnected());
  }
  EXPECT_EQ(server.Failure(), "");
}

// The split case cuts this text at fixed offsets: 12 falls between the CR and LF of the first
// line, while 13 and 25 fall exactly between two lines.
const std::string kMulti = "220-Welcome\r\n220-second\r\n220 ready\r\n";

// Without the LF option, "220 a\n221 b" is a single line with code 220, since only CR LF ends it.
// An endless long line is 4 + 2996 + 2 = 3002 bytes, so 1048576 / 3002 lets 349 whole lines
// through before the byte bound. A long run of digits is shown by its first nine and three dots.
// The delays of 2000 keep the server from closing first, so the failure reported is the one the
// client found in the code.
INSTANTIATE_TEST_SUITE_P(
    Control, GreetingTest,
    ::testing::Values(
        GreetingCase{"MultiLine", [](auto& s) { s.Send(kMulti); }, true, 0, 220, "220 ready", 1, 3},
        GreetingCase{"SplitEveryFewBytesAndBetweenCrLf",
                     [](auto& s) { s.SendSplit(kMulti, {1, 4, 12, 13, 20, 25, 26, 33, 34}, 15); }, true, 0, 220,
                     "220 ready", 1, 3},
        GreetingCase{"LfOnlyAccepted", [](auto& s) { s.Send("220-a\n220 b\n"); }, true, 0, 220, "220 b", 1, 2},
        GreetingCase{"LfOnlyStaysInsideWithoutOption",
                     [](auto& s) { s.Send("220 a\n221 b\n").Delay(50).Send("\r\n"); }, false, 0, 220,
                     "220 a\n221 b", 1, 1},
        GreetingCase{"CodeWithoutBlank", [](auto& s) { s.Send("220ready\r\n"); }, true, 0, 220, "220ready", 1, 1},
        GreetingCase{"BlankAndEmptyLinesContinue", [](auto& s) { s.Send("220-a\r\n b\r\n\r\n220 c\r\n"); }, true, 0,
                     220, "220 c", 1, 4},
        GreetingCase{"LongBannerLineIsCut",
                     [](auto& s) { s.Send("220-" + std::string(6000, 'x') + "\r\n220 ok\r\n"); }, true, 0, 220,
                     "220 ok", 1, 2},
        GreetingCase{"Greeting120", [](auto& s) { s.Send("120 later\r\n").Delay(2000); }, true, 120, 120,
                     "120 later", 0, 1},
        GreetingCase{"Greeting421", [](auto& s) { s.Send("421 busy\r\n").Delay(2000); }, true, 421, 421, "421 busy", 0,
                     1},
        // A final line whose code is no reply code fails, whatever list it
        // meets, and ends the session.
        GreetingCase{"FourDigitCode", [](auto& s) { s.Send("2200 odd\r\n").Delay(2000); }, true, 500, 500,
                     "500 Invalid reply code 2200", 0, 1},
        GreetingCase{"Code000", [](auto& s) { s.Send("000 ok\r\n").Delay(2000); }, true, 500, 500,
                     "500 Invalid reply code 000", 0, 1},
        GreetingCase{"Code099", [](auto& s) { s.Send("099 ok\r\n").Delay(2000); }, true, 500, 500,
                     "500 Invalid reply code 099", 0, 1},
        GreetingCase{"Code600", [](auto& s) { s.Send("220-hi\r\n600 ok\r\n").Delay(2000); }, true, 500, 500,
                     "500 Invalid reply code 600", 0, 2},
        GreetingCase{"Code65536", [](auto& s) { s.Send("65536 ok\r\n").Delay(2000); }, true, 500, 500,
                     "500 Invalid reply code 65536", 0, 1},
        GreetingCase{"LongDigitRun", [](auto& s) { s.Send("2200000000000 ok\r\n").Delay(2000); }, true, 500, 500,
                     "500 Invalid reply code 220000000...", 0, 1},
        // A greeting that never ends fails at its bound; the lines shown
        // up to there are the bound's.
        GreetingCase{"EndlessLines", [](auto& s) { s.Flood("220-and more\r\n"); }, true, 500, 500,
                     "500 Reply too long (more than 10000 lines)", 0, kMaxReplyLines},
        GreetingCase{"EndlessLongLines", [](auto& s) { s.Flood("220-" + std::string(2996, 'x') + "\r\n"); }, true,
                     500, 500, "500 Reply too long (more than 1048576 bytes)", 0, kMaxReplyBytes / 3002},
        GreetingCase{"EndlessLine", [](auto& s) { s.Send("220-").Flood(std::string(1000, 'x')); }, true, 500, 500,
                     "500 Reply too long (more than 1048576 bytes)", 0, 1},
        GreetingCase{"ClosedBeforeGreeting", [](auto& s) { s.Close(); }, true, 500, 500,
                     "500 Control connection closed.", 0, 0},
        GreetingCase{"ClosedInsideGreeting", [](auto& s) { s.Send("220-a\r\n").Close(); }, true, 500, 500,
                     "500 Control connection closed.", 0, 1},
        // The pause lets the client see its connect complete first: a reset
        // that overtakes it is a failed connect (10054), not a closed session.
        GreetingCase{"ResetBeforeGreeting", [](auto& s) { s.Delay(300).Reset(); }, true, 500, 500,
                     "500 Control connection closed. Connection reset by peer (Winsock error #10054)", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlTest, RefusedConnectEndsWithTheWinsockError) {
  TFtpClient client(nullptr);
  ClientRecorder seen(client);
  PointAt(client, std::to_string(LoopbackListener::RefusedPort()));
  client.OpenAsync();
  ASSERT_TRUE(seen.WaitDone());
  // The error carries the Winsock code, while the status code is the general 500; the two differ
  // when the failure is not a server's reply.
  EXPECT_EQ(seen.LastDone().error, 10061);
  EXPECT_EQ(seen.LastDone().statusCode, 500);
  EXPECT_EQ(seen.LastDone().errorMessage, "500 Connection refused (Winsock error #10061)");
  EXPECT_EQ(client.GetState(), ftpReady);
  // No session was ever established, so none is reported as closed.
  EXPECT_TRUE(seen.sessionClosed.empty());
}

// The resolver's configuration is static and would outlast the test, so TearDown sets it again for
// the tests that follow.
class HostsOnlyLookups : public ::testing::Test {
 protected:
  void SetUp() override { DnsResolver::SetConfiguration("f", ""); }
  void TearDown() override { DnsResolver::SetConfiguration("", ""); }
};

TEST_F(HostsOnlyLookups, UnknownHostEndsWith11001) {
  TFtpClient client(nullptr);
  ClientRecorder seen(client);
  PointAt(client, "21");
  // The .invalid domain is reserved and never resolves, so the result does not depend on the
  // network.
  client.HostName = "no-such-host.invalid";
  client.OpenAsync();
  ASSERT_TRUE(seen.WaitDone());
  EXPECT_EQ(seen.LastDone().error, 11001);
  EXPECT_EQ(seen.LastDone().lastResponse, "500 Host not found (Winsock error #11001)");
  // The failure text is set as the last response but is not displayed, as it did not come from a
  // server.
  EXPECT_TRUE(seen.displays.empty());
}

TEST_F(HostsOnlyLookups, AbortDuringLookupEndsWith10004) {
  TFtpClient client(nullptr);
  ClientRecorder seen(client);
  PointAt(client, "21");
  client.HostName = "localhost";
  client.OpenAsync();
  // Nothing is pumped between OpenAsync and AbortAsync, so the client is still in its lookup when
  // the abort comes, even for a name as quick to resolve as localhost.
  ASSERT_EQ(client.GetState(), ftpDnsLookup);
  client.AbortAsync();
  ASSERT_TRUE(seen.WaitDone());
  // A lookup result that turns up after the abort must not complete the request a second time.
  PumpUntil([] { return false; }, 50);
  ASSERT_EQ(seen.dones.size(), 1u);
  EXPECT_EQ(seen.LastDone().error, 10004);
  EXPECT_EQ(seen.LastDone().errorMessage, "500 Interrupted system call (Winsock error #10004)");
  EXPECT_EQ(client.GetState(), ftpReady);
}

TEST(ControlTest, EmptyHostNameRaisesOutOfOpen) {
  TFtpClient client(nullptr);
  EXPECT_THROW(client.OpenAsync(), ESocketException);
  // The exception leaves the call after the state has moved on to the lookup, and nothing moves it
  // back. A caller that catches it has to abort before the client is ready for another request.
  EXPECT_EQ(client.GetState(), ftpDnsLookup);
  client.AbortAsync();
  EXPECT_EQ(client.GetState(), ftpReady);
}

TEST(ControlTest, OpenWhileConnectedOrBusyIsRefused) {
  ScriptedFtpServer server;
  server.Send("220 hi\r\n");
  server.Start();
  TFtpClient client(nullptr);
  ClientRecorder seen(client);
  PointAt(client, server.PortText());
  client.OpenAsync();
  // The first Open is still running, which gives a different text from the refusal below, where
  // the client is idle but holds a session.
  EXPECT_EQ(RefusalOf([&] { client.OpenAsync(); }), "FTP component not ready");
  ASSERT_TRUE(seen.WaitDone());
  EXPECT_EQ(RefusalOf([&] { client.OpenAsync(); }), "FTP component already connected");
  // Refused calls raise no completion event, so only the first Open is counted.
  EXPECT_EQ(seen.dones.size(), 1u);
}

// ErrorMessage belongs to the request that set it: an Open that fails in its
// own way, or succeeds, after an earlier failure shows nothing of that one.
TEST(ControlTest, OpenStartsWithoutAnEarlierFailureText) {
  struct Case {
    const char* second;
    uint16_t error;
    std::string errorMessage;
  };
  // Both rows reuse one client after a 421. The second Open must show its own text when it fails,
  // and none at all when it succeeds.
  for (const Case& c : {Case{"120 later\r\n", 120, "120 later"}, Case{"220 hi\r\n", 0, ""}}) {
    TFtpClient client(nullptr);
    ClientRecorder seen(client);
    ScriptedFtpServer refusing;
    refusing.Send("421 busy\r\n").Delay(1000);
    refusing.Start();
    PointAt(client, refusing.PortText());
    client.OpenAsync();
    ASSERT_TRUE(seen.WaitDone(1));
    EXPECT_EQ(seen.LastDone().errorMessage, "421 busy");

    ScriptedFtpServer second;
    second.Send(c.second).Delay(1000);
    second.Start();
    // The failed Open left the client unconnected, so it can be pointed at another server without
    // a Quit or Abort in between.
    PointAt(client, second.PortText());
    client.OpenAsync();
    ASSERT_TRUE(seen.WaitDone(2)) << c.second;
    EXPECT_EQ(seen.LastDone().error, c.error);
    EXPECT_EQ(seen.LastDone().errorMessage, c.errorMessage) << c.second;
  }
}

}  // namespace
}  // namespace zavli::test
