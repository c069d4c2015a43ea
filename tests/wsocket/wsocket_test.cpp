/*
 * Drives TWSocket over local connections, mostly through its event handlers, and checks what is
 * delivered, how often, in which order and with which error word. A typical test hangs lambdas on
 * the socket that count or record into the test's locals, starts the traffic, and then has to turn
 * the event loop, because most events come from there and not from the call that caused them.
 * RunUntil waits for the expected state and ends as soon as it is reached, so a RunFor usually
 * follows to give a surplus event time to show before the counts are compared. The remaining tests
 * check what is raised or returned directly, such as refused settings and calls on a closed
 * socket.
 */
#include "platform/wsocket/wsocket.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/wsocket/socket_test_support.h"

namespace zavli {
namespace {

using testing::RunFor;
using testing::RunUntil;
using testing::SocketPair;

// The i / 7 term keeps the bytes from repeating every 256: the sequence has a period of 896. A
// lost or doubled block of 1460 bytes therefore shifts the rest by 564 within the period and shows
// up in a comparison. For example, byte 7 is (917 + 1) & 0xFF = 150.
std::string Pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return data;
}

// Reads everything that is there into text.
void ReadAll(TWSocket& socket, std::string& text) {
  // The loop ends on zero as well as on a negative result, so the end of the stream and "nothing
  // there yet" look the same to the caller. Tests learn of the end from OnSessionClosed instead.
  char buffer[4096];
  int n;
  while ((n = socket.Receive(buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
}

TEST(WSocketTest, ExchangesDataAndReportsEachCloseOnce) {
  SocketPair pair;
  ASSERT_TRUE(pair.Open());
  std::string atServer;
  int serverClosed = 0, clientClosed = 0, dataSent = 0;
  // Starts at a value no check expects, so that the 0 compared at the end must have come from the
  // event.
  uint16_t serverCloseError = 99;
  pair.server.OnDataAvailable = [&](TObject* sender, uint16_t) {
    EXPECT_EQ(sender, &pair.server);
    ReadAll(pair.server, atServer);
  };
  pair.server.OnSessionClosed = [&](TObject*, uint16_t error) {
    ++serverClosed;
    serverCloseError = error;
  };
  pair.client.OnSessionClosed = [&](TObject*, uint16_t) { ++clientClosed; };
  pair.client.OnDataSent = [&](TObject*, uint16_t error) {
    EXPECT_EQ(error, 0);
    ++dataSent;
  };
  // The result counts the 14 characters and the CR LF, 16 bytes in all.
  EXPECT_EQ(pair.client.SendStr("USER anonymous\r\n"), 16);
  // Waits for both ends, since the server's data and the client's OnDataSent may come in either
  // order.
  ASSERT_TRUE(RunUntil([&] { return atServer.size() == 16 && dataSent > 0; }));
  EXPECT_EQ(atServer, "USER anonymous\r\n");
  EXPECT_EQ(dataSent, 1);

  pair.client.Close();
  EXPECT_EQ(clientClosed, 1);  // inside Close
  // A second Close on a closed socket must raise nothing.
  pair.client.Close();
  EXPECT_EQ(clientClosed, 1);
  ASSERT_TRUE(RunUntil([&] { return serverClosed > 0; }));
  RunFor(30);
  EXPECT_EQ(serverClosed, 1);
  EXPECT_EQ(serverCloseError, 0);
  EXPECT_EQ(pair.server.State(), wsClosed);
  EXPECT_EQ(pair.server.HSocket(), INVALID_SOCKET);
}

// A sender that sends one block per OnDataSent gets exactly one event per
// block, in order, whether the event comes from the loop or is raised again
// at once by the dispatch; no stale event sends an extra block.
TEST(WSocketTest, OneDataSentPerDrainedBlockAndNoneAfterTheLast) {
  SocketPair pair;
  ASSERT_TRUE(pair.Open());
  constexpr int kBlocks = 200;
  std::string atServer;
  // Starts at 1 because the first block goes out below, outside the handler. The handler at event
  // k then sends block k + 1, and at event 200 sent equals kBlocks and nothing more is sent, so
  // blocks and events both end at 200.
  int sent = 1, events = 0;
  pair.server.OnDataAvailable = [&](TObject*, uint16_t) { ReadAll(pair.server, atServer); };
  pair.client.OnDataSent = [&](TObject*, uint16_t error) {
    EXPECT_EQ(error, 0);
    ++events;
    // The remainder is taken before the addition and sent goes up afterwards: the first event
    // sends 'b' (1 % 26), and the 26th wraps round to 'a'.
    if (sent < kBlocks) pair.client.SendStr(std::string(1460, static_cast<char>('a' + sent++ % 26)));
  };
  pair.client.SendStr(std::string(1460, 'a'));
  ASSERT_TRUE(RunUntil([&] { return atServer.size() == 1460u * kBlocks && events == kBlocks; }));
  RunFor(30);
  EXPECT_EQ(events, kBlocks) << "one event per block, none left over";
  // The first byte of each 1460-byte block is enough to show the order, as neighbouring blocks
  // carry different letters. Block 27 must begin with 'b'.
  for (int block = 0; block < kBlocks; ++block) {
    ASSERT_EQ(atServer[static_cast<std::size_t>(block) * 1460], static_cast<char>('a' + block % 26)) << block;
  }
}

// Small reads are served from bytes the socket read ahead of them. Whatever
// size the handler reads, and even when it skips an event, every byte arrives
// once and in order before the close is reported, and the close comes once.
TEST(WSocketTest, SmallOrSkippedReadsGetEveryByteBeforeTheClose) {
  std::string sent(300000, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 31 + i / 977);
  for (int readSize : {1, 100, 4096, 70000}) {
    SCOPED_TRACE("reads of " + std::to_string(readSize));
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    std::string received;
    int events = 0, closes = 0;
    // Taken inside the close handler: the final size of received would not tell whether the last
    // bytes came before or after the close.
    std::size_t receivedAtClose = 0;
    std::vector<char> buffer(static_cast<std::size_t>(readSize));
    pair.server.OnDataAvailable = [&](TObject*, uint16_t) {
      // Two events in three read, so with reads of one byte the 300000 bytes need at least 449999
      // events. That is the slowest case, and the wait below gets a long limit of its own.
      if (++events % 3 == 0) return;  // now and then an event reads nothing
      const int n = pair.server.Receive(buffer.data(), readSize);
      if (n > 0) received.append(buffer.data(), static_cast<std::size_t>(n));
    };
    pair.server.OnSessionClosed = [&](TObject*, uint16_t error) {
      EXPECT_EQ(error, 0);
      ++closes;
      receivedAtClose = received.size();
    };
    pair.client.Send(sent.data(), static_cast<int>(sent.size()));
    // While the peer stays open the descriptor goes quiet once its bytes are
    // read ahead, so only the socket itself can bring the rest to the handler.
    ASSERT_TRUE(RunUntil([&] { return received.size() == sent.size(); }, 20000)) << received.size();
    pair.client.CloseDelayed();
    ASSERT_TRUE(RunUntil([&] { return closes > 0; }, 20000));
    RunFor(30);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(receivedAtClose, sent.size());
    EXPECT_TRUE(received == sent) << "bytes lost, repeated or out of order";
  }
}

// The few events that come inside the call that caused them, and the rest,
// which must come from the loop (the callback-stack rule).
TEST(WSocketTest, EventsComeInsideOnlyTheCallsThatPromiseIt) {
  // Holds the name of the call being made, and is empty while the loop delivers. An event recorded
  // with a name in it therefore came from inside that call.
  std::string insideCall;
  std::vector<std::string> events;
  auto call = [&](const std::string& name, const std::function<void()>& work) {
    insideCall = name;
    work();
    insideCall.clear();
  };
  // The event name is copied into the handler because the parameter is gone by the time the
  // handler runs. insideCall is captured by reference and read when the event fires, which is the
  // moment that counts.
  auto record = [&](const std::string& event) {
    return [&, event](TObject*, uint16_t error) {
      events.push_back(event + "(" + std::to_string(error) + ")" + (insideCall.empty() ? "" : " in " + insideCall));
    };
  };

  TWSocket listener(nullptr), client(nullptr), server(nullptr);
  listener.OnSessionAvailable = [&](TObject*, uint16_t) {
    events.push_back(insideCall.empty() ? "available" : "available in " + insideCall);
    call("Dup", [&] { server.Dup(listener.Accept()); });
  };
  client.OnSessionConnected = record("connected");
  client.OnDataSent = record("sent");
  client.OnSessionClosed = record("client closed");
  client.OnDnsLookupDone = record("dns");
  // Reads the data without recording it, so that the list holds only the events under test.
  server.OnDataAvailable = [&](TObject*, uint16_t) {
    std::string ignored;
    ReadAll(server, ignored);
  };
  server.OnSessionClosed = record("server closed");

  call("Listen", [&] { testing::ListenOnLoopback(listener); });
  // A numeric address is answered inside the call. The lookup of "localhost" is still pending when
  // the call returns, so the cancel that follows has something to end, and that end is reported
  // inside CancelDnsLookup.
  call("DnsLookup", [&] { client.DnsLookup("127.0.0.1"); });
  call("DnsLookup", [&] { client.DnsLookup("localhost"); });
  call("CancelDnsLookup", [&] { client.CancelDnsLookup(); });
  call("CancelDnsLookup", [&] { client.CancelDnsLookup(); });  // nothing pending: nothing
  client.SetAddr("127.0.0.1");
  client.SetPort(std::to_string(testing::LocalPort(listener)));
  call("Connect", [&] { client.Connect(); });
  ASSERT_TRUE(RunUntil([&] { return server.State() == wsConnected && client.State() == wsConnected; }));
  call("Send", [&] { client.SendStr("x"); });
  // Five events are due by now: two for the lookups, then available, connected and sent. The two
  // closes bring the count to seven.
  ASSERT_TRUE(RunUntil([&] { return events.size() >= 5; }));
  call("Close", [&] { client.Close(); });
  ASSERT_TRUE(RunUntil([&] { return events.size() >= 7; }));
  RunFor(20);

  const std::vector<std::string> expected = {
      "dns(0) in DnsLookup", "dns(10004) in CancelDnsLookup", "available", "connected(0)", "sent(0)",
      "client closed(0) in Close", "server closed(0)"};
  // Which end of the new connection hears of it first is up to the kernel.
  ASSERT_EQ(events.size(), expected.size());
  // The size check above guarantees that these indexes exist. Only this one pair may change
  // places; with anything else at index 2 the comparison fails.
  if (events[2] == "connected(0)") std::swap(events[2], events[3]);
  EXPECT_EQ(events, expected);
}

TEST(WSocketTest, HandlerMayCloseOrDestroyTheSocketThatCalledIt) {
  struct Case {
    const char* name;
    bool destroy;
  };
  for (const Case& c : {Case{"close", false}, Case{"destroy", true}}) {
    SCOPED_TRACE(c.name);
    TWSocket listener(nullptr), client(nullptr);
    // Held by pointer so that the data handler can destroy the socket while that socket is calling
    // it.
    auto server = std::make_unique<TWSocket>(nullptr);
    testing::ListenOnLoopback(listener);
    listener.OnSessionAvailable = [&](TObject*, uint16_t) { server->Dup(listener.Accept()); };
    int dataEvents = 0, serverClosed = 0, clientClosed = 0;
    server->OnDataAvailable = [&](TObject*, uint16_t) {
      ++dataEvents;
      // Nothing may follow the reset in this branch, since the calling socket no longer exists
      // after it.
      if (c.destroy) {
        server.reset();
      } else {
        server->Close();
      }
    };
    server->OnSessionClosed = [&](TObject*, uint16_t) { ++serverClosed; };
    client.OnSessionClosed = [&](TObject*, uint16_t) { ++clientClosed; };
    client.OnSessionConnected = [&](TObject*, uint16_t) {
      // Much more than one receive's worth, so that the socket would call again.
      client.SendStr(Pattern(200000));
    };
    client.SetAddr("127.0.0.1");
    client.SetPort(std::to_string(testing::LocalPort(listener)));
    client.Connect();
    // The client's close is the sign to wait for in both cases, because a destroyed server raises
    // no OnSessionClosed of its own.
    ASSERT_TRUE(RunUntil([&] { return clientClosed > 0; }));
    RunFor(20);
    // The handler leaves all 200000 bytes unread, which would normally raise the event again. One
    // event shows that the dispatch stopped after the close or destruction.
    EXPECT_EQ(dataEvents, 1);
    EXPECT_EQ(serverClosed, c.destroy ? 0 : 1);
    EXPECT_EQ(clientClosed, 1);
  }
}

TEST(WSocketTest, CloseDelayedDeliversEveryByteFirst) {
  SocketPair pair;
  ASSERT_TRUE(pair.Open());
  const std::string sent = Pattern(6 * 1024 * 1024 + 123);
  std::string received;
  int senderClosed = 0, receiverClosed = 0;
  pair.server.OnDataAvailable = [&](TObject*, uint16_t) { ReadAll(pair.server, received); };
  pair.server.OnSessionClosed = [&](TObject*, uint16_t error) {
    EXPECT_EQ(error, 0);
    ++receiverClosed;
  };
  pair.client.OnSessionClosed = [&](TObject*, uint16_t error) {
    EXPECT_EQ(error, 0);
    ++senderClosed;
  };
  // The text is 6291579 bytes, which makes 4309 full blocks and a last one of 439, hence the
  // minimum.
  for (std::size_t at = 0; at < sent.size(); at += 1460) {
    const int length = static_cast<int>(std::min<std::size_t>(1460, sent.size() - at));
    // Send must accept the whole block even when the kernel has no room for it; the socket queues
    // the remainder.
    ASSERT_EQ(pair.client.Send(sent.data() + at, length), length);
  }
  // Without bytes still queued here, CloseDelayed would have nothing to wait for and the test
  // would prove nothing.
  EXPECT_GT(pair.client.BufferedByteCount(), 0u);
  pair.client.CloseDelayed();
  // Unlike Close, CloseDelayed returns with the session still connected and no event raised while
  // queued bytes remain.
  EXPECT_EQ(senderClosed, 0);
  EXPECT_EQ(pair.client.State(), wsConnected);
  ASSERT_TRUE(RunUntil([&] { return receiverClosed > 0; }, 30000));
  EXPECT_EQ(senderClosed, 1);
  EXPECT_EQ(receiverClosed, 1);
  ASSERT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

// No OnDataAvailable is assigned, so nobody will ever read the 100000 bytes. They must not hold
// back the report of the close, as unread bytes do when there is a handler.
TEST(WSocketTest, PeerCloseIsSeenWithoutDataHandler) {
  SocketPair pair;
  ASSERT_TRUE(pair.Open());
  int serverClosed = 0;
  pair.server.OnSessionClosed = [&](TObject*, uint16_t error) {
    EXPECT_EQ(error, 0);
    ++serverClosed;
  };
  pair.client.SendStr(Pattern(100000));
  pair.client.CloseDelayed();
  ASSERT_TRUE(RunUntil([&] { return serverClosed > 0; }));
  RunFor(20);
  EXPECT_EQ(serverClosed, 1);
}

// The end of the stream found by a Receive outside the data event (from a
// timer, say) still ends the session from the loop, once, with its word.
TEST(WSocketTest, PeerCloseFoundOutsideTheDataEventClosesOnce) {
  struct Case {
    const char* name;
    bool reset;
    int expectedReceive;
    uint16_t expectedWord;
  };
  for (const Case& c : {Case{"orderly close", false, 0, 0}, Case{"reset", true, -1, WSAECONNRESET}}) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    int events = 0;
    std::vector<uint16_t> closes;
    // Leaving the end of the stream unread here makes sure that the Receive below, made between
    // two runs of the loop, is the call that finds it.
    pair.client.OnDataAvailable = [&](TObject*, uint16_t) { ++events; };  // reads nothing
    pair.client.OnSessionClosed = [&](TObject*, uint16_t error) { closes.push_back(error); };
    if (c.reset) {
      pair.server.SetLingerOnOff(wsLingerOn);
      pair.server.SetLingerTimeout(0);
      pair.server.SetLingerOption();
    }
    pair.server.Close();
    ASSERT_TRUE(RunUntil([&] { return events > 0; }));
    char buffer[16];
    ASSERT_EQ(pair.client.Receive(buffer, sizeof buffer), c.expectedReceive);
    ASSERT_TRUE(RunUntil([&] { return !closes.empty(); }, 2000));
    RunFor(20);
    // Asserted, not just expected, because closes[0] is read next.
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0], c.expectedWord);
    EXPECT_EQ(pair.client.State(), wsClosed);
  }
}

TEST(WSocketTest, UnreadDataRaisesTheEventAgain) {
  SocketPair pair;
  ASSERT_TRUE(pair.Open());
  std::string received;
  int events = 0;
  pair.server.OnDataAvailable = [&](TObject*, uint16_t) {
    ++events;
    // At most 100 of the 10000 bytes are taken per event, which gives the lower bound of 100
    // events checked below. Shorter reads can only raise the number.
    char buffer[100];
    const int n = pair.server.Receive(buffer, sizeof buffer);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
  };
  const std::string sent = Pattern(10000);
  pair.client.SendStr(sent);
  ASSERT_TRUE(RunUntil([&] { return received.size() == sent.size(); }));
  EXPECT_TRUE(received == sent);
  EXPECT_GE(events, 100);
}

// A receiver that paused hears nothing, the bytes it had read ahead and the
// peer's close included, until it resumes; then every byte comes in order,
// and the close once after them. The sender meanwhile stops at the full
// kernel buffers, which is what holds a real sender back.
TEST(WSocketTest, PausedReceiverHearsNothingUntilItResumes) {
  SocketPair pair;
  ASSERT_TRUE(pair.Open());
  std::string received;
  int events = 0, closes = 0;
  // Makes the handler pause just once, after its first read, so that it reads freely once the test
  // resumes.
  bool pauseNext = true;
  pair.server.OnDataAvailable = [&](TObject*, uint16_t) {
    ++events;
    char buffer[4096];
    const int n = pair.server.Receive(buffer, sizeof buffer);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    if (pauseNext) {
      pauseNext = false;
      pair.server.PauseReceiving();
    }
  };
  pair.server.OnSessionClosed = [&](TObject*, uint16_t error) {
    EXPECT_EQ(error, 0);
    ++closes;
  };
  // More than the kernel buffers of both ends hold.
  const std::string sent = Pattern(32 << 20);
  pair.client.SendStr(sent);
  // Asked for before the pause, so the close is already waiting behind the data and could slip
  // through if pausing did not hold it back too.
  pair.client.CloseDelayed();
  ASSERT_TRUE(RunUntil([&] { return events > 0; }));
  RunFor(200);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(received.size(), 4096u) << "read ahead, but not handed over";
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(pair.server.ReceivingPaused());
  // The delayed close cannot finish while the client still has bytes queued, so the sender must
  // still be connected.
  EXPECT_EQ(pair.client.State(), wsConnected);
  EXPECT_GT(pair.client.BufferedByteCount(), 0u) << "the sender is held back";

  pair.server.ResumeReceiving();
  EXPECT_FALSE(pair.server.ReceivingPaused());
  ASSERT_TRUE(RunUntil([&] { return closes > 0; }));
  RunFor(20);
  EXPECT_TRUE(received == sent);
  EXPECT_EQ(closes, 1);
}

// A pause belongs to its connection: a close ends it, and the next
// connection the socket carries is read from the start.
TEST(WSocketTest, PauseEndsWithItsConnection) {
  SocketPair pair;
  ASSERT_TRUE(pair.Open());
  // Two ways of ending a pause are checked: first Dup, which gives the socket another descriptor,
  // and at the end a plain Close.
  pair.server.PauseReceiving();
  // The same connection through a new descriptor: the old one is closed.
  pair.server.Dup(::dup(pair.server.HSocket()));
  EXPECT_FALSE(pair.server.ReceivingPaused());
  std::string received;
  pair.server.OnDataAvailable = [&](TObject*, uint16_t) { ReadAll(pair.server, received); };
  // The duplicate refers to the same connection, so closing the old descriptor does not end it and
  // the client can go on sending.
  pair.client.SendStr("hello");
  ASSERT_TRUE(RunUntil([&] { return received == "hello"; }));
  pair.server.PauseReceiving();
  pair.server.Close();
  EXPECT_FALSE(pair.server.ReceivingPaused());
}

TEST(WSocketTest, ResetReportsConnectionResetOnce) {
  // With a handler it is the handler's Receive that runs into the reset; without one the socket
  // has to find it by itself. Both ways must give one close with the same word.
  for (bool withHandler : {true, false}) {
    SCOPED_TRACE(withHandler ? "data handler" : "no data handler");
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    std::vector<uint16_t> closes;
    if (withHandler) {
      pair.server.OnDataAvailable = [&](TObject*, uint16_t) {
        char buffer[4096];
        while (pair.server.Receive(buffer, sizeof buffer) > 0) {
        }
      };
    }
    pair.server.OnSessionClosed = [&](TObject*, uint16_t error) { closes.push_back(error); };
    // Linger on with no time-out: the close resets the connection.
    pair.client.SetLingerOnOff(wsLingerOn);
    pair.client.SetLingerTimeout(0);
    pair.client.SetLingerOption();
    pair.client.Close();
    ASSERT_TRUE(RunUntil([&] { return !closes.empty(); }));
    RunFor(20);
    // Comparing whole vectors checks the number of closes and the word in one step.
    EXPECT_EQ(closes, std::vector<uint16_t>{WSAECONNRESET});
  }
}

TEST(WSocketTest, WriteToResetPeerEndsTheConnectionWithoutSignal) {
  // Writing to a connection the peer has reset can raise SIGPIPE, whose default action ends the
  // process. Getting as far as the checks below is therefore part of the test.
  SocketPair pair;
  ASSERT_TRUE(pair.Open());
  std::vector<uint16_t> closes;
  pair.client.OnSessionClosed = [&](TObject*, uint16_t error) { closes.push_back(error); };
  const std::string block = Pattern(65536);
  // Each drained block starts the next, so the client keeps writing until the reset reaches it.
  pair.client.OnDataSent = [&](TObject*, uint16_t) { pair.client.SendStr(block); };
  pair.client.SendStr(block);
  pair.server.SetLingerOnOff(wsLingerOn);
  pair.server.SetLingerTimeout(0);
  pair.server.SetLingerOption();
  pair.server.Close();
  ASSERT_TRUE(RunUntil([&] { return !closes.empty(); }));
  RunFor(20);
  ASSERT_EQ(closes.size(), 1u);
  // Either word is accepted, so the test does not depend on how the client comes to notice the
  // loss.
  EXPECT_TRUE(closes[0] == WSAECONNRESET || closes[0] == 0) << closes[0];
  EXPECT_EQ(pair.client.State(), wsClosed);
}

TEST(WSocketTest, RefusedConnectReportsTheWordAndClosesQuietly) {
  struct Case {
    const char* name;
    bool closeInHandler;
    int expectedClosed;
  };
  // A refused connect never became a session, so no close is reported by itself. A Close called in
  // the handler does report one.
  for (const Case& c : {Case{"left open", false, 0}, Case{"closed by the handler", true, 1}}) {
    SCOPED_TRACE(c.name);
    TWSocket client(nullptr);
    // -1 means that no event has come; a reported word is a uint16_t and can never be negative.
    int connected = -1, closed = 0;
    client.OnSessionConnected = [&](TObject*, uint16_t error) {
      connected = error;
      if (c.closeInHandler) client.Close();
    };
    client.OnSessionClosed = [&](TObject*, uint16_t) { ++closed; };
    client.SetAddr("127.0.0.1");
    client.SetPort(std::to_string(testing::UnusedPort()));
    client.Connect();
    // Even a refusal on the local machine must not be reported inside Connect.
    EXPECT_EQ(connected, -1);
    ASSERT_TRUE(RunUntil([&] { return connected >= 0; }));
    RunFor(20);
    EXPECT_EQ(connected, WSAECONNREFUSED);
    EXPECT_EQ(WSocketErrorDesc(connected), "Connection refused");
    EXPECT_EQ(closed, c.expectedClosed);
    EXPECT_EQ(client.State(), wsClosed);
  }
}

// A connect that the kernel refuses at once (no route to a broadcast address)
// is reported once, with its word, also when Connect runs from a posted
// message: the readiness the failed socket shows in the same pass of the loop
// is no success.
TEST(WSocketTest, ConnectFailingAtOnceIsReportedOnceWithItsWord) {
  for (const bool fromPostedMessage : {false, true}) {
    SCOPED_TRACE(fromPostedMessage ? "from a posted message" : "from the caller");
    TWSocket client(nullptr);
    std::vector<int> connected;
    int closed = 0;
    client.OnSessionConnected = [&](TObject*, uint16_t error) { connected.push_back(error); };
    client.OnSessionClosed = [&](TObject*, uint16_t) { ++closed; };
    client.SetAddr("255.255.255.255");
    client.SetPort("21");
    // The window serves only to run Connect from within the loop; in the direct case it gets no
    // message from the test.
    HWND window = AllocateHWnd([&](TMessage&) { client.Connect(); });
    if (fromPostedMessage) {
      PostMessage(window, WM_USER, 0, 0);
    } else {
      client.Connect();
    }
    ASSERT_TRUE(RunUntil([&] { return !connected.empty(); }));
    RunFor(20);
    // Released before the next ASSERT, since a failing one leaves the test at once.
    DeallocateHWnd(window);
    ASSERT_EQ(connected.size(), 1u);
    // The exact word is left to the system; it must only be an error, and one that
    // WSocketErrorDesc has a text for.
    EXPECT_NE(connected[0], 0);
    EXPECT_NE(WSocketErrorDesc(connected[0]), "Not a WinSock error");
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(client.State(), wsClosed);
  }
}

TEST(WSocketTest, UnusableSettingsRaiseAtConnect) {
  struct Case {
    const char* addr;
    const char* port;
    const char* proto;
  };
  // Each row has a single unusable value beside two good ones, so an exception can be put down to
  // that value. A host name counts as unusable because Connect does not look it up, and 99999 lies
  // above the highest port, 65535.
  const Case cases[] = {
      {"ftp.example.org", "21", "tcp"}, {"", "21", "tcp"},          {"127.0.0.1", "99999", "tcp"},
      {"127.0.0.1", "0", "tcp"},        {"127.0.0.1", "", "tcp"},   {"127.0.0.1", "no-such-service", "tcp"},
      {"127.0.0.1", "21", "udp"},       {"127.0.0.1", "-1", "tcp"}, {"1.2.3.4.5", "21", "tcp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.addr) + ":" + c.port + "/" + c.proto);
    TWSocket socket(nullptr);
    socket.SetAddr(c.addr);
    socket.SetPort(c.port);
    socket.SetProto(c.proto);
    // The setters accept these values, and the refusal comes as an exception from Connect itself,
    // not as an event. No descriptor may be left behind.
    EXPECT_THROW(socket.Connect(), ESocketException);
    EXPECT_EQ(socket.State(), wsClosed);
    EXPECT_EQ(socket.HSocket(), INVALID_SOCKET);
  }
}

TEST(WSocketTest, ServiceNamePortIsResolved) {
  TWSocket socket(nullptr);
  socket.SetAddr("127.0.0.1");
  socket.SetPort("ftp");
  // The loop is never run here, so the test needs no server on that port: it is enough that the
  // name is accepted and the connect gets started.
  ASSERT_NO_THROW(socket.Connect());
  EXPECT_EQ(socket.State(), wsConnecting);
  sockaddr_in peer{};
  int length = sizeof peer;
  socket.Close();
  (void)peer;
  (void)length;
}

TEST(WSocketTest, SocksSettersTrimAndRefuseUnlessClosed) {
  TWSocket socket(nullptr);
  socket.SetSocksServer(" \t127.0.0.1\r\n");
  socket.SetSocksPort("  1080 ");
  socket.SetSocksLevel(" 4A ");
  EXPECT_EQ(socket.GetSocksServer(), "127.0.0.1");
  EXPECT_EQ(socket.GetSocksPort(), "1080");
  EXPECT_EQ(socket.GetSocksLevel(), "4A");
  socket.SetSocksUsercode(" user ");
  // The user code keeps its blanks, unlike the three settings above.
  EXPECT_EQ(socket.GetSocksUsercode(), " user ");
  EXPECT_THROW(socket.Listen(), ESocketException);

  socket.SetSocksServer("");
  // Listening puts the socket in a state other than closed, which the setters below must refuse.
  testing::ListenOnLoopback(socket);
  struct Case {
    std::function<void()> set;
    const char* message;
  };
  const Case cases[] = {
      {[&] { socket.SetSocksServer("x"); }, "Can't change socks server if not closed"},
      {[&] { socket.SetSocksPort("1"); }, "Can't change socks port if not closed"},
      {[&] { socket.SetSocksLevel("5"); }, "Can't change socks level if not closed"},
  };
  for (const Case& c : cases) {
    try {
      c.set();
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const ESocketException& e) {
      EXPECT_EQ(e.Message, c.message);
      EXPECT_STREQ(e.ClassName(), "ESocketException");
    }
  }
}

TEST(WSocketTest, ExceptionsFromHandlersStopAtTheSocket) {
  struct Case {
    const char* name;
    bool assigned;
    bool canClose;
    TSocketState after;
  };
  const Case cases[] = {
      {"unassigned", false, true, wsClosed},
      {"handler lets it close", true, true, wsClosed},
      {"handler keeps it open", true, false, wsConnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    std::string seen;
    int closed = 0;
    // Thrown as a standard exception, yet the handler below receives it as an Exception with the
    // same text in Message.
    pair.server.OnDataAvailable = [&](TObject*, uint16_t) { throw std::runtime_error("disk full"); };
    pair.server.OnSessionClosed = [&](TObject*, uint16_t) { ++closed; };
    if (c.assigned) {
      pair.server.OnBgException = [&](TObject*, Exception& e, bool& canClose) {
        seen = e.Message;
        canClose = c.canClose;
        // In the case that stays open the bytes are still unread and would raise the event again,
        // so the throwing handler is taken away.
        pair.server.OnDataAvailable = nullptr;
      };
    }
    pair.client.SendStr("data");
    // The kept-open case is already in its final state before any data arrives. Without the check
    // on seen the wait would end at once and prove nothing.
    ASSERT_TRUE(RunUntil([&] { return pair.server.State() == c.after && (c.assigned ? !seen.empty() : true); }));
    RunFor(20);
    EXPECT_EQ(pair.server.State(), c.after);
    EXPECT_EQ(seen, c.assigned ? "disk full" : "");
    EXPECT_EQ(closed, c.after == wsClosed ? 1 : 0);
  }
}

TEST(WSocketTest, CallsOnAClosedSocketFailWithTheirWord) {
  TWSocket socket(nullptr);
  EXPECT_EQ(socket.SendStr("x"), -1);
  EXPECT_EQ(socket.LastError(), WSAENOTCONN);
  char buffer[16];
  EXPECT_LT(socket.Receive(buffer, sizeof buffer), 0);
  EXPECT_EQ(socket.Accept(), INVALID_SOCKET);
  sockaddr_in address{};
  int length = sizeof address;
  EXPECT_EQ(socket.GetSockName(address, length), SOCKET_ERROR);
  EXPECT_EQ(socket.GetPeerAddr(), "");

  // The same Receive on a connected socket with nothing to read also fails, but with a word that
  // means "try later" and not "not connected".
  SocketPair pair;
  ASSERT_TRUE(pair.Open());
  EXPECT_LT(pair.server.Receive(buffer, sizeof buffer), 0);
  EXPECT_EQ(pair.server.LastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(pair.server.GetPeerAddr(), "127.0.0.1");
}

TEST(WSocketTest, ProcessMessagesKeepsTheQuitMessageToItself) {
  TWSocket socket(nullptr);
  int ran = 0;
  HWND window = AllocateHWnd([&](TMessage&) { ++ran; });
  // Posted ahead of the window message, so ProcessMessages meets the quit first and must still get
  // the other message handled.
  PostQuitMessage(3);
  PostMessage(window, WM_USER, 0, 0);
  socket.ProcessMessages();
  EXPECT_TRUE(socket.Terminated());
  socket.ProcessMessages();
  // Checked after both calls: the window message ran exactly once, and the quit message was taken
  // out of the queue, not left for another loop to find.
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(EventLoop::Current().PendingMessages(), 0u);
  DeallocateHWnd(window);
}

}  // namespace
}  // namespace zavli
