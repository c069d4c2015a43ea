// TWSocket with TLS over loopback, against an OpenSSL server driven from the
// same loop: the handshake from readiness, plaintext both ways with the
// socket's usual contract, close_notify told from a cut, certificates
// refused with OpenSSL's reasons, gathered uploads sealed into full records,
// and sessions resumed by the next connection of a group.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/wsocket/tls_client_context.h"
#include "platform/wsocket/tls_session_store.h"
#include "platform/wsocket/wsocket.h"
#include "tests/fixtures/tls_certificates.h"
#include "tests/fixtures/tls_server_session.h"
#include "tests/wsocket/socket_test_support.h"

namespace zavli {
namespace {

using fixtures::TlsCertificates;
using fixtures::TlsServerContext;
using fixtures::TlsServerSession;
using testing::RunFor;
using testing::RunUntil;
using testing::SocketPair;
using Version = TlsServerContext::Options::Version;

std::string Pattern(std::size_t size, int seed = 1) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 509 + seed) & 0xFF);
  return data;
}

std::shared_ptr<TlsClientContext> TrustingTestCa() {
  std::string error;
  auto context = TlsClientContext::Create(TlsCertificates::Get().CaFile, error);
  EXPECT_NE(context, nullptr) << error;
  return context;
}

TlsServerContext::Options ServerWith(const std::string& cert, Version version = Version::kTls13) {
  TlsServerContext::Options options;
  options.CertFile = cert;
  options.KeyFile = TlsCertificates::Get().ServerKey;
  options.MaxVersion = version;
  return options;
}

// The server's end: a plain TWSocket whose bytes go through an in-memory
// OpenSSL server session. It counts the records the client sent after the
// handshake, so that a test can see how the client cut its stream.
class TlsServerEnd {
 public:
  TlsServerEnd(TWSocket& socket, const TlsServerContext& context) : socket_(socket), session_(context) {
    socket_.OnDataAvailable = [this](TObject*, uint16_t) { Readable(); };
    socket_.OnSessionClosed = [this](TObject*, uint16_t error) {
      tcpClosed = true;
      tcpCloseError = error;
    };
  }

  void Write(const std::string& bytes) {
    session_.Write(bytes);
    Flush();
  }
  void CloseNotify() {
    session_.Shutdown();
    Flush();
  }
  bool Resumed() const { return session_.Resumed(); }
  // Count TLS 1.3 records that only announce new keys, as bytes for the
  // wire (the caller sends them).
  std::string KeyUpdates(int count) {
    for (int i = 0; i < count; ++i) session_.UpdateKeysNow();
    return session_.TakeOutput();
  }
  // TLS 1.2: a renegotiation, asked for now; true once it has ended.
  void Renegotiate() {
    session_.Renegotiate();
    renegotiated = true;
    Flush();
  }
  bool RenegotiationDone() const { return renegotiated && !session_.RenegotiationPending(); }
  // Renegotiates once that many bytes have come (0: never).
  std::size_t renegotiateAfter = 0;
  bool renegotiated = false;

  bool handshaken = false;
  std::string received;
  bool closeNotifySeen = false;
  std::size_t receivedAtCloseNotify = 0;
  bool tcpClosed = false;
  uint16_t tcpCloseError = 0;
  int recordsAfterHandshake = 0;
  // Answer the client's close_notify with our own at once.
  bool answerCloseNotify = true;

 private:
  void Readable() {
    char buffer[65536];
    const int n = socket_.Receive(buffer, sizeof buffer);
    if (n <= 0) return;
    if (handshaken) CountRecords(buffer, static_cast<std::size_t>(n));
    session_.PutInput(buffer, static_cast<std::size_t>(n));
    if (!handshaken) handshaken = session_.Handshake();
    if (handshaken) {
      received += session_.Read();
      if (renegotiateAfter != 0 && !renegotiated && received.size() >= renegotiateAfter) Renegotiate();
      if (session_.ClosedByPeer() && !closeNotifySeen) {
        closeNotifySeen = true;
        receivedAtCloseNotify = received.size();
        if (answerCloseNotify) CloseNotify();
      }
    }
    Flush();
  }
  void Flush() {
    const std::string out = session_.TakeOutput();
    if (!out.empty()) socket_.SendStr(out);
  }
  // Record headers in the ciphertext: type, version, a 16-bit length.
  void CountRecords(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (skip_ > 0) {
        --skip_;
        continue;
      }
      header_.push_back(data[i]);
      if (header_.size() < 5) continue;
      skip_ = (static_cast<unsigned char>(header_[3]) << 8) | static_cast<unsigned char>(header_[4]);
      header_.clear();
      ++recordsAfterHandshake;
    }
  }

  TWSocket& socket_;
  TlsServerSession session_;
  std::string header_;
  std::size_t skip_ = 0;
};

