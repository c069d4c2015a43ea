#pragma once

// A TLS client session and an in-process OpenSSL server joined by the test,
// without a network: what each side produces is delivered to the other, all
// at once or a few bytes at a time, and each side is stepped after every
// delivery, as a socket would.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/wsocket/tls_client_context.h"
#include "platform/wsocket/tls_session.h"
#include "platform/wsocket/tls_session_store.h"
#include "tests/fixtures/tls_certificates.h"
#include "tests/fixtures/tls_server_session.h"

namespace zavli::testing {

using fixtures::TlsCertificates;
using fixtures::TlsServerContext;
using fixtures::TlsServerSession;
using Status = TlsSession::Status;
using Version = TlsServerContext::Options::Version;

constexpr std::size_t kAllAtOnce = static_cast<std::size_t>(-1);

inline std::shared_ptr<TlsClientContext> TrustingTestCa() {
  std::string error;
  auto context = TlsClientContext::Create(TlsCertificates::Get().CaFile, error);
  EXPECT_NE(context, nullptr) << error;
  return context;
}

inline TlsServerContext::Options ServerWith(const std::string& cert, Version version = Version::kTls13,
                                            bool tickets = true) {
  TlsServerContext::Options options;
  options.CertFile = cert;
  options.KeyFile = TlsCertificates::Get().ServerKey;
  options.MaxVersion = version;
  options.Tickets = tickets;
  return options;
}

// A client and a server joined by the test: Run moves every byte either side
// has produced to the other, Chunk bytes at a time, and steps the receiver
// after each delivery (the client's handshake, then its reads), until
// neither side has anything left to say.
class Link {
 public:
  Link(TlsSession& client, TlsServerSession& server, std::size_t chunk)
      : client_(client), server_(server), chunk_(chunk) {}

  void Run() {
    StepClient();
    for (bool moved = true; moved;) {
      moved = false;
      while (client_.OutputSize() > 0) {
        const std::size_t n = std::min(chunk_, client_.OutputSize());
        server_.PutInput(client_.OutputData(), n);
        client_.ConsumeOutput(n);
        StepServer();
        moved = true;
      }
      for (std::string out = server_.TakeOutput(); !out.empty(); out = server_.TakeOutput()) {
        for (std::size_t at = 0; at < out.size(); at += chunk_) {
          client_.PutInput(out.data() + at, std::min(chunk_, out.size() - at));
          StepClient();
        }
        moved = true;
      }
    }
  }

  // Writes through the client and delivers.
  void ClientSends(const std::string& bytes) {
    std::size_t taken = 0;
    EXPECT_EQ(client_.Write(bytes.data(), bytes.size(), taken), Status::kOk);
    EXPECT_EQ(taken, bytes.size());
    Run();
  }

  void ServerSends(const std::string& bytes) {
    server_.Write(bytes);
    Run();
  }

  std::string clientGot;
  std::string serverGot;
  Status clientStatus = Status::kWantInput;

 private:
  void StepClient() {
    clientStatus = client_.Handshake();
    if (clientStatus != Status::kOk) return;
    char buffer[4096];
    std::size_t got = 0;
    while ((clientStatus = client_.Read(buffer, sizeof buffer, got)) == Status::kOk) clientGot.append(buffer, got);
  }

  void StepServer() {
    if (server_.Handshake()) serverGot += server_.Read();
  }

  TlsSession& client_;
  TlsServerSession& server_;
  std::size_t chunk_;
};

// A client and a server of the given context, linked and left where the
// handshake brought them.
struct Connection {
  Connection(const TlsServerContext& serverContext, std::size_t chunk, const std::string& host = "localhost",
             std::shared_ptr<TlsSessionStore> store = nullptr,
             std::shared_ptr<TlsClientContext> clientContext = TrustingTestCa())
      : server(serverContext), client(std::move(clientContext), host, std::move(store)), link(client, server, chunk) {
    link.Run();
  }

  TlsServerSession server;
  TlsSession client;
  Link link;
};


}  // namespace zavli::testing
