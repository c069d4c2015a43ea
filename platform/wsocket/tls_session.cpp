#include "platform/wsocket/tls_session.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "platform/wsocket/tls_client_context.h"
#include "platform/wsocket/tls_key_pins.h"
#include "platform/wsocket/tls_openssl_error.h"
#include "platform/wsocket/tls_session_store.h"

namespace zavli {

// The session's two byte queues as the BIO that OpenSSL reads ciphertext from
// and writes ciphertext to. It never blocks and never touches a descriptor:
// reading an empty input asks to retry (or reports the end of the stream once
// the transport has ended), and writing always takes everything. The socket
// can thus send straight from the output and fill the input with what it
// received, without a BIO pair's copies in between.
struct TlsBufferBio {
  static TlsSession& Of(BIO* bio) { return *static_cast<TlsSession*>(BIO_get_data(bio)); }

  static int Write(BIO* bio, const char* data, size_t length, size_t* written) {
    BIO_clear_retry_flags(bio);
    Of(bio).output_.Append(data, length);
    *written = length;
    return 1;
  }

  static int Read(BIO* bio, char* data, size_t length, size_t* read) {
    BIO_clear_retry_flags(bio);
    TlsSession& session = Of(bio);
    *read = std::min(length, session.input_.Size());
    if (*read == 0) {
      if (!session.input_ended_) BIO_set_retry_read(bio);
      return 0;
    }
    std::copy_n(session.input_.Data(), *read, data);
    session.input_.Consume(*read);
    return 1;
  }

  static long Control(BIO* bio, int command, long, void*) {
    TlsSession& session = Of(bio);
    switch (command) {
      case BIO_CTRL_FLUSH:
        return 1;
      case BIO_CTRL_EOF:
        // OpenSSL tells a cut stream from a want-read by this answer.
        return session.input_ended_ && session.input_.Empty() ? 1 : 0;
      case BIO_CTRL_PENDING:
        return static_cast<long>(session.input_.Size());
      default:
        return 0;
    }
  }

  static int Create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  static BIO_METHOD* Method() {
    static BIO_METHOD* const method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zavli TLS buffers");
      BIO_meth_set_write_ex(m, Write);
      BIO_meth_set_read_ex(m, Read);
      BIO_meth_set_ctrl(m, Control);
      BIO_meth_set_create(m, Create);
      return m;
    }();
    return method;
  }
};

namespace {

// An address literal, without the brackets of a URL or the zone of a
// link-local address: such a host is checked against the certificate's IP
// address entries, never against its names.
bool IsAddressLiteral(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string Unbracketed(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

TlsSession::TlsSession(std::shared_ptr<TlsClientContext> Context, const std::string& Host,
                       std::shared_ptr<TlsSessionStore> Store)
    : context_(std::move(Context)), store_(std::move(Store)) {
  ERR_clear_error();
  ssl_ = SSL_new(context_->Native());
  if (ssl_ == nullptr) {
    Fail(Failure::kSetup, "TLS is not available: " + TakeOpenSslError("SSL_new failed"));
    return;
  }
  BIO* bio = BIO_new(TlsBufferBio::Method());
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);
  // Every record written is reported at once, so that Write can tell how much
  // it took when a renegotiation stops it half-way.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_set_connect_state(ssl_);
  if (!SetUp(Host)) return;
  if (store_ != nullptr) {
    SSL_set_ex_data(ssl_, TlsSessionStore::SslIndex(), store_.get());
    offered_ = store_->NextToOffer();
    if (offered_ != nullptr) {
      // Held until the handshake tells whether the server took it, so that
      // its address cannot pass to another session meanwhile.
      SSL_SESSION_up_ref(offered_);
      // A copy, for the reason TlsSessionStore::KeepNewSession gives.
      SSL_SESSION* copy = SSL_SESSION_dup(offered_);
      SSL_set_session(ssl_, copy);
      SSL_SESSION_free(copy);
    }
  }
}

TlsSession::~TlsSession() {
  if (offered_ != nullptr) SSL_SESSION_free(offered_);
  if (ssl_ != nullptr) SSL_free(ssl_);
}

bool TlsSession::SetUp(const std::string& Host) {
  const std::string host = Unbracketed(Host);
  if (host.empty()) {
    Fail(Failure::kSetup, "no host name to check the certificate against");
    return false;
  }
  const std::string address = host.substr(0, host.find('%'));
  bool set = false;
  if (IsAddressLiteral(address)) {
    set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), address.c_str()) == 1;
  } else {
    // A name that is no valid SNI (such as one with a blank) is still checked
    // against the certificate, where it matches nothing.
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    ERR_clear_error();
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    set = SSL_set1_host(ssl_, host.c_str()) == 1;
  }
  if (!set) Fail(Failure::kSetup, "cannot check the certificate against " + host + ": " + TakeOpenSslError("bad host"));
  return set;
}

