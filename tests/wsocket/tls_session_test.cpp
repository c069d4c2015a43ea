// The TLS client session against an in-process OpenSSL server, without a
// network: the two exchange their ciphertext all at once or one byte at a
// time, and each side is stepped after every delivery, as a socket would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>

#include "platform/wsocket/tls_client_context.h"
#include "platform/wsocket/tls_session.h"
#include "platform/wsocket/tls_session_store.h"
#include "tests/fixtures/tls_certificates.h"
#include "tests/fixtures/tls_server_session.h"
#include "tests/wsocket/tls_link.h"

namespace zavli {
namespace {

using fixtures::TlsCertificates;
using fixtures::TlsServerContext;
using fixtures::TlsServerSession;
using testing::Connection;
using testing::kAllAtOnce;
using testing::Link;
using testing::ServerWith;
using testing::TrustingTestCa;
using Status = TlsSession::Status;
using Failure = TlsSession::Failure;
using Version = TlsServerContext::Options::Version;

std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed + (i >> 8)) & 0xFF);
  return bytes;
}

// --- Handshake and data, per protocol and delivery. ---

class TlsTraffic : public ::testing::TestWithParam<std::tuple<Version, std::size_t>> {
 protected:
  Version version() const { return std::get<0>(GetParam()); }
  const char* protocol() const { return version() == Version::kTls12 ? "TLSv1.2" : "TLSv1.3"; }
  std::unique_ptr<Connection> Connect() { return std::make_unique<Connection>(serverContext_, std::get<1>(GetParam())); }

  TlsServerContext serverContext_{ServerWith(TlsCertificates::Get().ServerCert, version())};
};

TEST_P(TlsTraffic, HandshakeThenDataBothWaysInSizesAroundTheRecord) {
  const auto connection = Connect();
  auto& [server, client, link] = *connection;
  ASSERT_TRUE(client.Established()) << client.Error();
  EXPECT_EQ(link.clientStatus, Status::kWantInput);
  EXPECT_EQ(client.Protocol(), protocol());
  EXPECT_EQ(server.Protocol(), protocol());
  EXPECT_FALSE(client.Resumed());
  EXPECT_EQ(client.Summary(), std::string(protocol()) + ", " + client.Cipher() + ", new session");

  std::string sent;
  std::string received;
  unsigned seed = 0;
  for (const std::size_t size : {std::size_t{1}, std::size_t{16383}, std::size_t{16384}, std::size_t{16385},
                                 std::size_t{65536 + 7}}) {
    const std::string up = Pattern(size, ++seed);
    const std::string down = Pattern(size, ++seed);
    link.ClientSends(up);
    link.ServerSends(down);
    sent += up;
    received += down;
  }
  EXPECT_TRUE(link.serverGot == sent) << link.serverGot.size() << " of " << sent.size();
  EXPECT_TRUE(link.clientGot == received) << link.clientGot.size() << " of " << received.size();
  EXPECT_EQ(client.FailureKind(), Failure::kNone);
}

TEST_P(TlsTraffic, CloseNotifyBothWays) {
  {
    // The client ends first: the server sees a clean end after the data.
    const auto connection = Connect();
    auto& [server, client, link] = *connection;
    link.ClientSends("last words");
    client.Shutdown();
    EXPECT_TRUE(client.CloseNotifySent());
    link.Run();
    EXPECT_EQ(link.serverGot, "last words");
    EXPECT_TRUE(server.ClosedByPeer());
  }
  {
    // The server ends first: the client reads the data, then kClosed, and
    // the transport's end after it is no failure.
    const auto connection = Connect();
    auto& [server, client, link] = *connection;
    server.Write("the whole file");
    server.Shutdown();
    link.Run();
    EXPECT_EQ(link.clientGot, "the whole file");
    EXPECT_EQ(link.clientStatus, Status::kClosed);
    EXPECT_TRUE(client.CloseNotifyReceived());
    client.InputEnded();
    char byte;
    std::size_t got = 0;
    EXPECT_EQ(client.Read(&byte, 1, got), Status::kClosed);
    // Our own close_notify still goes out after the server's.
    client.Shutdown();
    EXPECT_TRUE(client.CloseNotifySent());
    EXPECT_GT(client.OutputSize(), 0u);
  }
}

