// The send path of TWSocket under gathering: a sender that hands over one
// block per OnDataSent has its blocks written together, and must see nothing
// of it: every byte arrives once and in order, closes and errors keep their
// meaning, and OnDataSent never runs ahead of a kernel that refuses bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/loop/clock.h"
#include "platform/wsocket/wsocket.h"
#include "tests/wsocket/socket_test_support.h"

namespace zavli {
namespace {

using testing::RunFor;
using testing::RunUntil;
using testing::SocketPair;

// The most a socket holds that it has not offered to the kernel when it
// raises OnDataSent (the contract of Send in wsocket.h).
constexpr std::size_t kGathering = 64 * 1024;

std::string Pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 167 + i / 251) & 0xFF);
  return data;
}

void ReadAll(TWSocket& socket, std::string& into) {
  char buffer[4096];
  for (int n; (n = socket.Receive(buffer, sizeof buffer)) > 0;) into.append(buffer, static_cast<std::size_t>(n));
}

// Kernel buffers far smaller than a gathering, so that the kernel refuses
// often; much smaller ones make loopback TCP crawl.
void ShrinkKernelBuffers(int fd) {
  const int size = 32768;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Hands `stream` to a socket as the FTP upload does: the first block from
// outside any event, then one block per OnDataSent, and CloseDelayed from the
// OnDataSent that follows the last block. Records what the sender sees.
struct BlockPump {
  TWSocket& socket;
  const std::string& stream;
  std::size_t block;
  std::size_t offset = 0;
  int events = 0;
  int eventsAfterClose = 0;
  bool closeAsked = false;
  std::size_t mostHeldAtEvent = 0;

  BlockPump(TWSocket& s, const std::string& bytes, std::size_t blockSize) : socket(s), stream(bytes), block(blockSize) {
    socket.OnDataSent = [this](TObject*, uint16_t error) {
      EXPECT_EQ(error, 0);
      ++events;
      if (closeAsked) ++eventsAfterClose;
      mostHeldAtEvent = std::max(mostHeldAtEvent, socket.BufferedByteCount());
      Next();
    };
  }
  bool Done() const { return offset == stream.size(); }
  // Hands over the next block; the end of the stream asks for the close.
  void Next() {
    if (Done()) {
      if (!closeAsked) socket.CloseDelayed();
      closeAsked = true;
      return;
    }
    const std::size_t length = std::min(block, stream.size() - offset);
    ASSERT_EQ(socket.Send(stream.data() + offset, static_cast<int>(length)), static_cast<int>(length));
    offset += length;
  }
};

TEST(SendGatherTest, BlocksArriveWholeAndInOrderBeforeTheClose) {
  struct Case {
    const char* name;
    std::size_t block;
    std::size_t total;
    bool smallKernelBuffers;  // the kernel refuses often: partial writes, waits for writability
  };
  const Case cases[] = {
      {"1460-byte blocks", 1460, 6 * 1024 * 1024 + 123, false},
      {"1460-byte blocks, small kernel buffers", 1460, 3 * 1024 * 1024 + 77, true},
      {"1-byte blocks", 1, 100000, false},
      {"blocks larger than a gathering", 100000, 4 * 1024 * 1024 + 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    if (c.smallKernelBuffers) {
      ShrinkKernelBuffers(pair.client.HSocket());
      ShrinkKernelBuffers(pair.server.HSocket());
    }
    const std::string sent = Pattern(c.total);
    std::string received;
    std::vector<uint16_t> senderCloses, receiverCloses;
    std::size_t receivedAtClose = 0;
    pair.server.OnDataAvailable = [&](TObject*, uint16_t) {
      char buffer[4096];
      const int n = pair.server.Receive(buffer, sizeof buffer);
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    };
    pair.server.OnSessionClosed = [&](TObject*, uint16_t error) {
      receiverCloses.push_back(error);
      receivedAtClose = received.size();
    };
    pair.client.OnSessionClosed = [&](TObject*, uint16_t error) { senderCloses.push_back(error); };
    BlockPump pump(pair.client, sent, c.block);
    pump.Next();
    ASSERT_TRUE(RunUntil([&] { return !receiverCloses.empty(); }, 60000)) << received.size();
    RunFor(30);
    EXPECT_EQ(senderCloses, std::vector<uint16_t>{0});
    EXPECT_EQ(receiverCloses, std::vector<uint16_t>{0});
    EXPECT_EQ(receivedAtClose, sent.size());
    EXPECT_TRUE(received == sent) << "bytes lost, repeated or out of order";
    // One OnDataSent per block handed over, the last one asking for the close.
    EXPECT_EQ(pump.events, static_cast<int>((c.total + c.block - 1) / c.block));
    EXPECT_EQ(pump.eventsAfterClose, 0);
    EXPECT_LT(pump.mostHeldAtEvent, kGathering);
    if (c.block < kGathering) {
      EXPECT_GT(pump.mostHeldAtEvent, 0u) << "the blocks were not gathered";
    }
  }
}

// A close asked for while a round holds gathered bytes: CloseDelayed still
// delivers every byte before the close, and Close writes what the socket had
// taken, as it would have gone to the kernel at once without gathering.
TEST(SendGatherTest, CloseInTheMiddleOfAGatheredRoundKeepsTheBytesTaken) {
  struct Case {
    const char* name;
    bool delayed;
    bool withLastBlock;  // in the same handler as the last block, else in the round after it
  };
  const Case cases[] = {
      {"CloseDelayed with the last block", true, true},
      {"CloseDelayed in the round after the last block", true, false},
      {"Close with the last block", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    // Small enough for one round of gathering: the blocks after the first
    // all wait in the socket when the close is asked for.
    const std::string sent = Pattern(20 * 1460);
    std::string received;
    std::vector<uint16_t> senderCloses, receiverCloses;
    std::size_t receivedAtClose = 0, heldAtClose = 0;
    int eventsAfterClose = 0;
    bool closeAsked = false;
    std::size_t offset = 0;
    pair.server.OnDataAvailable = [&](TObject*, uint16_t) { ReadAll(pair.server, received); };
    pair.server.OnSessionClosed = [&](TObject*, uint16_t error) {
      receiverCloses.push_back(error);
      receivedAtClose = received.size();
    };
    pair.client.OnSessionClosed = [&](TObject*, uint16_t error) { senderCloses.push_back(error); };
    auto close = [&] {
      closeAsked = true;
      heldAtClose = pair.client.BufferedByteCount();
      if (c.delayed) {
        pair.client.CloseDelayed();
        EXPECT_TRUE(senderCloses.empty()) << "CloseDelayed closed inside the call";
        EXPECT_EQ(pair.client.State(), wsConnected);
      } else {
        pair.client.Close();
        EXPECT_EQ(senderCloses, std::vector<uint16_t>{0});
      }
    };
    pair.client.OnDataSent = [&](TObject*, uint16_t) {
      if (closeAsked) {
        ++eventsAfterClose;
        return;
      }
      if (offset < sent.size()) {
        pair.client.Send(sent.data() + offset, 1460);
        offset += 1460;
        if (offset < sent.size() || !c.withLastBlock) return;
      }
      close();
    };
    pair.client.Send(sent.data(), 1460);
    offset = 1460;
    ASSERT_TRUE(RunUntil([&] { return !receiverCloses.empty(); }));
    RunFor(30);
    EXPECT_GT(heldAtClose, 0u) << "the close did not come while bytes were gathered";
    EXPECT_EQ(eventsAfterClose, 0);
    EXPECT_EQ(senderCloses, std::vector<uint16_t>{0});
    EXPECT_EQ(receiverCloses, std::vector<uint16_t>{0});
    EXPECT_EQ(receivedAtClose, sent.size());
    EXPECT_TRUE(received == sent) << "bytes lost, repeated or out of order";
  }
}

// The peer resets while bytes are gathered: the write of the round fails, the
// session ends once with the reset's word, and the sender hears nothing that
// looks like success.
TEST(SendGatherTest, PeerResetWhileBytesAreGatheredEndsWithOneError) {
  SocketPair pair;
  ASSERT_TRUE(pair.Open());
  pair.server.OnDataAvailable = [&](TObject*, uint16_t) {
    std::string ignored;
    ReadAll(pair.server, ignored);
  };
  const std::string block = Pattern(1460);
  std::vector<uint16_t> closes;
  int events = 0, eventsAfterClose = 0;
  bool reset = false;
  pair.client.OnSessionClosed = [&](TObject*, uint16_t error) { closes.push_back(error); };
  pair.client.OnDataSent = [&](TObject*, uint16_t error) {
    EXPECT_EQ(error, 0);
    ++events;
    if (!closes.empty()) ++eventsAfterClose;
    if (!reset && pair.client.BufferedByteCount() > 0) {
      reset = true;
      pair.server.SetLingerOnOff(wsLingerOn);
      pair.server.SetLingerTimeout(0);
      pair.server.SetLingerOption();
      pair.server.Close();
      // Gives the reset time to reach this end before the round is written.
      usleep(50 * 1000);
    }
    if (events < 100000) pair.client.SendStr(block);
  };
  pair.client.SendStr(block);
  ASSERT_TRUE(RunUntil([&] { return !closes.empty(); }));
  RunFor(50);
  EXPECT_TRUE(reset) << "no OnDataSent came while bytes were gathered";
  EXPECT_EQ(closes, std::vector<uint16_t>{WSAECONNRESET});
  EXPECT_EQ(eventsAfterClose, 0);
  EXPECT_EQ(pair.client.State(), wsClosed);
  EXPECT_EQ(pair.client.SendStr(block), -1);
}

// A peer that reads nothing: once the kernel refuses, OnDataSent waits until
// it has taken every byte offered, so a sender that hands over a block at
// every OnDataSent finds the socket holding less than one gathering, however
// long it is kept waiting; then the stream goes on and arrives whole.
TEST(SendGatherTest, OnDataSentWaitsWhileTheKernelRefusesBytes) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ShrinkKernelBuffers(listener);  // the accepted end inherits them
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  TWSocket client(nullptr);
  int connected = -1;
  client.OnSessionConnected = [&](TObject*, uint16_t error) { connected = error; };
  client.SetAddr("127.0.0.1");
  client.SetPort(std::to_string(ntohs(address.sin_port)));
  client.Connect();
  ASSERT_TRUE(RunUntil([&] { return connected >= 0; }));
  ASSERT_EQ(connected, 0);
  const int peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
  ::close(listener);
  ASSERT_GE(peer, 0);
  ShrinkKernelBuffers(client.HSocket());

  const std::string sent = Pattern(2 * 1024 * 1024 + 99);
  BlockPump pump(client, sent, 1460);
  uint64_t lastEventAt = GetTickCount64();
  int counted = 0;
  auto quietFor = [&](uint64_t ms) {
    if (pump.events != counted) {
      counted = pump.events;
      lastEventAt = GetTickCount64();
    }
    return GetTickCount64() - lastEventAt >= ms;
  };
  pump.Next();
  ASSERT_TRUE(RunUntil([&] { return quietFor(150); }));
  ASSERT_FALSE(pump.Done()) << "the kernel took the whole stream; nothing was refused";
  RunFor(300);
  EXPECT_LT(pump.mostHeldAtEvent, kGathering) << "OnDataSent while the kernel refused bytes";
  EXPECT_GT(client.BufferedByteCount(), 0u);
  EXPECT_LE(client.BufferedByteCount(), kGathering + 1460);

  std::string received;
  bool ended = false;
  auto drain = [&] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      ended = ended || n == 0;
      return ended;
    }
  };
  ASSERT_TRUE(RunUntil(drain, 30000)) << received.size();
  ::close(peer);
  EXPECT_TRUE(received == sent) << "bytes lost, repeated or out of order";
  EXPECT_EQ(pump.eventsAfterClose, 0);
  EXPECT_LT(pump.mostHeldAtEvent, kGathering);
}

}  // namespace
}  // namespace zavli
