#include "platform/wsocket/tls_client_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "platform/wsocket/tls_client_identity.h"
#include "platform/wsocket/tls_openssl_error.h"
#include "platform/wsocket/tls_session_store.h"

namespace zavli {

namespace {

// Where a context's SSL_CTX points back to it, for the verification.
int ContextIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL's verification has passed for the certificate at hand; the server's
// own (depth 0) must also carry a pinned key. A refusal here ends the
// handshake with an alert, before anything of ours is sent.
int VerifyWithPins(int preverified, X509_STORE_CTX* store) {
  if (preverified != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
  const auto* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto* context =
      ssl != nullptr ? static_cast<const TlsClientContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()))
                     : nullptr;
  if (context != nullptr && context->KeyPinned(X509_STORE_CTX_get_current_cert(store))) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

}  // namespace

std::shared_ptr<TlsClientContext> TlsClientContext::Create(const std::string& CaFile, std::string& Error) {
  return Create(TlsClientSettings{CaFile, {}, {}, {}}, Error);
}

std::shared_ptr<TlsClientContext> TlsClientContext::Create(const TlsClientSettings& Settings, std::string& Error) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    Error = "TLS is not available: " + TakeOpenSslError("SSL_CTX_new failed");
    return nullptr;
  }
  std::shared_ptr<TlsClientContext> context(new TlsClientContext(ctx));
  context->settings_ = Settings;
  if (!TlsKeyPins::Parse(Settings.PinnedKeys, context->pins_, Error)) {
    Error = "the pinned keys: " + Error;
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_ex_data(ctx, ContextIndex(), context.get());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, context->pins_.Empty() ? nullptr : VerifyWithPins);
  const std::string& caFile = Settings.CaFile;
  const bool trusted = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx) == 1
                                      : SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) == 1;
  if (!trusted) {
    Error = (caFile.empty() ? std::string("cannot use the system's trust store") : "cannot use the CA file " + caFile) +
            ": " + TakeOpenSslError("no certificate found");
    return nullptr;
  }
  // A file of the user's own may hold the server's certificate itself: the
  // chain then ends there, as it ends at a CA. The system's store keeps its
  // usual rule, that a chain ends at a root.
  if (!caFile.empty()) X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx), X509_V_FLAG_PARTIAL_CHAIN);
  if (Settings.CertFile.empty() && !Settings.KeyFile.empty()) {
    Error = "the client key " + Settings.KeyFile + " has no client certificate to go with";
    return nullptr;
  }
  if (!Settings.CertFile.empty() && !UseClientIdentity(ctx, Settings.CertFile, Settings.KeyFile, Error)) {
    return nullptr;
  }
  // The client side of the session cache: OpenSSL keeps nothing itself and
  // hands every new session to the store of the connection's group.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, TlsSessionStore::KeepNewSession);
  return context;
}

bool TlsClientContext::CheckClientIdentity(const std::string& CertFile, const std::string& KeyFile,
                                           std::string& Error) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    Error = "TLS is not available: " + TakeOpenSslError("SSL_CTX_new failed");
    return false;
  }
  const bool usable = UseClientIdentity(ctx, CertFile, KeyFile, Error);
  SSL_CTX_free(ctx);
  return usable;
}

TlsClientContext::~TlsClientContext() { SSL_CTX_free(ctx_); }

}  // namespace zavli