TEST_P(TlsTraffic, BytesLeftBehindByAShortReadArePending) {
  const auto connection = Connect();
  auto& [server, client, link] = *connection;
  EXPECT_FALSE(client.Pending());
  const std::string sent = Pattern(3 * 16384 + 100, 9);
  server.Write(sent);
  const std::string records = server.TakeOutput();
  client.PutInput(records.data(), records.size());
  EXPECT_TRUE(client.Pending());
  std::string got;
  char buffer[1000];
  std::size_t n = 0;
  while (client.Read(buffer, sizeof buffer, n) == Status::kOk) {
    got.append(buffer, n);
    // Until the last byte is out, something stays pending.
    EXPECT_EQ(client.Pending(), got.size() < sent.size()) << got.size();
  }
  EXPECT_TRUE(got == sent);
  EXPECT_FALSE(client.Pending());
  // The start of a record whose rest has not come is not pending: only the
  // transport can bring the rest, and a socket that came back for it would
  // spin.
  server.Write(Pattern(5000, 4));
  const std::string more = server.TakeOutput();
  client.PutInput(more.data(), 100);
  EXPECT_EQ(client.Read(buffer, sizeof buffer, n), Status::kWantInput);
  EXPECT_FALSE(client.Pending());
  client.PutInput(more.data() + 100, more.size() - 100);
  EXPECT_TRUE(client.Pending());
}

TEST_P(TlsTraffic, AStreamCutWithoutCloseNotifyIsAFailureAfterTheData) {
  const auto connection = Connect();
  auto& [server, client, link] = *connection;
  link.ServerSends(Pattern(20000, 3));
  client.InputEnded();
  char buffer[64];
  std::size_t got = 0;
  EXPECT_EQ(client.Read(buffer, sizeof buffer, got), Status::kFailed);
  EXPECT_EQ(link.clientGot, Pattern(20000, 3));
  EXPECT_EQ(client.FailureKind(), Failure::kTruncated);
  EXPECT_EQ(client.Error(), "unexpected eof while reading");
  EXPECT_FALSE(client.CloseNotifyReceived());
}

TEST_P(TlsTraffic, AStreamCutInsideARecordIsAFailure) {
  const auto connection = Connect();
  auto& [server, client, link] = *connection;
  server.Write("a record that never arrives whole");
  const std::string record = server.TakeOutput();
  client.PutInput(record.data(), record.size() - 1);
  client.InputEnded();
  char buffer[64];
  std::size_t got = 0;
  EXPECT_EQ(client.Read(buffer, sizeof buffer, got), Status::kFailed);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(client.FailureKind(), Failure::kTruncated);
}

INSTANTIATE_TEST_SUITE_P(ProtocolsAndDeliveries, TlsTraffic,
                         ::testing::Combine(::testing::Values(Version::kTls12, Version::kTls13),
                                            ::testing::Values(kAllAtOnce, std::size_t{1})),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == Version::kTls12 ? "Tls12" : "Tls13") +
                                  (std::get<1>(info.param) == 1 ? "ByteByByte" : "AllAtOnce");
                         });

TEST(TlsTraffic13, AKeyUpdateTheServerAsksForIsTakenAndAnswered) {
  // OpenSSL answers with the client's next write: a download that never
  // writes leaves the server on its old keys, which TLS 1.3 allows.
  const TlsServerContext serverContext(ServerWith(TlsCertificates::Get().ServerCert));
  Connection connection(serverContext, kAllAtOnce);
  auto& [server, client, link] = connection;
  server.RequestKeyUpdate();
  server.Write("after the update");
  const std::string records = server.TakeOutput();
  client.PutInput(records.data(), records.size());
  char buffer[64];
  std::size_t got = 0;
  ASSERT_EQ(client.Read(buffer, sizeof buffer, got), Status::kOk) << client.Error();
  EXPECT_EQ(std::string(buffer, got), "after the update");
  EXPECT_EQ(client.OutputSize(), 0u);
  link.ClientSends("answered with new keys");
  EXPECT_EQ(link.serverGot, "answered with new keys");
  EXPECT_FALSE(server.Failed()) << server.Error();
}