void TlsSession::PutInput(const void* Data, std::size_t Length) { input_.Append(Data, Length); }

void TlsSession::InputEnded() { input_ended_ = true; }

TlsSession::Status TlsSession::Handshake() {
  if (failure_ != Failure::kNone) return Status::kFailed;
  if (established_) return Status::kOk;
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_);
  if (result != 1) return FailFromSsl(result);
  // A resumed session skips the verification, and its pins with it: the
  // certificate it was made with is checked again.
  if (!context_->KeyPinned(SSL_get0_peer_certificate(ssl_))) {
    return Fail(Failure::kCertificate, TlsKeyPins::kNotPinnedText);
  }
  established_ = true;
  AfterHandshake();
  return Status::kOk;
}

void TlsSession::AfterHandshake() {
  if (offered_ == nullptr) return;
  if (SSL_session_reused(ssl_) != 1) store_->Forget(offered_);
  SSL_SESSION_free(offered_);
  offered_ = nullptr;
}

TlsSession::Status TlsSession::Read(void* Buffer, std::size_t Capacity, std::size_t& Got) {
  Got = 0;
  if (close_notify_received_) return Status::kClosed;
  const Status handshake = Handshake();
  if (handshake != Status::kOk) return handshake;
  if (Capacity == 0) return Status::kOk;
  ERR_clear_error();
  const int result = SSL_read_ex(ssl_, Buffer, Capacity, &Got);
  return result == 1 ? Status::kOk : FailFromSsl(result);
}

bool TlsSession::Pending() const {
  return failure_ == Failure::kNone && (!input_.Empty() || (ssl_ != nullptr && SSL_pending(ssl_) > 0));
}

TlsSession::Status TlsSession::Write(const void* Data, std::size_t Length, std::size_t& Taken) {
  Taken = 0;
  const Status handshake = Handshake();
  if (handshake != Status::kOk) return handshake;
  const auto* bytes = static_cast<const char*>(Data);
  while (Taken < Length) {
    std::size_t written = 0;
    ERR_clear_error();
    const int result = SSL_write_ex(ssl_, bytes + Taken, Length - Taken, &written);
    if (result != 1) return FailFromSsl(result);
    Taken += written;
  }
  return Status::kOk;
}

void TlsSession::Shutdown() {
  if (failure_ != Failure::kNone || close_notify_sent_ || !established_) return;
  ERR_clear_error();
  // 0 once our close_notify is in the output, 1 when the server's had come
  // first; both are what was asked.
  if (SSL_shutdown(ssl_) >= 0) close_notify_sent_ = true;
  ERR_clear_error();
}

std::string TlsSession::Protocol() const { return established_ ? SSL_get_version(ssl_) : ""; }

std::string TlsSession::Cipher() const {
  const SSL_CIPHER* cipher = established_ ? SSL_get_current_cipher(ssl_) : nullptr;
  return cipher != nullptr ? SSL_CIPHER_get_name(cipher) : "";
}

bool TlsSession::Resumed() const { return established_ && SSL_session_reused(ssl_) == 1; }

std::string TlsSession::Summary() const {
  return Protocol() + ", " + Cipher() + ", " + (Resumed() ? "session resumed" : "new session");
}

TlsSession::Status TlsSession::Fail(Failure Kind, const std::string& Text) {
  failure_ = Kind;
  error_ = Text;
  return Status::kFailed;
}

TlsSession::Status TlsSession::FailFromSsl(int Result) {
  switch (SSL_get_error(ssl_, Result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      ERR_clear_error();
      return Status::kWantInput;
    case SSL_ERROR_ZERO_RETURN:
      close_notify_received_ = true;
      ERR_clear_error();
      return Status::kClosed;
    default:
      break;
  }
  if (!established_) {
    // The verification's own verdict names the cause better than the
    // handshake's "certificate verify failed".
    const long verdict = SSL_get_verify_result(ssl_);
    if (verdict != X509_V_OK) {
      ERR_clear_error();
      // The one refusal of our own: the key is not pinned.
      return Fail(Failure::kCertificate, verdict == X509_V_ERR_APPLICATION_VERIFICATION
                                             ? TlsKeyPins::kNotPinnedText
                                             : X509_verify_cert_error_string(verdict));
    }
    return Fail(Failure::kHandshake, TakeOpenSslError("the TLS handshake failed"));
  }
  const bool cut = ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
  return Fail(cut ? Failure::kTruncated : Failure::kProtocol, TakeOpenSslError("TLS failure"));
}

}  // namespace zavli
