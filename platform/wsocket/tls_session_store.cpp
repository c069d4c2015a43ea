#include "platform/wsocket/tls_session_store.h"

#include <openssl/ssl.h>

#include <algorithm>

namespace zavli {

TlsSessionStore::~TlsSessionStore() { Clear(); }

int TlsSessionStore::SslIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int TlsSessionStore::KeepNewSession(ssl_st* Ssl, ssl_session_st* Session) {
  // A copy, because OpenSSL marks the session of a connection that ends
  // without close_notify (a data connection cut, a failed transfer) as not
  // to be resumed, which must not spoil the group's other connections: since
  // TLS 1.1 such an end no longer forbids resumption (RFC 5246, 7.2.1).
  // OpenSSL frees its own reference when this returns 0.
  auto* store = static_cast<TlsSessionStore*>(SSL_get_ex_data(Ssl, SslIndex()));
  if (store != nullptr) store->Add(SSL_SESSION_dup(Session));
  return 0;
}

void TlsSessionStore::Add(ssl_session_st* Session) {
  if (Session == nullptr) return;
  if (!SSL_SESSION_is_resumable(Session)) {
    SSL_SESSION_free(Session);
    return;
  }
  if (entries_.size() == kMaxSessions) {
    SSL_SESSION_free(entries_.front().session);
    entries_.erase(entries_.begin());
  }
  entries_.push_back({Session, false});
}

ssl_session_st* TlsSessionStore::NextToOffer() {
  if (entries_.empty()) return nullptr;
  const auto fresh = std::find_if(entries_.rbegin(), entries_.rend(), [](const Entry& e) { return !e.offered; });
  Entry& chosen = fresh != entries_.rend() ? *fresh : entries_.back();
  chosen.offered = true;
  return chosen.session;
}

void TlsSessionStore::Forget(ssl_session_st* Session) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.session == Session; });
  if (it == entries_.end()) return;
  SSL_SESSION_free(it->session);
  entries_.erase(it);
}

void TlsSessionStore::Clear() {
  for (const Entry& entry : entries_) SSL_SESSION_free(entry.session);
  entries_.clear();
}

}  // namespace zavli