TEST(TlsHandshake, AConnectionCutDuringTheHandshakeFails) {
  TlsSession client(TrustingTestCa(), "localhost", nullptr);
  EXPECT_EQ(client.Handshake(), Status::kWantInput);
  client.InputEnded();
  EXPECT_EQ(client.Handshake(), Status::kFailed);
  EXPECT_EQ(client.FailureKind(), Failure::kHandshake);
  EXPECT_EQ(client.Error(), "unexpected eof while reading");
}

TEST(TlsHandshake, BytesThatAreNoTlsFailTheHandshake) {
  TlsSession client(TrustingTestCa(), "localhost", nullptr);
  EXPECT_EQ(client.Handshake(), Status::kWantInput);
  const std::string reply = "220 plain FTP server ready\r\n";
  client.PutInput(reply.data(), reply.size());
  EXPECT_EQ(client.Handshake(), Status::kFailed);
  EXPECT_EQ(client.FailureKind(), Failure::kHandshake);
  EXPECT_EQ(client.Error(), "wrong version number");
}

TEST(TlsHandshake, AServerWithoutTls12IsRefused) {
  const TlsServerContext serverContext(ServerWith(TlsCertificates::Get().ServerCert, Version::kTls11));
  Connection connection(serverContext, kAllAtOnce);
  const TlsSession& client = connection.client;
  EXPECT_EQ(connection.link.clientStatus, Status::kFailed);
  EXPECT_EQ(client.FailureKind(), Failure::kHandshake);
  EXPECT_FALSE(client.Error().empty());
  EXPECT_FALSE(client.Established());
}

TEST(TlsHandshake, WritingBeforeTheHandshakeDrivesItAndTakesNothing) {
  TlsSession client(TrustingTestCa(), "localhost", nullptr);
  std::size_t taken = 1;
  EXPECT_EQ(client.Write("USER", 4, taken), Status::kWantInput);
  EXPECT_EQ(taken, 0u);
  EXPECT_GT(client.OutputSize(), 0u);  // the ClientHello
  client.Shutdown();                    // nothing to close yet
  EXPECT_FALSE(client.CloseNotifySent());
}

TEST(TlsHandshake, AnEmptyHostIsRefusedBeforeAnyByte) {
  TlsSession client(TrustingTestCa(), "", nullptr);
  EXPECT_EQ(client.Handshake(), Status::kFailed);
  EXPECT_EQ(client.FailureKind(), Failure::kSetup);
  EXPECT_EQ(client.OutputSize(), 0u);
}

// --- Verification. ---

struct VerifyCase {
  const char* name;
  std::string TlsCertificates::*cert;
  const char* host;
  const char* error;  // empty: accepted
};

void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

class TlsVerification : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(TlsVerification, TheCertificateMustLeadToTheCaAndNameTheHost) {
  const VerifyCase& c = GetParam();
  const TlsServerContext serverContext(ServerWith(TlsCertificates::Get().*c.cert));
  Connection connection(serverContext, kAllAtOnce, c.host);
  auto& [server, client, link] = connection;
  if (*c.error == '\0') {
    EXPECT_TRUE(client.Established()) << client.Error();
    return;
  }
  EXPECT_FALSE(client.Established());
  EXPECT_EQ(link.clientStatus, Status::kFailed);
  EXPECT_EQ(client.FailureKind(), Failure::kCertificate);
  EXPECT_EQ(client.Error(), c.error);
  // The server heard why, and no plaintext can go out any more.
  EXPECT_TRUE(server.Failed());
  std::size_t taken = 0;
  EXPECT_EQ(client.Write("USER x\r\n", 8, taken), Status::kFailed);
  EXPECT_EQ(client.OutputSize(), 0u);
}

