#include "platform/wsocket/tls_client_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/wsocket/tls_openssl_error.h"
#include "platform/wsocket/tls_session_store.h"

namespace zavli {

std::shared_ptr<TlsClientContext> TlsClientContext::Create(const std::string& CaFile, std::string& Error) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    Error = "TLS is not available: " + TakeOpenSslError("SSL_CTX_new failed");
    return nullptr;
  }
  std::shared_ptr<TlsClientContext> context(new TlsClientContext(ctx));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const bool trusted = CaFile.empty() ? SSL_CTX_set_default_verify_paths(ctx) == 1
                                      : SSL_CTX_load_verify_locations(ctx, CaFile.c_str(), nullptr) == 1;
  if (!trusted) {
    Error = (CaFile.empty() ? std::string("cannot use the system's trust store")
                            : "cannot use the CA file " + CaFile) +
            ": " + TakeOpenSslError("no certificate found");
    return nullptr;
  }
  // The client side of the session cache: OpenSSL keeps nothing itself and
  // hands every new session to the store of the connection's group.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, TlsSessionStore::KeepNewSession);
  return context;
}

TlsClientContext::~TlsClientContext() { SSL_CTX_free(ctx_); }

}  // namespace zavli
