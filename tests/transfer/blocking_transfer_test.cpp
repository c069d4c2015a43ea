// The blocking twins over a real data connection: only data events push the
// deadline, so a transfer that keeps moving may outlast the time-out while one
// that stalls gives up a time-out after its last data.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/loop/clock.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/client_harness.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using testing::PatternBytes;
using testing::ScriptedPeer;
using testing::TestFtpClient;

// Sends `pieces` chunks of data, `gapMs` apart, then either ends the transfer
// properly or stalls with the connection open.
ScriptedPeer::Script SlowDownload(int pieces, int gapMs, bool stallAfter) {
  return [=](ScriptedPeer& s) {
    s.Login();
    s.Expect("PASV");
    s.Send("227 Entering Passive Mode " + s.ListenForData() + ".\r\n");
    s.Expect("RETR remote.bin");
    const int data = s.AcceptData();
    s.Send("150 here it comes\r\n");
    for (int i = 0; i < pieces; ++i) {
      s.SendData(data, PatternBytes(1000, static_cast<uint32_t>(i + 1)));
      s.Pause(gapMs);
    }
    if (stallAfter) {
      s.Pause(3000);  // the client gives up and closes long before this ends
      s.CloseData(data);
      return;
    }
    s.CloseData(data);
    s.Send("226 done\r\n");
    s.Expect("QUIT");
    s.Send("221 bye\r\n");
  };
}

void PointAt(TestFtpClient& client, const ScriptedPeer& peer, const std::string& localFile) {
  testing::PointAtScriptedServer(client, peer.Port(), localFile, true);
  client.Timeout = 1;
}

TEST(BlockingTransfer, DownloadThatKeepsMovingOutlastsTheTimeout) {
  ::zavli::testing::TempDir local;
  ScriptedPeer peer(SlowDownload(6, 300, false));  // about 1.8 s with Timeout 1
  TestFtpClient client;
  PointAt(client, peer, local.File("slow.bin"));
  EXPECT_TRUE(client.Receive()) << client.Transcript();
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(client.ByteCount(), 6000);
}

TEST(BlockingTransfer, StalledDownloadTimesOutAfterItsLastData) {
  ::zavli::testing::TempDir local;
  ScriptedPeer peer(SlowDownload(4, 300, true));
  TestFtpClient client;
  PointAt(client, peer, local.File("stalled.bin"));
  const uint64_t start = GetTickCount64();
  EXPECT_FALSE(client.Receive());
  const uint64_t took = GetTickCount64() - start;
  // Four pieces 300 ms apart, then one second without data.
  EXPECT_GE(took, 1900u) << client.Transcript();
  EXPECT_EQ(client.GetErrorMessage(), "426 Timeout");
  EXPECT_EQ(client.GetStatusCode(), 426);
  EXPECT_EQ(client.GetState(), ftpReady);
  EXPECT_FALSE(client.GetConnected());
  peer.Finish();
}

// A passive upload sends STOR only once its data connection is up; while the
// connect takes its time the request is still running, and a blocking call
// must keep waiting. The data port's accept queue is kept full for a moment,
// so the client's first SYN is dropped and its connect lasts about a second.
TEST(BlockingTransfer, PassiveUploadWaitsWhileItsDataConnectionIsMade) {
  ::zavli::testing::TempDir local;
  const std::string bytes = PatternBytes(5000, 7);
  const std::string file = local.File("up.bin");
  ::zavli::testing::WriteFile(file, bytes);
  std::string stored;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    s.Login();
    s.Expect("PASV");
    const std::string address = s.ListenForData("127,0,0,1", 0);
    // The queue's one place taken: the client's first SYN is dropped.
    int h1, h2, h3, h4, p1, p2;
    std::sscanf(address.c_str(), "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2);
    const int filler = s.ConnectData("PORT 127,0,0,1," + std::to_string(p1) + "," + std::to_string(p2));
    s.Send("227 Entering Passive Mode " + address + ".\r\n");
    s.Pause(300);
    s.CloseData(s.AcceptData());
    s.CloseData(filler);
    s.Expect("STOR remote.bin");
    const int data = s.AcceptData();
    s.Send("150 send it\r\n");
    stored = s.ReadDataToEnd(data);
    s.CloseData(data);
    s.Send("226 stored\r\n");
    s.Expect("QUIT");
    s.Send("221 bye\r\n");
  });
  TestFtpClient client;
  PointAt(client, peer, file);
  client.Timeout = 10;
  EXPECT_TRUE(client.Transmit()) << client.Transcript();
  // It returned only once the whole request had run, QUIT included.
  EXPECT_EQ(client.GetState(), ftpReady);
  EXPECT_FALSE(client.GetConnected()) << client.Transcript();
  EXPECT_EQ(client.GetLastResponse(), "226 stored");
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(stored, bytes);
}

}  // namespace
}  // namespace zavli