const VerifyCase kVerifyCases[] = {
    {"Name", &TlsCertificates::ServerCert, "localhost", ""},
    {"NameInAnotherCase", &TlsCertificates::ServerCert, "LocalHost", ""},
    {"IPv4InTheAltNames", &TlsCertificates::ServerCert, "127.0.0.1", ""},
    {"IPv6InTheAltNames", &TlsCertificates::ServerCert, "::1", ""},
    {"BracketedIPv6", &TlsCertificates::ServerCert, "[::1]", ""},
    {"UntrustedCa", &TlsCertificates::UntrustedCert, "localhost", "unable to get local issuer certificate"},
    {"Expired", &TlsCertificates::ExpiredCert, "localhost", "certificate has expired"},
    {"AnotherHostsCertificate", &TlsCertificates::OtherHostCert, "localhost", "hostname mismatch"},
    {"AnotherName", &TlsCertificates::ServerCert, "ftp.example", "hostname mismatch"},
    {"AnIPv4NotInTheAltNames", &TlsCertificates::ServerCert, "127.0.0.2", "IP address mismatch"},
    {"AnIPv6NotInTheAltNames", &TlsCertificates::ServerCert, "::2", "IP address mismatch"},
    {"AnAddressOnlyInTheCommonName", &TlsCertificates::NameOnlyCert, "127.0.0.1", "IP address mismatch"},
};

