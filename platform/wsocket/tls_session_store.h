#pragma once

#include <cstddef>
#include <vector>

struct ssl_session_st;
struct ssl_st;

namespace zavli {

// The TLS sessions one server has issued to a group of connections (an FTP
// control connection and its data connections), so that each new connection
// of the group resumes instead of starting over. Servers such as vsftpd
// refuse a data connection that does not resume the control connection's
// session.
//
// Sessions arrive whenever the server issues them: a TLS 1.2 session at the
// end of the handshake; TLS 1.3 tickets after it, as messages read with the
// application data, usually two after a full handshake and one after each
// resumption. A TLS 1.3 ticket may be good for one use only (servers with
// stateful tickets forget it once used), so the next connection gets the
// newest session not offered yet, and only when every session has been
// offered the newest one again (a TLS 1.2 session, or a reusable ticket). A
// session a server declined is forgotten. Used on one thread.
class TlsSessionStore {
 public:
  TlsSessionStore() = default;
  ~TlsSessionStore();
  TlsSessionStore(const TlsSessionStore&) = delete;
  TlsSessionStore& operator=(const TlsSessionStore&) = delete;

  // Takes over one reference to a session the server issued.
  void Add(ssl_session_st* Session);
  // The session for the next connection to offer, or null when there is
  // none; the store keeps its reference, and the connection offers a copy.
  ssl_session_st* NextToOffer();
  // Drops a session the server would not resume.
  void Forget(ssl_session_st* Session);
  void Clear();
  std::size_t Size() const { return entries_.size(); }

  // The slot of a connection's SSL object that points to the store of its
  // group (none: the connection keeps no sessions).
  static int SslIndex();
  // OpenSSL's new-session callback: hands the session to that store.
  static int KeepNewSession(ssl_st* Ssl, ssl_session_st* Session);

 private:
  struct Entry {
    ssl_session_st* session;
    bool offered;
  };
  // A server that issues a ticket per connection must not make the store
  // grow with a long session.
  static constexpr std::size_t kMaxSessions = 8;

  std::vector<Entry> entries_;  // oldest first
};

}  // namespace zavli
