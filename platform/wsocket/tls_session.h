#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/wsocket/send_buffer.h"

struct ssl_st;
struct ssl_session_st;

namespace zavli {

class TlsClientContext;
class TlsSessionStore;

// The client side of one TLS connection as a state machine that does no I/O,
// the way SocksClient is: the socket hands it the ciphertext it reads
// (PutInput, InputEnded), sends what it produces (Output...), and moves the
// plaintext through Read and Write. Whatever a call produced for the network
// is waiting in the output afterwards, after a failure too (the alert that
// tells the server why), so the socket sends it after every call.
//
// The certificate is always verified against the context's trust anchors and
// the host the connection was asked for. With a store, the connection offers
// the session the store chooses and hands the store every session the server
// issues; that includes TLS 1.3 tickets, which come after the handshake and
// are taken in by Read, so a connection that only sends should still read:
// also because closing a socket with unread bytes makes the kernel reset the
// connection, and a server then loses the end of an upload.
//
// Status of a call:
//   kOk        the call did all it was asked;
//   kWantInput it needs more ciphertext (and, for Write, took only part);
//   kClosed    Read: the server ended the stream with close_notify;
//   kFailed    FailureKind() and Error() tell why; the session is dead.
// Used on one thread.
class TlsSession {
 public:
  enum class Status { kOk, kWantInput, kClosed, kFailed };
  enum class Failure {
    kNone,
    kSetup,        // the session could not be set up (such as an empty host)
    kHandshake,    // the handshake failed: a protocol version, an alert, a cut
    kCertificate,  // the server's certificate was refused
    kTruncated,    // the stream ended without close_notify
    kProtocol,     // a bad record or an alert after the handshake
  };

  // Host is the name or the IPv4 or IPv6 address the certificate must name;
  // a name is also sent as SNI. Store may be null: no resumption.
  TlsSession(std::shared_ptr<TlsClientContext> Context, const std::string& Host,
             std::shared_ptr<TlsSessionStore> Store);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // --- Ciphertext. ---
  void PutInput(const void* Data, std::size_t Length);
  // The same without a copy: room for Length bytes that the caller fills
  // (with a read from the kernel) and then commits.
  char* InputSpace(std::size_t Length) { return input_.Space(Length); }
  void CommitInput(std::size_t Length) { input_.Commit(Length); }
  bool InputHasEnded() const { return input_ended_; }
  // The transport's end of stream: after it, whatever the input lacks is
  // missing for good.
  void InputEnded();
  const char* OutputData() const { return output_.Data(); }
  std::size_t OutputSize() const { return output_.Size(); }
  void ConsumeOutput(std::size_t Length) { output_.Consume(Length); }
  // Hands the whole output to a buffer of the socket's (without a copy when
  // that buffer is empty).
  void MoveOutputInto(SendBuffer& Buffer) { output_.MoveInto(Buffer); }

  // --- Handshake. The first call puts the ClientHello into the output;
  // call again after each input until it returns kOk or kFailed. ---
  Status Handshake();
  bool Established() const { return established_; }

  // --- Plaintext, once established. ---
  // Reads up to Capacity bytes into Buffer; Got is the count (> 0 only with
  // kOk). Call until it returns something else than kOk: records already in
  // the input may hold more.
  Status Read(void* Buffer, std::size_t Capacity, std::size_t& Got);
  // Ciphertext or decrypted bytes are waiting that the descriptor will not
  // signal again: a socket that stops reading early must come back for them.
  // The start of a record whose rest has not come yet is not pending: only
  // the descriptor can bring what it lacks.
  bool Pending() const;
  // Encrypts Data into the output. Taken is the count taken: all of it with
  // kOk; fewer with kWantInput, while the server renegotiates.
  Status Write(const void* Data, std::size_t Length, std::size_t& Taken);
  // Puts close_notify into the output, after everything written so far.
  void Shutdown();
  bool CloseNotifySent() const { return close_notify_sent_; }
  bool CloseNotifyReceived() const { return close_notify_received_; }

  // --- After the handshake. ---
  std::string Protocol() const;  // "TLSv1.3"
  std::string Cipher() const;    // "TLS_AES_256_GCM_SHA384"
  bool Resumed() const;
  // "TLSv1.3, TLS_AES_256_GCM_SHA384, session resumed" ("new session").
  std::string Summary() const;

  // --- After kFailed. ---
  Failure FailureKind() const { return failure_; }
  // OpenSSL's words for the cause: "certificate has expired", "hostname
  // mismatch", "unexpected eof while reading", "tlsv1 alert protocol
  // version" ...
  const std::string& Error() const { return error_; }

 private:
  friend struct TlsBufferBio;

  Status Fail(Failure Kind, const std::string& Text);
  Status FailFromSsl(int Result);
  bool SetUp(const std::string& Host);
  void AfterHandshake();

  std::shared_ptr<TlsClientContext> context_;
  std::shared_ptr<TlsSessionStore> store_;
  ssl_st* ssl_ = nullptr;
  ssl_session_st* offered_ = nullptr;  // the store's session offered, until the handshake's end
  SendBuffer input_;
  SendBuffer output_;
  bool input_ended_ = false;
  bool established_ = false;
  bool close_notify_sent_ = false;
  bool close_notify_received_ = false;
  Failure failure_ = Failure::kNone;
  std::string error_;
};

}  // namespace zavli
