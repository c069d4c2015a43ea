#pragma once

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace zavli {

// What every TLS client connection of one user has in common: the trust
// anchors and the rules of verification, which no setting relaxes: the
// server's certificate chain must lead to a trusted CA and name the host that
// was asked for, and the protocol is TLS 1.2 or later. Connections made from
// one context can hand sessions to each other through a TlsSessionStore.
// Created and used on one thread.
class TlsClientContext {
 public:
  // With an empty CaFile the system's trust store is used; otherwise only the
  // CA certificates of that PEM file are trusted. Returns null, with Error
  // naming the file and OpenSSL's reason, when the file cannot be used.
  static std::shared_ptr<TlsClientContext> Create(const std::string& CaFile, std::string& Error);

  ~TlsClientContext();
  TlsClientContext(const TlsClientContext&) = delete;
  TlsClientContext& operator=(const TlsClientContext&) = delete;

  ssl_ctx_st* Native() const { return ctx_; }

 private:
  explicit TlsClientContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
};

}  // namespace zavli
