// The statistics line and the settings of connection type, share and display
// modes and the local stream.
#include <gtest/gtest.h>

#include <string>

#include "platform/loop/clock.h"
#include "tests/transfer/client_harness.h"

namespace zavli {
namespace {

// Checks the statistics line and the mode settings on a client that never runs a request, so no
// server is needed. StatsClient reaches the client's inner state: it plants a byte count and a
// start time, lets TransfertStats write its line and hands that line back, and it gives the tests
// both sockets. MarkConnected sets just the flag and opens no connection, which is enough to test
// a setting that is refused during a session.
class StatsClient : public testing::TestFtpClient {
 public:
  // The line for a byte count and an elapsed time; repeated when the clock
  // moved between setting the start and taking the stop.
  std::string StatsLine(int64_t bytes, uint64_t elapsedMs) {
    for (;;) {
      display.clear();
      FByteCount = bytes;
      FStartTime = GetTickCount64() - elapsedMs;
      TransfertStats();
      if (FStopTime - FStartTime == elapsedMs) return display.back();
    }
  }
  TWSocket& Control() { return *FControlSocket; }
  TWSocket& Data() { return *FDataSocket; }
  void MarkConnected(bool up) { FConnected = up; }
};

TEST(TransferStats, LineAndRateFollowTheFixedFormula) {
  struct Case {
    int64_t bytes;
    uint64_t elapsed;
    const char* line;
  };
  // Seconds are whole: 1999 ms count as 1. Up to 32767 bytes the expected rate is bytes * 1000 /
  // ms, so 20000 in 3000 ms give 6666. From 32768 on the division comes first: 100000 / 3000 = 33,
  // times 1000 = 33000, and 40000 in 50000 ms give 0. With no time elapsed there is no rate at
  // all.
  const Case cases[] = {
      {1000, 250, "! 1000 bytes received/sent in 0 seconds (4000 Bytes/sec)"},
      {20000, 3000, "! 20000 bytes received/sent in 3 seconds (6666 Bytes/sec)"},
      {32767, 1000, "! 32767 bytes received/sent in 1 seconds (32767 Bytes/sec)"},
      {32768, 1000, "! 32768 bytes received/sent in 1 seconds (32000 Bytes/sec)"},
      {100000, 3000, "! 100000 bytes received/sent in 3 seconds (33000 Bytes/sec)"},
      {40000, 50000, "! 40000 bytes received/sent in 50 seconds (0 Bytes/sec)"},
      {5000, 0, "! 5000 bytes received/sent in 0 seconds"},
      {0, 0, "! 0 bytes received/sent in 0 seconds"},
      {10, 1999, "! 10 bytes received/sent in 1 seconds (5 Bytes/sec)"},
      // 64-bit counts stay true beyond 2 GiB.
      {int64_t{5} << 30, 10000, "! 5368709120 bytes received/sent in 10 seconds (536870000 Bytes/sec)"},
  };
  StatsClient client;
  for (const auto& c : cases) EXPECT_EQ(client.StatsLine(c.bytes, c.elapsed), c.line);
}

TEST(TransferModes, ShareAndDisplayModesMapAsTheirTables) {
  StatsClient client;
  EXPECT_EQ(client.GetShareMode(), ftpShareExclusive) << "the default";
  for (auto mode : {ftpShareCompat, ftpShareExclusive, ftpShareDenyWrite, ftpShareDenyRead, ftpShareDenyNone}) {
    client.SetShareMode(mode);
    EXPECT_EQ(client.GetShareMode(), mode);
  }
  // The loop left the mode at ftpShareDenyNone, so the result shows that an unknown value selects
  // the default and does not just keep the last mode.
  client.SetShareMode(static_cast<TFtpShareMode>(7));
  EXPECT_EQ(client.GetShareMode(), ftpShareExclusive);
  EXPECT_EQ(client.GetDisplayFileMode(), ftpLineByLine);
  client.SetDisplayFileMode(ftpBinary);
  EXPECT_EQ(client.GetDisplayFileMode(), ftpBinary);
  client.SetDisplayFileMode(static_cast<TFtpDisplayFileMode>(5));
  EXPECT_EQ(client.GetDisplayFileMode(), ftpLineByLine);
  client.SetBinary(false);
  EXPECT_FALSE(client.GetBinary());
}

TEST(TransferModes, ConnectionTypesSetBothSocketsAndForcePassive) {
  StatsClient client;
  client.SetSocksServer("127.0.0.1");
  client.SetConnectionType(ftpSocks5);
  // The data connection has to go through the SOCKS server too, so one setting must reach both
  // sockets.
  for (TWSocket* socket : {&client.Control(), &client.Data()}) {
    EXPECT_EQ(socket->GetSocksLevel(), "5");
    EXPECT_EQ(socket->GetSocksAuthentication(), socksAuthenticateUsercode);
  }
  // SetPassive has not been called yet: the SOCKS type alone turned passive mode on. In active
  // mode the server would have to connect to the client.
  EXPECT_TRUE(client.Passive());
  client.SetPassive(false);
  EXPECT_TRUE(client.Passive()) << "SOCKS keeps passive mode";
  client.SetConnectionType(ftpSocks4);
  client.SetConnectionType(ftpDirect);
  EXPECT_EQ(client.Data().GetSocksAuthentication(), socksNoAuthentication);
  EXPECT_EQ(client.Data().GetSocksServer(), "127.0.0.1") << "the SOCKS server stays set";
  EXPECT_TRUE(client.Passive()) << "passive stays on until SetPassive";
  client.SetPassive(false);
  EXPECT_FALSE(client.Passive());

  client.MarkConnected(true);
  std::string refused;
  client.OnError = [&](TObject*, std::string& Msg) { refused = Msg; };
  // The change is refused through OnError and the old type stays, so a running session keeps the
  // route it was opened with.
  client.SetConnectionType(ftpProxy);
  EXPECT_EQ(refused, "FTP component connected");
  EXPECT_EQ(client.GetConnectionType(), ftpDirect);
  client.MarkConnected(false);
}

TEST(TransferModes, ACallersStreamIsNeverFreedAndYieldsToAFileName) {
  StatsClient client;
  // The stream lives on the stack, so a client that freed it would corrupt memory. It also ends
  // before the client does, which by then no longer points to it.
  TMemoryStream stream;
  client.SetLocalStream(&stream);
  EXPECT_EQ(client.GetLocalFileName(), "");
  client.SetLocalFileName("");
  EXPECT_EQ(client.GetLocalStream(), &stream) << "an empty name keeps the stream";
  client.SetLocalFileName("file.bin");
  EXPECT_EQ(client.GetLocalStream(), nullptr) << "the stream is forgotten, not freed";
  // Writing after the client has dropped the stream shows that the object is still alive and
  // usable; the text is 10 bytes long.
  stream.WriteBuffer("still mine", 10);
  EXPECT_EQ(stream.Size(), 10);
}

}  // namespace
}  // namespace zavli
