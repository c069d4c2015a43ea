#pragma once

#include <memory>
#include <string>

#include "platform/wsocket/tls_key_pins.h"

struct ssl_ctx_st;
struct x509_st;

namespace zavli {

// What a user says about the TLS of their connections. Empty texts keep the
// defaults: the system's trust store, no client certificate, no pins.
struct TlsClientSettings {
  // A PEM file of the certificates to trust instead of the system's store.
  // Each is trusted as it stands, also one that is no CA (a server's own
  // certificate, self-signed or not): the chain may end at it.
  std::string CaFile;
  // The client certificate to present when a server asks for one (PEM, any
  // intermediates after it), and its unencrypted key (empty: in CertFile).
  std::string CertFile;
  std::string KeyFile;
  // The public keys the server may have (see TlsKeyPins).
  std::string PinnedKeys;

  bool operator==(const TlsClientSettings&) const = default;
};

// What every TLS client connection of one user has in common: the trust
// anchors and the rules of verification, which no setting relaxes: the
// server's certificate chain must lead to a trusted certificate and name the
// host that was asked for, its dates must hold, its key must be pinned when
// pins are given, and the protocol is TLS 1.2 or later. Connections made
// from one context can hand sessions to each other through a
// TlsSessionStore. Created and used on one thread.
class TlsClientContext {
 public:
  // Returns null, with Error naming the file and the reason, when a file
  // cannot be used or the pins are malformed.
  static std::shared_ptr<TlsClientContext> Create(const TlsClientSettings& Settings, std::string& Error);
  // With an empty CaFile the system's trust store is used; otherwise only the
  // certificates of that PEM file are trusted.
  static std::shared_ptr<TlsClientContext> Create(const std::string& CaFile, std::string& Error);
  // Whether CertFile and KeyFile (see TlsClientSettings) can be presented,
  // without anything else of a context: false with Error as Create words it.
  static bool CheckClientIdentity(const std::string& CertFile, const std::string& KeyFile, std::string& Error);

  ~TlsClientContext();
  TlsClientContext(const TlsClientContext&) = delete;
  TlsClientContext& operator=(const TlsClientContext&) = delete;

  ssl_ctx_st* Native() const { return ctx_; }
  // What the context was made of.
  const TlsClientSettings& Settings() const { return settings_; }
  // The server's certificate has a pinned key, or there are no pins.
  bool KeyPinned(x509_st* Certificate) const { return pins_.Admit(Certificate); }

 private:
  explicit TlsClientContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
  TlsClientSettings settings_;
  TlsKeyPins pins_;
};

}  // namespace zavli
