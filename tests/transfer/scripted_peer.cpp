/*
 * Plays the server end of FTP sessions for a test: the constructor opens a listener, then starts a
 * thread that accepts one client and runs the script against it. Control bytes gather in pending_
 * and leave it as CR LF lines, while data connections are plain descriptors or ssl_st handles that
 * the script holds until it passes them to a closing method. Whatever goes wrong ends in Fail,
 * which records a text and throws Stop to unwind the script to the thread's handler. The test's
 * thread reads results through Finish and Lines, so lines_ and failures_ are guarded by mutex_.
 */
#include "tests/transfer/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "tests/fixtures/loopback_listener.h"
#include "tests/fixtures/tls_server_session.h"

namespace zavli::testing {

namespace {

// BoundWaits divides this into whole seconds (5000 gives 5), so a value under 1000 would give a
// zero timeval, which switches the socket timeouts off.
constexpr int kWaitMs = 5000;

// Binds port 0 so that the kernel picks a free port, then reads the chosen one back with
// getsockname into port, in host byte order. The caller owns the descriptor.
int ListenOnLoopback(const std::string& host, int& port, int backlog = 4) {
  sockaddr_storage address{};
  socklen_t length = 0;
  test::MakeSocketAddress(host, 0, address, length);
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::listen(fd, backlog);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return fd;
}

// Also true at end of stream or on a socket error, so the caller's next read has to tell these
// from data.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, kWaitMs) == 1;
}

// Blocking TLS calls end after the same bound as every wait.
void BoundWaits(int fd) {
  const timeval bound{kWaitMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
}

}  // namespace

ScriptedPeer::ScriptedPeer(Script script, std::string address) : address_(std::move(address)) {
  listen_ = ListenOnLoopback(address_, port_);
  // The port is known before the thread starts, so Port() needs no lock. The closure uses this,
  // which is why the destructor must join before any member goes away.
  thread_ = std::thread([this, script = std::move(script)] {
    try {
      if (!Readable(listen_)) Fail("no client came");
      control_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      script(*this);
    } catch (const Stop&) {
    }
    // Reached after a normal end and after Stop alike, so the client sees its connection close
    // either way. SSL_free leaves a descriptor set with SSL_set_fd open, hence the separate close.
    if (controlTls_ != nullptr) SSL_free(controlTls_);
    controlTls_ = nullptr;
    if (control_ >= 0) ::close(control_);
    control_ = -1;
  });
}

ScriptedPeer::~ScriptedPeer() {
  // Joined first, because a running script may still use the listeners and the TLS context
  // released below.
  Finish();
  ::close(listen_);
  if (dataListen_ >= 0) ::close(dataListen_);
  if (tlsContext_ != nullptr) SSL_CTX_free(tlsContext_);
}

std::string ScriptedPeer::Finish() {
  // A joined thread is no longer joinable, so a test may call this and the destructor may call it
  // again.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

std::vector<std::string> ScriptedPeer::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// Never returns, and callers rely on that: Expect would otherwise append a read count of -1 as a
// huge size. Call it on the script's thread, where Stop is caught.
void ScriptedPeer::Fail(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_ += why + "\n";
  }
  throw Stop{};
}

void ScriptedPeer::Send(const std::string& bytes) {
  if (controlTls_ != nullptr) {
    SendTlsData(controlTls_, bytes);
    return;
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error return, and so into a recorded
  // failure, instead of a SIGPIPE.
  if (::send(control_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    Fail("could not send: " + bytes);
  }
}

std::string ScriptedPeer::Expect(const std::string& prefix) {
  for (;;) {
    // Buffered text is searched before any read, since one read may bring several lines: from
    // "USER a\r\nPASS b\r\n" this call returns "USER a" and leaves "PASS b\r\n" for the next.
    const auto end = pending_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 2);
      {
        // Recorded before the prefix is checked, so Lines also shows the line that stopped the
        // script.
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
      }
      if (line.rfind(prefix, 0) != 0) Fail("expected " + prefix + ", got " + line);
      return line;
    }
    char buffer[512];
    // Decrypted bytes kept inside OpenSSL are invisible to poll. After a 600-byte record, SSL_read
    // fills the 512-byte buffer and 88 bytes remain; polling for them would time out.
    const bool buffered = controlTls_ != nullptr && SSL_pending(controlTls_) > 0;
    if (!buffered && !Readable(control_)) Fail("no line came; expected " + prefix);
    const ssize_t n = controlTls_ != nullptr ? SSL_read(controlTls_, buffer, sizeof buffer)
                                             : ::recv(control_, buffer, sizeof buffer, 0);
    if (n <= 0) Fail("the client closed; expected " + prefix);
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void ScriptedPeer::ExpectClosed() {
  for (;;) {
    // Checked before reading, so a line that arrived together with an earlier one is caught too.
    // Bytes without a CR LF are tolerated.
    if (pending_.find("\r\n") != std::string::npos) Fail("a line came; expected the close: " + pending_);
    char buffer[512];
    if (!Readable(control_)) Fail("the client kept the control connection open");
    const ssize_t n = ::recv(control_, buffer, sizeof buffer, 0);
    // A reset counts as a close here, just like an orderly end.
    if (n <= 0) return;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void ScriptedPeer::CloseControl() {
  ::close(control_);
  // Keeps the thread's cleanup from closing the number again, which a data connection may have
  // been given meanwhile.
  control_ = -1;
}

void ScriptedPeer::NextSession(int WaitMs) {
  // The next session starts in the clear, as every session does.
  if (controlTls_ != nullptr) SSL_free(controlTls_);
  controlTls_ = nullptr;
  if (control_ >= 0) ::close(control_);
  control_ = -1;
  // Unread bytes of the old session must not be taken for the new one's first line. lines_ is kept
  // and runs on across sessions.
  pending_.clear();
  pollfd p{listen_, POLLIN, 0};
  if (::poll(&p, 1, WaitMs) != 1) Fail("no further session came");
  control_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
}

// The connection stays in the listener's queue, where NextSession can still take it.
bool ScriptedPeer::ClientComes(int WaitMs) {
  pollfd p{listen_, POLLIN, 0};
  return ::poll(&p, 1, WaitMs) == 1;
}

void ScriptedPeer::Login() {
  Send("220 scripted\r\n");
  Expect("USER");
  Send("331 password\r\n");
  Expect("PASS");
  Send("230 in\r\n");
  Expect("TYPE");
  Send("200 type\r\n");
}

std::string ScriptedPeer::ListenForData(const std::string& host, int backlog) {
  const int port = ListenForDataPort(backlog);
  // The port goes out as high and low byte: 50000 becomes 195,80, as 195 * 256 + 80 = 50000. The
  // host is only text, so a script can announce an address other than the one listened on.
  return "(" + host + "," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF) + ")";
}

int ScriptedPeer::ListenForDataPort(int backlog) {
  // A second call replaces the listener; connections already accepted from the old one stay
  // usable.
  if (dataListen_ >= 0) ::close(dataListen_);
  int port = 0;
  dataListen_ = ListenOnLoopback(address_, port, backlog);
  return port;
}

int ScriptedPeer::AcceptData() {
  if (!Readable(dataListen_)) Fail("no data connection came");
  return ::accept4(dataListen_, nullptr, nullptr, SOCK_CLOEXEC);
}

bool ScriptedPeer::DataConnectionWaiting() const {
  // Before any data listener exists the descriptor is -1, which poll skips, so the answer is
  // false.
  pollfd p{dataListen_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

int ScriptedPeer::ConnectData(const std::string& portLine, const std::string& source) {
  int h1, h2, h3, h4, p1, p2;
  int port = 0;
  char ipv6[64] = {};
  if (std::sscanf(portLine.c_str(), "PORT %d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2) == 6) {
    port = p1 * 256 + p2;
  } else if (std::sscanf(portLine.c_str(), "EPRT |2|%63[^|]|%d|", ipv6, &port) != 2 || std::string(ipv6) != "::1") {
    Fail("unreadable " + portLine);
  }
  // Whatever address the line names, the data connection goes to loopback.
  const int fd = test::ConnectTo(ipv6[0] != '\0' ? "::1" : "127.0.0.1", static_cast<uint16_t>(port), source);
  if (fd < 0) Fail("cannot connect to " + portLine + (source.empty() ? "" : " from " + source));
  return fd;
}

std::string ScriptedPeer::StrangerVisit(const std::string& portLine, const std::string& source) {
  const int fd = ConnectData(portLine, source);
  // The client may have closed already; what matters is that nothing of this
  // reaches the transfer.
  const std::string offer = "bytes of a stranger\r\n";
  ::send(fd, offer.data(), offer.size(), MSG_NOSIGNAL);
  std::string given;
  try {
    given = ReadDataToEnd(fd);
  } catch (const Stop&) {
    ::close(fd);
    // The descriptor is local to this call, so it is closed before the failure goes on to stop the
    // script.
    throw;
  }
  ::close(fd);
  return given;
}

void ScriptedPeer::SendData(int fd, const std::string& bytes) {
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    Fail("could not send data");
  }
}

void ScriptedPeer::DeliverAndQuit(int data, const std::string& firstReply, const std::string& bytes) {
  Send(firstReply + "\r\n");
  SendData(data, bytes);
  // The close marks the end of the file for the client, so it precedes the 226.
  CloseData(data);
  Send("226 Transfer complete.\r\n");
  Expect("QUIT");
  Send("221 Goodbye.\r\n");
}

std::string ScriptedPeer::ReceiveAndQuit(int data, const std::string& firstReply) {
  Send(firstReply + "\r\n");
  std::string bytes = ReadDataToEnd(data);
  CloseData(data);
  Send("226 Transfer complete.\r\n");
  Expect("QUIT");
  Send("221 Goodbye.\r\n");
  return bytes;
}

ScriptedPeer::TlsTransferSeen ScriptedPeer::TlsTransferAndQuit(int data, const std::string& firstReply, bool upload,
                                                               const std::string& bytes, bool anew) {
  Send(firstReply + "\r\n");
  ssl_st* tls = anew ? AcceptDataTlsAnew(data) : AcceptDataTls(data);
  TlsTransferSeen seen;
  // Both facts are read from the live connection, before EndTlsData frees it.
  seen.resumed = TlsResumed(tls);
  seen.clientName = ClientName(tls);
  if (upload) {
    seen.stored = ReadTlsDataToEnd(tls);
  } else {
    SendTlsData(tls, bytes);
  }
  EndTlsData(tls, data);
  Send("226 Transfer complete.\r\n");
  Expect("QUIT");
  Send("221 Goodbye.\r\n");
  return seen;
}

std::string ScriptedPeer::ReadDataToEnd(int fd) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    // The bound applies to each read, not to the whole stream. A reset ends the loop like a close,
    // with the bytes so far returned.
    if (!Readable(fd)) Fail("the data connection stayed open");
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

void ScriptedPeer::CloseData(int fd) { ::close(fd); }

void ScriptedPeer::ResetData(int fd) {
  // Lingering switched on with zero seconds makes close drop unsent data and send a reset instead
  // of an orderly end.
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

void ScriptedPeer::StartControlTls(const std::string& certFile, const std::string& keyFile,
                                   const std::string& clientCaFile) {
  // OpenSSL writes to the descriptor with write(2): a client that refused a
  // handshake and closed must not kill the test process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // Connections made from the old context hold their own reference to it, so it can be released
  // here.
  if (tlsContext_ != nullptr) SSL_CTX_free(tlsContext_);
  tlsContext_ = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(tlsContext_, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(tlsContext_, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tlsContext_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    Fail("cannot use the certificate " + certFile);
  }
  if (!clientCaFile.empty()) {
    static const unsigned char kContext[] = "zavli-scripted";
    // OpenSSL refuses to resume sessions when client certificates are verified and no context id
    // is set. The length leaves out the terminating null.
    SSL_CTX_set_session_id_context(tlsContext_, kContext, sizeof kContext - 1);
    if (SSL_CTX_load_verify_locations(tlsContext_, clientCaFile.c_str(), nullptr) != 1) {
      Fail("cannot use the client CA file " + clientCaFile);
    }
    SSL_CTX_set_client_CA_list(tlsContext_, SSL_load_client_CA_file(clientCaFile.c_str()));
    // Without the second flag a client that presents no certificate would still be accepted.
    SSL_CTX_set_verify(tlsContext_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  BoundWaits(control_);
  // Stored before the handshake, so that the thread's cleanup frees it when SSL_accept fails.
  controlTls_ = SSL_new(tlsContext_);
  SSL_set_fd(controlTls_, control_);
  if (SSL_accept(controlTls_) != 1) Fail("the control connection's TLS handshake failed");
}

ssl_st* ScriptedPeer::AcceptDataTls(int fd) {
  ssl_st* tls = TryAcceptDataTls(fd);
  if (tls == nullptr) Fail("the data connection's TLS handshake failed");
  return tls;
}

// Needs the context made by StartControlTls; sharing it is what lets the control connection's
// sessions resume here.
ssl_st* ScriptedPeer::TryAcceptDataTls(int fd) {
  BoundWaits(fd);
  SSL* tls = SSL_new(tlsContext_);
  SSL_set_fd(tls, fd);
  if (SSL_accept(tls) != 1) {
    SSL_free(tls);
    ::close(fd);
    // OpenSSL's error queue belongs to the thread, and a leftover entry could mislead
    // SSL_get_error on a later connection.
    ERR_clear_error();
    return nullptr;
  }
  return tls;
}

ssl_st* ScriptedPeer::AcceptDataTlsAnew(int fd) {
  BoundWaits(fd);
  SSL* tls = SSL_new(tlsContext_);
  // A context of its own: no session of the control connection fits it.
  static const unsigned char kAnew[] = "zavli-anew";
  // Set on this connection alone, so a session offered from the control connection does not match
  // and a full handshake follows.
  SSL_set_session_id_context(tls, kAnew, sizeof kAnew - 1);
  SSL_set_fd(tls, fd);
  if (SSL_accept(tls) != 1) {
    SSL_free(tls);
    ::close(fd);
    ERR_clear_error();
    Fail("the data connection's new TLS handshake failed");
  }
  return tls;
}

std::string ScriptedPeer::ClientName(ssl_st* tls) { return fixtures::ClientNameOf(tls); }

void ScriptedPeer::SendTlsData(ssl_st* tls, const std::string& bytes) {
  // Empty text is skipped because SSL_write is not defined for zero bytes.
  if (!bytes.empty() && SSL_write(tls, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size())) {
    Fail("could not send under TLS");
  }
}

std::string ScriptedPeer::ReadTlsDataToEnd(ssl_st* tls) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const int n = SSL_read(tls, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // Only a received close_notify gives this code; a bare close, a reset or a timeout falls
    // through to the failure.
    if (SSL_get_error(tls, n) == SSL_ERROR_ZERO_RETURN) return bytes;
    ERR_clear_error();
    Fail("the data stream ended without close_notify after " + std::to_string(bytes.size()) + " bytes");
  }
}

void ScriptedPeer::EndTlsData(ssl_st* tls, int fd) {
  // Called once, it sends close_notify without waiting for the client's own.
  SSL_shutdown(tls);
  SSL_free(tls);
  ::close(fd);
}

void ScriptedPeer::CutTlsData(ssl_st* tls, int fd) {
  // Freed without SSL_shutdown: no close_notify goes out.
  SSL_free(tls);
  ::close(fd);
}

bool ScriptedPeer::TlsResumed(ssl_st* tls) { return SSL_session_reused(tls) == 1; }

void ScriptedPeer::Pause(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }

}  // namespace zavli::testing