INSTANTIATE_TEST_SUITE_P(Certificates, TlsVerification, ::testing::ValuesIn(kVerifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TlsTrust, TheSystemStoreIsUsedWithoutACaFile) {
  // OpenSSL's default trust store is the one SSL_CERT_FILE names, when set;
  // the system's own does not know the test CA.
  TlsServerContext serverContext(ServerWith(TlsCertificates::Get().ServerCert));
  for (const bool pointAtTestCa : {false, true}) {
    if (pointAtTestCa) {
      ::setenv("SSL_CERT_FILE", TlsCertificates::Get().CaFile.c_str(), 1);
    } else {
      ::setenv("SSL_CERT_FILE", "/nonexistent/zavli-no-store.pem", 1);
    }
    std::string error;
    auto context = TlsClientContext::Create("", error);
    ASSERT_NE(context, nullptr) << error;
    Connection connection(serverContext, kAllAtOnce, "localhost", nullptr, context);
    const TlsSession& client = connection.client;
    EXPECT_EQ(client.Established(), pointAtTestCa) << client.Error();
    if (!pointAtTestCa) {
      EXPECT_EQ(client.Error(), "unable to get local issuer certificate");
    }
  }
  ::unsetenv("SSL_CERT_FILE");
}

TEST(TlsTrust, ACaFileThatCannotBeUsedIsRefusedWithItsReason) {
  const std::string garbage = TlsCertificates::Get().Dir + "/not-a-certificate.pem";
  FILE* file = std::fopen(garbage.c_str(), "w");
  std::fputs("not a certificate\n", file);
  std::fclose(file);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {"/nonexistent/ca.pem", "No such file or directory"},
      {garbage, "no certificate or crl found"},
      {TlsCertificates::Get().ServerKey, "no certificate or crl found"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(TlsClientContext::Create(c.path, error), nullptr);
    EXPECT_EQ(error, "cannot use the CA file " + c.path + ": " + c.reason);
  }
}

// --- Resumption: every later connection of a group resumes the first one's
// session, on TLS 1.2 (tickets and session IDs) and TLS 1.3 (reusable and
// single-use tickets). ---

struct ResumeCase {
  const char* name;
  Version version;
  bool tickets;
};

void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

class TlsResumption : public ::testing::TestWithParam<ResumeCase> {
 protected:
  TlsResumption() { ServerForgetsEverything(); }

  // A new server context: new ticket keys, an empty session cache.
  void ServerForgetsEverything() {
    serverContext_ = std::make_unique<TlsServerContext>(
        ServerWith(TlsCertificates::Get().ServerCert, GetParam().version, GetParam().tickets));
  }

  // One connection of the group, which sends and receives a little, as a
  // data connection would; true when it resumed on both ends.
  bool Connect(const std::shared_ptr<TlsSessionStore>& store, std::size_t chunk = kAllAtOnce) {
    Connection connection(*serverContext_, chunk, "127.0.0.1", store, context_);
    auto& [server, client, link] = connection;
    EXPECT_TRUE(client.Established()) << client.Error();
    link.ServerSends("listing");
    EXPECT_EQ(link.clientGot, "listing");
    EXPECT_EQ(client.Resumed(), server.Resumed());
    // The server ends cleanly, as servers do (one that does not forgets the
    // session); the client just goes, as after a failure.
    server.Shutdown();
    link.Run();
    return client.Resumed();
  }

  std::unique_ptr<TlsServerContext> serverContext_;
  std::shared_ptr<TlsClientContext> context_ = TrustingTestCa();
};

TEST_P(TlsResumption, TheSecondAndLaterConnectionsResumeTheFirstSession) {
  auto store = std::make_shared<TlsSessionStore>();
  EXPECT_FALSE(Connect(store));
  EXPECT_GT(store->Size(), 0u);
  for (int connection = 2; connection <= 6; ++connection) {
    EXPECT_TRUE(Connect(store, connection % 2 == 0 ? std::size_t{1} : kAllAtOnce)) << "connection " << connection;
  }
}

TEST_P(TlsResumption, ConnectionsWithoutAStoreNeverResume) {
  EXPECT_FALSE(Connect(nullptr));
  EXPECT_FALSE(Connect(nullptr));
}

TEST_P(TlsResumption, ASessionTheServerDeclinesIsForgotten) {
  auto store = std::make_shared<TlsSessionStore>();
  EXPECT_FALSE(Connect(store));
  const std::size_t issued = store->Size();
  ServerForgetsEverything();
  EXPECT_FALSE(Connect(store));
  // The declined session went; the new handshake's sessions came.
  EXPECT_EQ(store->Size(), issued - 1 + issued);
  EXPECT_TRUE(Connect(store));
}

const ResumeCase kResumeCases[] = {
    {"Tls12Tickets", Version::kTls12, true},
    {"Tls12SessionIds", Version::kTls12, false},
    {"Tls13ReusableTickets", Version::kTls13, true},
    {"Tls13SingleUseTickets", Version::kTls13, false},
};

INSTANTIATE_TEST_SUITE_P(Servers, TlsResumption, ::testing::ValuesIn(kResumeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TlsResumptionTls13, ConnectionsThatOnlySendStillResumeWithSingleUseTickets) {
  // The client never reads on an upload connection, so it takes in no ticket
  // there; each of them must still get a ticket not used before, while the
  // control connection stays open, as in an FTP session.
  TlsServerContext serverContext(ServerWith(TlsCertificates::Get().ServerCert, Version::kTls13, false));
  auto context = TrustingTestCa();
  auto store = std::make_shared<TlsSessionStore>();
  Connection control(serverContext, kAllAtOnce, "localhost", store, context);
  control.link.ServerSends("230 Logged in\r\n");
  EXPECT_EQ(store->Size(), 2u);
  const auto upload = [&] {
    TlsServerSession server(serverContext);
    TlsSession data(context, "localhost", store);
    // Only the client's flights reach the server; the server's tickets stay
    // unread, as on a connection that only sends.
    data.Handshake();
    server.PutInput(data.OutputData(), data.OutputSize());
    data.ConsumeOutput(data.OutputSize());
    server.Handshake();
    const std::string hello = server.TakeOutput();
    data.PutInput(hello.data(), hello.size());
    EXPECT_EQ(data.Handshake(), Status::kOk) << data.Error();
    std::size_t taken = 0;
    data.Write("file", 4, taken);
    data.Shutdown();
    server.PutInput(data.OutputData(), data.OutputSize());
    data.ConsumeOutput(data.OutputSize());
    server.Handshake();
    EXPECT_EQ(server.Read(), "file");
    server.Shutdown();
    return data.Resumed();
  };
  EXPECT_TRUE(upload());
  EXPECT_TRUE(upload());
  // Both tickets are spent now, which shows that the server really forgets
  // them: the store offers one again for want of another, in vain.
  EXPECT_FALSE(upload());
}

}  // namespace
}  // namespace zavli