// A client socket connected to a TLS server end, TLS started at the connect.
struct TlsLink {
  SocketPair pair;
  std::unique_ptr<TlsServerEnd> server;
  std::vector<uint16_t> tlsDone;
  std::vector<uint16_t> closes;
  std::string received;

  bool Open(const TlsServerContext& context, const std::string& host = "localhost",
            std::shared_ptr<TlsSessionStore> store = nullptr) {
    if (!pair.Open()) return false;
    server = std::make_unique<TlsServerEnd>(pair.server, context);
    TWSocket& client = pair.client;
    client.OnTlsDone = [this](TObject*, uint16_t error) { tlsDone.push_back(error); };
    client.OnSessionClosed = [this](TObject*, uint16_t error) { closes.push_back(error); };
    client.OnDataAvailable = [this](TObject*, uint16_t) {
      char buffer[4096];
      for (int n; (n = pair.client.Receive(buffer, sizeof buffer)) > 0;) received.append(buffer, n);
    };
    client.StartTls(TrustingTestCa(), host, std::move(store));
    return true;
  }
  bool Handshaken() {
    return RunUntil([this] { return !tlsDone.empty() && server->handshaken; }) && tlsDone.front() == 0;
  }
};

TEST(TlsSocketTest, DownloadsEndWithCloseNotifyAndUploadsSendIt) {
  const TlsServerContext context(ServerWith(TlsCertificates::Get().ServerCert));
  // Around the record size, the gathering and the read-ahead, and several MiB.
  for (const std::size_t size : {std::size_t{1}, std::size_t{16384}, std::size_t{16385}, std::size_t{65537},
                                 std::size_t{3 * 1024 * 1024 + 7}}) {
    SCOPED_TRACE(size);
    const std::string sent = Pattern(size);
    {
      SCOPED_TRACE("server to client");
      TlsLink link;
      ASSERT_TRUE(link.Open(context));
      ASSERT_TRUE(link.Handshaken());
      EXPECT_EQ(link.pair.client.TlsSummary().rfind("TLSv1.3, ", 0), 0u) << link.pair.client.TlsSummary();
      link.server->Write(sent);
      link.server->CloseNotify();
      ASSERT_TRUE(RunUntil([&] { return !link.closes.empty(); }));
      EXPECT_EQ(link.closes, std::vector<uint16_t>{0});
      EXPECT_TRUE(link.received == sent) << link.received.size();
    }
    {
      SCOPED_TRACE("client to server, one 1460-byte block per OnDataSent");
      TlsLink link;
      ASSERT_TRUE(link.Open(context));
      ASSERT_TRUE(link.Handshaken());
      TWSocket& client = link.pair.client;
      std::size_t offset = 0;
      bool closeAsked = false;
      int sentAfterClose = 0;
      client.OnDataSent = [&](TObject*, uint16_t) {
        if (closeAsked) ++sentAfterClose;
        if (offset == sent.size()) {
          if (!closeAsked) client.CloseDelayed();
          closeAsked = true;
          return;
        }
        const int length = static_cast<int>(std::min<std::size_t>(1460, sent.size() - offset));
        ASSERT_EQ(client.Send(sent.data() + offset, length), length);
        offset += static_cast<std::size_t>(length);
      };
      client.OnDataSent(&client, 0);
      ASSERT_TRUE(RunUntil([&] { return !link.closes.empty(); }, 30000));
      EXPECT_EQ(link.closes, std::vector<uint16_t>{0});
      EXPECT_EQ(sentAfterClose, 0);
      // Every byte, then close_notify, and the client waited for the
      // server's close_notify rather than leaving unread bytes to a reset.
      EXPECT_TRUE(link.server->closeNotifySeen);
      EXPECT_EQ(link.server->receivedAtCloseNotify, sent.size());
      EXPECT_TRUE(link.server->received == sent);
      ASSERT_TRUE(RunUntil([&] { return link.server->tcpClosed; }));
      EXPECT_EQ(link.server->tcpCloseError, 0);
      // Gathered rounds are sealed whole: full 16 KiB records, not one
      // record per block (a round of 45 blocks makes four full records and
      // a short one; then the close_notify).
      const int fullRecords = static_cast<int>(size / 16384);
      EXPECT_LE(link.server->recordsAfterHandshake, fullRecords * 3 / 2 + 4)
          << link.server->recordsAfterHandshake;
    }
  }
}

