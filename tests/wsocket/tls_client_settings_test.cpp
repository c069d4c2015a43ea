// What a user may say about the TLS of their connections, against an
// in-process OpenSSL server: a server's own certificate as the only trusted
// one, pinned public keys (also on a resumed session), and a client
// certificate, with the files that cannot be used refused with their reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <string>

#include "platform/wsocket/tls_client_context.h"
#include "platform/wsocket/tls_key_pins.h"
#include "platform/wsocket/tls_session.h"
#include "platform/wsocket/tls_session_store.h"
#include "tests/fixtures/tls_certificates.h"
#include "tests/fixtures/tls_server_session.h"
#include "tests/wsocket/tls_link.h"

namespace zavli {
namespace {

using fixtures::TlsCertificates;
using fixtures::TlsServerContext;
using testing::Connection;
using testing::kAllAtOnce;
using testing::ServerWith;
using Failure = TlsSession::Failure;
using Status = TlsSession::Status;
using Version = TlsServerContext::Options::Version;

std::shared_ptr<TlsClientContext> ContextOf(const TlsClientSettings& settings) {
  std::string error;
  auto context = TlsClientContext::Create(settings, error);
  // Create returns null with the reason in error. The expectation puts that reason into the report
  // but does not stop the test.
  EXPECT_NE(context, nullptr) << error;
  return context;
}

std::string PinOf(const std::string& keyFile) { return TlsCertificates::PinOf(keyFile); }

// --- A certificate in the CA file is trusted as it stands. ---

struct OwnCertificateCase {
  const char* name;
  // Pointers to members, so that the table can be built at start-up without calling
  // TlsCertificates::Get(); the test applies them to the instance when it runs.
  std::string TlsCertificates::*caFile;
  std::string TlsCertificates::*serverCert;
  const char* host;
  const char* error;  // empty: accepted
};

// GoogleTest finds this by the type of its argument and prints a case by name; without it the
// parameter would show as raw bytes.
void PrintTo(const OwnCertificateCase& c, std::ostream* out) { *out << c.name; }

class TlsOwnCertificate : public ::testing::TestWithParam<OwnCertificateCase> {};

TEST_P(TlsOwnCertificate, IsTrustedWithItsNamesAndDatesChecked) {
  const OwnCertificateCase& c = GetParam();
  const TlsCertificates& pki = TlsCertificates::Get();
  const TlsServerContext serverContext(ServerWith(pki.*c.serverCert));
  // The settings are the CA file, the client certificate, the client key and the pins, in this
  // order. The null pointer stands in the place of a session store, so nothing is resumed. The
  // handshake has run when the constructor returns, and its result can be read at once.
  Connection connection(serverContext, kAllAtOnce, c.host, nullptr, ContextOf({pki.*c.caFile, {}, {}, {}}));
  const TlsSession& client = connection.client;
  if (*c.error == '\0') {
    EXPECT_TRUE(client.Established()) << client.Error();
    return;
  }
  EXPECT_FALSE(client.Established());
  // Checking the kind and the exact text shows that the handshake failed for the intended reason
  // and not for some other one.
  EXPECT_EQ(client.FailureKind(), Failure::kCertificate);
  EXPECT_EQ(client.Error(), c.error);
}

// In the first case the CA file holds the server's own certificate but not the CA that issued it,
// and that is enough. Being listed does not excuse a wrong name or a past date: those cases trust
// the very certificate presented and still fail.
const OwnCertificateCase kOwnCertificateCases[] = {
    {"AServersCertificateFromACa", &TlsCertificates::ServerCert, &TlsCertificates::ServerCert, "localhost", ""},
    {"ASelfSignedCertificate", &TlsCertificates::SelfSignedCert, &TlsCertificates::SelfSignedCert, "localhost", ""},
    {"ByAnAddressItNames", &TlsCertificates::SelfSignedCert, &TlsCertificates::SelfSignedCert, "::1", ""},
    {"AnotherName", &TlsCertificates::SelfSignedCert, &TlsCertificates::SelfSignedCert, "ftp.example",
     "hostname mismatch"},
    {"AnotherAddress", &TlsCertificates::ServerCert, &TlsCertificates::ServerCert, "127.0.0.2", "IP address mismatch"},
    {"Expired", &TlsCertificates::ExpiredCert, &TlsCertificates::ExpiredCert, "localhost", "certificate has expired"},
    // One server's certificate vouches for no other, though the same CA
    // issued both.
    {"AnotherServersCertificate", &TlsCertificates::OtherHostCert, &TlsCertificates::ServerCert, "localhost",
     "unable to get local issuer certificate"},
    // Without it in the file, a self-signed certificate stays refused.
    {"SelfSignedAgainstTheCa", &TlsCertificates::CaFile, &TlsCertificates::SelfSignedCert, "localhost",
     "self-signed certificate"},
};

// The names become part of the test names, so they may hold only letters, digits and underscores
// and must differ from each other.
INSTANTIATE_TEST_SUITE_P(CaFile, TlsOwnCertificate, ::testing::ValuesIn(kOwnCertificateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Pinned keys. ---

TEST(TlsKeyPins, ReadsCurlsFormAndRefusesEveryOther) {
  const std::string right = PinOf(TlsCertificates::Get().ServerKey);
  // Drops the eight characters of sha256// and leaves 44: a digest of 256 bits takes 43 characters
  // of six bits and one = of padding.
  const std::string digest = right.substr(8);
  // The same six leading bits in the last character, other low bits: it
  // decodes to the same bytes but is not the digest's base64.
  std::string offCanonical = digest;
  // 43 characters carry 258 bits, so the last one, at index 42, has two spare bits that are zero
  // in proper base64. The change makes them nonzero: 4 (value 56) becomes 5 (57), say. A has its
  // own case because flipping its lowest bit gives @, which is not in the alphabet.
  offCanonical[42] = static_cast<char>(offCanonical[42] == 'A' ? 'B' : offCanonical[42] ^ 1);
  // Errors count the values between semicolons from 1. A trailing or doubled semicolon makes an
  // empty value, and a space belongs to the value it precedes, so a list can fail at value 2
  // although its first pin is right.
  const struct {
    std::string text;
    std::string error;  // empty: taken
  } cases[] = {
      {"", ""},
      {right, ""},
      {right + ";" + right, ""},
      {"sha1//" + digest, "value 1"},
      {"SHA256//" + digest, "value 1"},
      {"sha256//" + digest.substr(0, 43), "value 1"},
      {"sha256//" + digest.substr(0, 43) + "A", "value 1"},
      {"sha256//" + digest.substr(0, 42) + "==", "value 1"},
      {"sha256//" + digest + "AAAA", "value 1"},
      {"sha256//" + digest.substr(0, 20) + "*" + digest.substr(21), "value 1"},
      {"sha256//" + offCanonical, "value 1"},
      {right + ";", "value 2"},
      {right + "; " + right, "value 2"},
      {right + ";;" + right, "value 2"},
      {" " + right, "value 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TlsKeyPins pins;
    std::string error;
    EXPECT_EQ(TlsKeyPins::Parse(c.text, pins, error), c.error.empty()) << error;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error + " is not sha256// followed by the base64 of a SHA-256 digest (44 characters ending "
                                 "in =)");
      // A failed Parse keeps nothing, not even the good first pin of a list whose second value is
      // bad. An empty set is also what an empty text gives, so only the return value tells the two
      // apart.
      EXPECT_TRUE(pins.Empty());
    }
  }
}

TEST(TlsKeyPins, TheServersKeyMustBeOneOfThemBesidesTheVerification) {
  const TlsCertificates& pki = TlsCertificates::Get();
  const std::string right = PinOf(pki.ServerKey);
  const std::string wrong = PinOf(pki.ClientKey);
  // One matching pin is enough, wherever it stands in the list. In the last case the key matches
  // but the CA is not trusted: a pin adds a condition and does not replace the verification.
  const struct {
    const char* what;
    std::string pins;
    std::string serverCert;
    std::string error;  // empty: accepted
  } cases[] = {
      {"the right key", right, pki.ServerCert, ""},
      {"another key", wrong, pki.ServerCert, "public key not pinned"},
      {"two keys, the right one second", wrong + ";" + right, pki.ServerCert, ""},
      {"the right key of a certificate from an untrusted CA", right, pki.UntrustedCert,
       "unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TlsServerContext serverContext(ServerWith(c.serverCert));
    Connection connection(serverContext, kAllAtOnce, "localhost", nullptr, ContextOf({pki.CaFile, {}, {}, c.pins}));
    // auto& binds to connection itself, so these are names for its members and not copies.
    auto& [server, client, link] = connection;
    if (c.error.empty()) {
      EXPECT_TRUE(client.Established()) << client.Error();
      continue;
    }
    EXPECT_FALSE(client.Established());
    EXPECT_EQ(client.FailureKind(), Failure::kCertificate);
    EXPECT_EQ(client.Error(), c.error);
    // Refused in the handshake: the server heard an alert, and nothing was
    // sent under the session.
    EXPECT_TRUE(server.Failed());
  }
}

TEST(TlsKeyPins, AResumedSessionIsCheckedToo) {
  // A resumed session skips the certificate's verification: the pins must
  // still hold for the certificate the session was made with.
  const TlsCertificates& pki = TlsCertificates::Get();
  for (const Version version : {Version::kTls12, Version::kTls13}) {
    SCOPED_TRACE(version == Version::kTls12 ? "TLS 1.2" : "TLS 1.3");
    // Both connections share one server context: OpenSSL keeps the keys of its session tickets
    // there, so a new context could not take the session back.
    const TlsServerContext serverContext(ServerWith(pki.ServerCert, version));
    auto store = std::make_shared<TlsSessionStore>();
    {
      // Made without pins, so the session reaches the store; the second connection is the one with
      // a pin to violate.
      Connection first(serverContext, kAllAtOnce, "localhost", store, ContextOf({pki.CaFile, {}, {}, {}}));
      ASSERT_TRUE(first.client.Established()) << first.client.Error();
      // A TLS 1.3 client takes in its tickets when it reads after the handshake. Without this data
      // the store would stay empty and the second connection would be a full handshake.
      first.link.ServerSends("tickets come with the first data");
    }
    Connection second(serverContext, kAllAtOnce, "localhost", store,
                      ContextOf({pki.CaFile, {}, {}, PinOf(pki.ClientKey)}));
    EXPECT_FALSE(second.client.Established());
    // Shows that the pin was checked on a resumed session. A full handshake would fail with the
    // same error, and the test would prove nothing new.
    EXPECT_TRUE(second.server.Resumed()) << "the server took the session";
    EXPECT_EQ(second.client.FailureKind(), Failure::kCertificate);
    EXPECT_EQ(second.client.Error(), "public key not pinned");
  }
}

// --- The client's certificate. ---

TlsServerContext::Options DemandingACertificate(Version version) {
  TlsServerContext::Options options = ServerWith(TlsCertificates::Get().ServerCert, version);
  // Naming a CA here makes the server demand a client certificate and refuse one that this CA did
  // not issue.
  options.ClientCaFile = TlsCertificates::Get().CaFile;
  return options;
}

TEST(TlsClientCertificate, IsPresentedWhenTheServerDemandsIt) {
  const TlsCertificates& pki = TlsCertificates::Get();
  const struct {
    const char* what;
    std::string cert;
    // Empty when the key is to be read from the certificate's own file.
    std::string key;
  } identities[] = {
      {"certificate and key apart", pki.ClientCert, pki.ClientKey},
      {"both in one file", pki.ClientCertAndKey, ""},
  };
  for (const Version version : {Version::kTls12, Version::kTls13}) {
    const TlsServerContext serverContext(DemandingACertificate(version));
    for (const auto& identity : identities) {
      SCOPED_TRACE(std::string(version == Version::kTls12 ? "TLS 1.2, " : "TLS 1.3, ") + identity.what);
      Connection connection(serverContext, kAllAtOnce, "localhost", nullptr,
                            ContextOf({pki.CaFile, identity.cert, identity.key, {}}));
      auto& [server, client, link] = connection;
      ASSERT_TRUE(client.Established()) << client.Error();
      // In TLS 1.3 the client has finished before the server judges its certificate, so
      // Established alone does not prove acceptance. Data that arrives at the server does.
      link.ClientSends("USER alice\r\n");
      EXPECT_EQ(link.serverGot, "USER alice\r\n");
      EXPECT_EQ(server.ClientName(), "zavli client");
    }
  }
}

TEST(TlsClientCertificate, AServerThatRefusesItEndsTheSessionWithItsAlert) {
  // TLS 1.2 refuses within the handshake; TLS 1.3 once the client has
  // finished its part, with the first records read after it.
  const TlsCertificates& pki = TlsCertificates::Get();
  const struct {
    const char* what;
    Version version;
    std::string cert;
    // kHandshake when the alert arrives within the handshake, kProtocol when it arrives after the
    // client took the session for established.
    Failure failure;
    const char* error;
  } cases[] = {
      {"none, TLS 1.3", Version::kTls13, "", Failure::kProtocol, "tlsv13 alert certificate required"},
      {"another CA's, TLS 1.3", Version::kTls13, pki.UntrustedClientCert, Failure::kProtocol, "tlsv1 alert unknown ca"},
      {"none, TLS 1.2", Version::kTls12, "", Failure::kHandshake, "sslv3 alert handshake failure"},
      {"another CA's, TLS 1.2", Version::kTls12, pki.UntrustedClientCert, Failure::kHandshake,
       "tlsv1 alert unknown ca"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TlsServerContext serverContext(DemandingACertificate(c.version));
    // Create refuses a key without a certificate, so the cases with none leave both empty. The
    // other CA's certificate goes with the same ClientKey, which leaves its issuer as the server's
    // one complaint.
    const std::string key = c.cert.empty() ? "" : pki.ClientKey;
    Connection connection(serverContext, kAllAtOnce, "localhost", nullptr, ContextOf({pki.CaFile, c.cert, key, {}}));
    auto& [server, client, link] = connection;
    // In TLS 1.3 the client ends up both established and failed, so code that relies on the
    // session has to watch the status of later reads as well.
    EXPECT_EQ(client.Established(), c.version == Version::kTls13);
    EXPECT_EQ(link.clientStatus, Status::kFailed);
    EXPECT_EQ(client.FailureKind(), c.failure);
    EXPECT_EQ(client.Error(), c.error);
    EXPECT_EQ(link.serverGot, "");
  }
}

TEST(TlsClientCertificate, FilesThatCannotBeUsedAreRefusedWithTheirReason) {
  const TlsCertificates& pki = TlsCertificates::Get();
  const std::string fifo = pki.Dir + "/client-fifo.pem";
  ::unlink(fifo.c_str());
  // mkfifo fails on a name that exists, so a FIFO left by an earlier run has to be removed first.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An empty key means the certificate's file, which is why the error for the missing key names
  // that file. The encrypted key must be refused with a message, since OpenSSL by default would
  // ask for the passphrase on the terminal and hold up the program.
  const struct {
    const char* what;
    std::string cert;
    std::string key;
    std::string error;
  } cases[] = {
      {"no certificate file", "/nonexistent/client.pem", pki.ClientKey,
       "cannot read the client certificate /nonexistent/client.pem: No such file or directory"},
      // Opened without blocking: no writer would ever come.
      {"a FIFO for the certificate", fifo, pki.ClientKey, "the client certificate " + fifo + " is not a regular file"},
      {"a folder for the key", pki.ClientCert, pki.Dir, "the client key " + pki.Dir + " is not a regular file"},
      {"a key for the certificate", pki.ClientKey, pki.ClientKey,
       "the client certificate " + pki.ClientKey + " holds no certificate: no start line"},
      {"a certificate without its key", pki.ClientCert, "",
       "the client key " + pki.ClientCert + " holds no private key"},
      {"an encrypted key", pki.ClientCert, pki.EncryptedClientKey,
       "the client key " + pki.EncryptedClientKey + " is encrypted; give one without a passphrase"},
      {"another certificate's key", pki.ClientCert, pki.ServerKey,
       "the client key " + pki.ServerKey + " does not belong to the client certificate"},
      {"a key alone", "", pki.ClientKey, "the client key " + pki.ClientKey + " has no client certificate to go with"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    // The CA file is a good one in each case, so the refusal comes from the client's files alone.
    EXPECT_EQ(TlsClientContext::Create({pki.CaFile, c.cert, c.key, {}}, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
  ::unlink(fifo.c_str());
}

}  // namespace
}  // namespace zavli