TEST(TlsSocketTest, AStreamCutWithoutCloseNotifyFailsAfterTheData) {
  const TlsServerContext context(ServerWith(TlsCertificates::Get().ServerCert));
  TlsLink link;
  ASSERT_TRUE(link.Open(context));
  ASSERT_TRUE(link.Handshaken());
  const std::string sent = Pattern(100000, 3);
  link.server->Write(sent);
  ASSERT_TRUE(RunUntil([&] { return link.received.size() == sent.size(); }));
  link.pair.server.Close();
  ASSERT_TRUE(RunUntil([&] { return !link.closes.empty(); }));
  EXPECT_EQ(link.closes, std::vector<uint16_t>{tlsErrTruncated});
  EXPECT_EQ(link.pair.client.TlsErrorText(), "TLS stream cut without close_notify");
  EXPECT_TRUE(link.received == sent);
}

TEST(TlsSocketTest, ARefusedHandshakeIsToldOnceWithItsCause) {
  const TlsCertificates& pki = TlsCertificates::Get();
  struct Case {
    const char* name;
    std::string cert;
    Version version;
    std::string host;
    int word;
    std::string text;
  };
  const Case cases[] = {
      {"expired", pki.ExpiredCert, Version::kTls13, "localhost", tlsErrCertificateRefused,
       "Certificate refused: certificate has expired"},
      {"another host's", pki.OtherHostCert, Version::kTls13, "localhost", tlsErrCertificateRefused,
       "Certificate refused: hostname mismatch"},
      {"untrusted CA", pki.UntrustedCert, Version::kTls12, "localhost", tlsErrCertificateRefused,
       "Certificate refused: unable to get local issuer certificate"},
      {"an address only in the CN", pki.NameOnlyCert, Version::kTls13, "127.0.0.1", tlsErrCertificateRefused,
       "Certificate refused: IP address mismatch"},
      {"TLS 1.1 server", pki.ServerCert, Version::kTls11, "localhost", tlsErrHandshakeFailed,
       "TLS handshake failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TlsServerContext context(ServerWith(c.cert, c.version));
    TlsLink link;
    ASSERT_TRUE(link.Open(context, c.host));
    int sentEvents = 0;
    link.pair.client.OnDataSent = [&](TObject*, uint16_t) { ++sentEvents; };
    // Handed over before the handshake: it waits for it, and never goes.
    link.pair.client.SendStr("USER secret\r\n");
    ASSERT_TRUE(RunUntil([&] { return !link.closes.empty(); }));
    RunFor(100);
    EXPECT_EQ(link.tlsDone, std::vector<uint16_t>{static_cast<uint16_t>(c.word)});
    EXPECT_EQ(link.closes, std::vector<uint16_t>{static_cast<uint16_t>(c.word)});
    EXPECT_EQ(link.pair.client.TlsErrorText().rfind(c.text, 0), 0u) << link.pair.client.TlsErrorText();
    EXPECT_EQ(sentEvents, 0);
    EXPECT_TRUE(link.server->received.empty());
  }
}

TEST(TlsSocketTest, BytesSentBeforeTheHandshakeFollowIt) {
  const TlsServerContext context(ServerWith(TlsCertificates::Get().ServerCert, Version::kTls12));
  TlsLink link;
  ASSERT_TRUE(link.Open(context, "127.0.0.1"));
  int sentEvents = 0;
  link.pair.client.OnDataSent = [&](TObject*, uint16_t) { ++sentEvents; };
  EXPECT_EQ(link.pair.client.SendStr("USER anonymous\r\n"), 16);
  EXPECT_TRUE(link.pair.client.TlsHandshaking());
  ASSERT_TRUE(RunUntil([&] { return link.server->received == "USER anonymous\r\n" && sentEvents == 1; }));
  EXPECT_EQ(link.tlsDone, std::vector<uint16_t>{0});
  EXPECT_EQ(link.pair.client.TlsSummary().rfind("TLSv1.2, ", 0), 0u) << link.pair.client.TlsSummary();
}

// A TLS 1.2 server may ask for a new handshake at any time. Plaintext that
// the socket could not seal meanwhile goes once it has ended, and the sender
// still hears OnDataSent: an upload never stalls on it, a download loses
// nothing.
TEST(TlsSocketTest, ARenegotiationMidStreamHoldsNothingBack) {
  const TlsServerContext context(ServerWith(TlsCertificates::Get().ServerCert, Version::kTls12));
  const std::string sent = Pattern(1024 * 1024 + 3, 5);
  {
    SCOPED_TRACE("client to server");
    TlsLink link;
    ASSERT_TRUE(link.Open(context));
    ASSERT_TRUE(link.Handshaken());
    link.server->renegotiateAfter = 200000;
    TWSocket& client = link.pair.client;
    std::size_t offset = 0;
    client.OnDataSent = [&](TObject*, uint16_t) {
      if (offset == sent.size()) {
        client.CloseDelayed();
        return;
      }
      const int length = static_cast<int>(std::min<std::size_t>(1460, sent.size() - offset));
      ASSERT_EQ(client.Send(sent.data() + offset, length), length);
      offset += static_cast<std::size_t>(length);
    };
    client.OnDataSent(&client, 0);
    ASSERT_TRUE(RunUntil([&] { return !link.closes.empty(); }, 30000))
        << offset << " handed over, " << link.server->received.size() << " received";
    EXPECT_EQ(link.closes, std::vector<uint16_t>{0});
    EXPECT_TRUE(link.server->RenegotiationDone());
    EXPECT_TRUE(link.server->received == sent) << link.server->received.size();
  }
  {
    SCOPED_TRACE("server to client");
    TlsLink link;
    ASSERT_TRUE(link.Open(context));
    ASSERT_TRUE(link.Handshaken());
    link.server->Write(sent.substr(0, 300000));
    link.server->Renegotiate();
    ASSERT_TRUE(RunUntil([&] { return link.server->RenegotiationDone(); })) << link.received.size();
    link.server->Write(sent.substr(300000));
    link.server->CloseNotify();
    ASSERT_TRUE(RunUntil([&] { return !link.closes.empty(); }, 30000)) << link.received.size();
    EXPECT_EQ(link.closes, std::vector<uint16_t>{0});
    EXPECT_TRUE(link.received == sent) << link.received.size();
  }
}

// Records that carry no application data (key updates, tickets) give a
// Receive nothing to return; a server that sends only those must not keep one
// call reading for ever while the loop starves (no timer, no abort): every
// call reads a bounded amount of ciphertext, and what is left stays with the
// descriptor, which reports it again.
TEST(TlsSocketTest, ReceiveReadsABoundedAmountOfRecordsWithoutData) {
  const TlsServerContext context(ServerWith(TlsCertificates::Get().ServerCert));
  TlsLink link;
  ASSERT_TRUE(link.Open(context));
  ASSERT_TRUE(link.Handshaken());
  const int client = link.pair.client.HSocket();
  const int room = 4 * 1024 * 1024;
  ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  ::setsockopt(link.pair.server.HSocket(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  // About 1 MiB of key updates, as much as the kernel takes before the
  // client reads a byte.
  const std::string flood = link.server->KeyUpdates(40000);
  ASSERT_GT(flood.size(), 1000000u);
  link.pair.server.SendStr(flood);
  auto kernelHolds = [client] {
    int queued = 0;
    ::ioctl(client, FIONREAD, &queued);
    return queued;
  };
  int before = 0;
  for (int waited = 0; waited < 100 && (before = kernelHolds()) < 600 * 1024; ++waited) ::usleep(20000);
  if (before < 600 * 1024) GTEST_SKIP() << "the kernel holds only " << before << " bytes for the client";
  char buffer[4096];
  EXPECT_EQ(link.pair.client.Receive(buffer, sizeof buffer), SOCKET_ERROR);
  EXPECT_EQ(link.pair.client.LastError(), WSAEWOULDBLOCK);
  EXPECT_GT(kernelHolds(), before - 512 * 1024) << "one Receive read " << before - kernelHolds() << " bytes";
  // Nothing is lost: the loop reads the rest, then the data that follows.
  link.server->Write("after the flood");
  link.server->CloseNotify();
  ASSERT_TRUE(RunUntil([&] { return !link.closes.empty(); }, 30000));
  EXPECT_EQ(link.closes, std::vector<uint16_t>{0});
  EXPECT_EQ(link.received, "after the flood");
}

TEST(TlsSocketTest, EveryLaterConnectionOfAGroupResumes) {
  for (const Version version : {Version::kTls12, Version::kTls13}) {
    SCOPED_TRACE(version == Version::kTls12 ? "TLS 1.2" : "TLS 1.3");
    const TlsServerContext context(ServerWith(TlsCertificates::Get().ServerCert, version));
    auto store = std::make_shared<TlsSessionStore>();
    TlsLink control;
    ASSERT_TRUE(control.Open(context, "localhost", store));
    ASSERT_TRUE(control.Handshaken());
    // TLS 1.3 tickets come after the handshake, read with the data.
    control.server->Write("220 ready\r\n");
    ASSERT_TRUE(RunUntil([&] { return !control.received.empty() && store->Size() > 0; }));
    EXPECT_NE(control.pair.client.TlsSummary().find("new session"), std::string::npos);
    for (int data = 0; data < 3; ++data) {
      SCOPED_TRACE(data);
      TlsLink link;
      ASSERT_TRUE(link.Open(context, "localhost", store));
      ASSERT_TRUE(link.Handshaken());
      link.server->Write("x");
      link.server->CloseNotify();
      ASSERT_TRUE(RunUntil([&] { return !link.closes.empty(); }));
      EXPECT_TRUE(link.server->Resumed());
      EXPECT_NE(link.pair.client.TlsSummary().find("session resumed"), std::string::npos)
          << link.pair.client.TlsSummary();
    }
  }
}

}  // namespace
}  // namespace zavli
