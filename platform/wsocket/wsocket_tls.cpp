// TLS under the socket's events: StartTls, the handshake driven by readiness,
// plaintext through the session both ways, and close_notify at CloseDelayed.
// The session does no I/O; every read and write of the descriptor is here or
// in the socket's own paths.
#include <sys/socket.h>

#include <cerrno>

#include "platform/loop/event_loop.h"
#include "platform/wsocket/tls_client_context.h"
#include "platform/wsocket/wsocket_impl.h"

namespace zavli {

namespace {

// One read from the kernel takes up to this much ciphertext: four full
// records, so a download costs a read per 64 KiB as without TLS.
constexpr std::size_t kCiphertextRead = 64 * 1024;
// Reads of one Receive at most. Records that carry no application data (key
// updates, tickets) give it nothing to return, and a peer that sends nothing
// else must not keep it reading for ever while the loop starves; what is
// left stays with the descriptor, which reports it again.
constexpr int kCiphertextReadsPerReceive = 4;

using Phase = SocketTls::Phase;
using Status = TlsSession::Status;

}  // namespace

int SocketTls::FailWith(int Word, const std::string& Text) {
  phase = Phase::kFailed;
  errorWord = Word;
  errorText = Text;
  return Word;
}

int SocketTls::Fail() {
  using Failure = TlsSession::Failure;
  const std::string& cause = session.Error();
  switch (session.FailureKind()) {
    case Failure::kCertificate:
      return FailWith(tlsErrCertificateRefused, "Certificate refused: " + cause);
    case Failure::kTruncated:
      return FailWith(tlsErrTruncated, "TLS stream cut without close_notify");
    case Failure::kProtocol:
      return FailWith(tlsErrProtocol, "TLS failure: " + cause);
    case Failure::kSetup:
      return FailWith(tlsErrSetup, "TLS setup failed: " + cause);
    case Failure::kHandshake:
    case Failure::kNone:
      break;
  }
  return FailWith(tlsErrHandshakeFailed, "TLS handshake failed: " + cause);
}

// --- The calls. ---

void TWSocket::StartTls(std::shared_ptr<TlsClientContext> Context, const std::string& Host,
                        std::shared_ptr<TlsSessionStore> Store) {
  impl_->StartTls(std::move(Context), Host, std::move(Store));
}

bool TWSocket::TlsActive() const { return impl_->tls != nullptr; }
bool TWSocket::TlsHandshaking() const {
  return impl_->tls != nullptr && impl_->tls->phase == SocketTls::Phase::kHandshake;
}
bool TWSocket::TlsEstablished() const { return impl_->tls != nullptr && impl_->tls->session.Established(); }
bool TWSocket::TlsClosing() const { return impl_->tls != nullptr && impl_->tls->phase == SocketTls::Phase::kClosing; }
std::string TWSocket::TlsSummary() const {
  return impl_->tls != nullptr && impl_->tls->session.Established() ? impl_->tls->session.Summary() : std::string();
}
std::string TWSocket::TlsProtocol() const {
  return impl_->tls != nullptr ? impl_->tls->session.Protocol() : std::string();
}
std::string TWSocket::TlsCipher() const {
  return impl_->tls != nullptr ? impl_->tls->session.Cipher() : std::string();
}
bool TWSocket::TlsResumed() const { return impl_->tls != nullptr && impl_->tls->session.Resumed(); }
std::string TWSocket::TlsErrorText() const { return impl_->tls != nullptr ? impl_->tls->errorText : std::string(); }

// --- The inside. ---

void TWSocket::Impl::StartTls(std::shared_ptr<TlsClientContext> context, const std::string& host,
                              std::shared_ptr<TlsSessionStore> store) {
  if (fd < 0 || state != wsConnected) throw ESocketException("StartTls: socket is not connected");
  if (tls != nullptr) throw ESocketException("StartTls: TLS has already started on this connection");
  if (context == nullptr) throw ESocketException("StartTls: no TLS context");
  tls = std::make_unique<SocketTls>(std::move(context), host, std::move(store));
  // Bytes read ahead came after the server's go-ahead: its first ciphertext.
  if (ReadAheadHolds()) {
    tls->session.PutInput(readAhead.get() + readAheadPos, readAheadLen - readAheadPos);
    readAheadPos = readAheadLen;
  }
  // The ClientHello; like every outcome of the handshake, a failure to set
  // the session up is reported from the loop.
  if (tls->session.Handshake() == Status::kFailed) {
    lastError = tls->Fail();
    Post(kMsgTlsFailed, serial, lastError);
    return;
  }
  TlsFlushOutput();
}

bool TWSocket::Impl::TlsFlushOutput() {
  TlsSession& session = tls->session;
  if (session.OutputSize() == 0) return true;
  // The records go straight from the session's output; what the kernel
  // leaves changes buffers rather than being copied, since a busy upload
  // leaves most of each gathering there.
  if (sendBuffer.Empty()) {
    const ssize_t n = ::send(fd, session.OutputData(), session.OutputSize(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      session.ConsumeOutput(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      lastError = WinsockErrorFromErrno(errno);
      session.ConsumeOutput(session.OutputSize());
      BeginPeerClose(static_cast<uint16_t>(lastError));
      return false;
    }
    if (session.OutputSize() == 0) return true;
  }
  session.MoveOutputInto(sendBuffer);
  UpdateInterest();
  return true;
}

bool TWSocket::Impl::SealPlain(bool sendNow) {
  if (tls == nullptr || tls->phase != Phase::kOpen || tls->plain.Empty()) return true;
  std::size_t taken = 0;
  const Status status = tls->session.Write(tls->plain.Data(), tls->plain.Size(), taken);
  tls->plain.Consume(taken);
  // What a renegotiation left untaken goes with the next seal, after a read.
  if (status == Status::kFailed) {
    lastError = tls->Fail();
    TlsFlushOutput();  // the alert that tells the server why
    BeginPeerClose(static_cast<uint16_t>(lastError));
    return false;
  }
  if (sendNow) return TlsFlushOutput();
  tls->session.MoveOutputInto(sendBuffer);
  return true;
}

TWSocket::Impl::Pull TWSocket::Impl::PullCiphertext() {
  for (;;) {
    char* space = tls->session.InputSpace(kCiphertextRead);
    const ssize_t n = ::recv(fd, space, kCiphertextRead, 0);
    if (n > 0) {
      tls->session.CommitInput(static_cast<std::size_t>(n));
      return Pull::kGot;
    }
    if (n == 0) {
      tls->session.InputEnded();
      return Pull::kEnded;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Pull::kEmpty;
    lastError = WinsockErrorFromErrno(errno);
    return Pull::kFailed;
  }
}

int TWSocket::Impl::TlsReceive(void* buffer, int size) {
  receiveFilled = false;
  switch (tls->phase) {
    case Phase::kOpen:
      break;
    case Phase::kFailed:
      return Fail(tls->errorWord);
    case Phase::kHandshake:
    case Phase::kClosing:
      // No plaintext is there for the caller before the handshake's end, nor
      // after our close_notify.
      return Fail(WSAEWOULDBLOCK);
  }
  TlsSession& session = tls->session;
  for (int reads = 0;;) {
    std::size_t got = 0;
    const Status status = session.Read(buffer, static_cast<std::size_t>(size), got);
    // A key update, a renegotiation's next flight or a failure's alert goes
    // out at once.
    TlsFlushOutput();
    if (status == Status::kOk || status == Status::kWantInput) SealHeldPlain();
    switch (status) {
      case Status::kOk:
        if (got == 0) continue;
        receiveFilled = got == static_cast<std::size_t>(size) || session.Pending();
        return static_cast<int>(got);
      case Status::kClosed:
        peerClosed = true;
        return 0;
      case Status::kFailed:
        readError = tls->Fail();
        return Fail(readError);
      case Status::kWantInput:
        break;
    }
    if (session.InputHasEnded()) {
      // The session asks for more of a stream that has ended: a cut.
      readError = tls->FailWith(tlsErrTruncated, "TLS stream cut without close_notify");
      return Fail(readError);
    }
    if (reads++ == kCiphertextReadsPerReceive) return Fail(WSAEWOULDBLOCK);
    switch (PullCiphertext()) {
      case Pull::kGot:
      case Pull::kEnded:
        continue;
      case Pull::kEmpty:
        return Fail(WSAEWOULDBLOCK);
      case Pull::kFailed:
        readError = lastError;
        return Fail(readError);
    }
  }
}

void TWSocket::Impl::SealHeldPlain() {
  // The records the session read may have ended a renegotiation, which often
  // brings no application data at all: that is when the held plaintext goes.
  if (tls->phase != Phase::kOpen || tls->plain.Empty() || gathering || closePosted) return;
  if (!SealPlain() || !AllSent()) return;
  // The kernel took the rest at once: the sender waiting for OnDataSent, or
  // a delayed close, hears from the loop as after any send.
  if (closeDelayed) {
    Post(kMsgCloseDelayed, serial, 0);
  } else if (dataSentOwed) {
    PostDataSent();
  }
}

void TWSocket::Impl::TlsDrain() {
  char scratch[16384];
  while (tls->phase == Phase::kOpen && TlsReceive(scratch, sizeof scratch) > 0) {
  }
}

bool TWSocket::Impl::TlsReadable() {
  if (tls->phase == Phase::kFailed || tls->phase == Phase::kOpen) return true;
  const Pull pull = PullCiphertext();
  if (pull == Pull::kEmpty) return true;
  if (tls->phase == Phase::kHandshake) {
    if (pull == Pull::kFailed) {
      const int word = lastError;
      tls->FailWith(word, "TLS handshake failed: " + WSocketErrorDesc(word) + " (Winsock error #" +
                              std::to_string(word) + ")");
      return TlsFailed(static_cast<uint16_t>(word));
    }
    return AdvanceHandshake();
  }
  // Closing: what the server still sends is read and dropped until its
  // close_notify, the end of the stream, or an error; the upload's fate is
  // the server's reply to tell.
  if (pull != Pull::kFailed) {
    char scratch[16384];
    for (;;) {
      std::size_t got = 0;
      const Status status = tls->session.Read(scratch, sizeof scratch, got);
      TlsFlushOutput();
      if (status == Status::kOk) continue;
      if (status == Status::kWantInput && !tls->session.InputHasEnded()) return true;
      break;
    }
  }
  CloseSocket(true, 0);
  return false;
}

uint16_t TWSocket::Impl::TlsCauseOfReset(uint16_t error) {
  if (tls == nullptr || fd < 0 || (error != WSAECONNRESET && error != WSAECONNABORTED)) return error;
  if (tls->phase != Phase::kOpen && tls->phase != Phase::kHandshake) return error;
  // A server that ends a session with an alert and closes at once (as one
  // that refuses the client's certificate does, under TLS 1.3 after the
  // handshake) resets the connection when our next bytes reach it; the
  // send that meets the reset is often the first to hear of it, while the
  // alert still waits in the kernel. The alert tells the cause.
  const int saved = lastError;
  while (PullCiphertext() == Pull::kGot) {
  }
  lastError = saved;
  TlsSession& session = tls->session;
  Status status = Status::kOk;
  for (std::size_t got = 1; status == Status::kOk && got > 0;) {
    char scratch[4096];
    status = session.Read(scratch, sizeof scratch, got);
  }
  session.ConsumeOutput(session.OutputSize());
  // A stream that merely ended says no more than the reset does.
  if (status != Status::kFailed || session.FailureKind() == TlsSession::Failure::kTruncated) return error;
  return static_cast<uint16_t>(tls->Fail());
}

bool TWSocket::Impl::AdvanceHandshake() {
  const Status status = tls->session.Handshake();
  // The next flight, or the alert that tells the server why it failed.
  const bool flushed = TlsFlushOutput();
  switch (status) {
    case Status::kWantInput:
      if (!tls->session.InputHasEnded()) return true;
      return TlsFailed(static_cast<uint16_t>(
          tls->FailWith(tlsErrHandshakeFailed, "TLS handshake failed: the server closed the connection")));
    case Status::kOk:
      break;
    case Status::kClosed:
      return TlsFailed(static_cast<uint16_t>(
          tls->FailWith(tlsErrHandshakeFailed, "TLS handshake failed: the server closed the connection")));
    case Status::kFailed:
      return TlsFailed(static_cast<uint16_t>(tls->Fail()));
  }
  tls->phase = Phase::kOpen;
  if (!flushed) return true;  // the failed send has posted the close
  if (!Fire(owner.OnTlsDone, static_cast<uint16_t>(0))) return false;
  if (!TlsOpen()) return true;
  // Plaintext handed over during the handshake goes now; a sender waiting
  // for OnDataSent, or a delayed close, hears once the kernel has it.
  if (!SealPlain()) return true;
  if (AllSent() && !gathering) {
    if (closeDelayed) {
      Post(kMsgCloseDelayed, serial, 0);
    } else if (dataSentOwed) {
      PostDataSent();
    }
  }
  UpdateInterest();
  // Records that came with the handshake's last flight (tickets, the
  // greeting of an implicit session) are in the input already: the
  // descriptor will not report them again.
  if (tls->session.Pending() || tls->session.InputHasEnded()) return OnReadable();
  return true;
}

bool TWSocket::Impl::TlsFailed(uint16_t word) {
  lastError = word;
  if (!Fire(owner.OnTlsDone, word)) return false;
  BeginPeerClose(word);
  return true;
}

void TWSocket::Impl::TlsCloseNotify() {
  if (tls->phase == Phase::kOpen) {
    tls->phase = Phase::kClosing;
    tls->session.Shutdown();
    if (!TlsFlushOutput()) return;
    const uint64_t connection = serial;
    tls->closeTimer = EventLoop::Current().AddTimer(SocketTls::kCloseNotifyWaitMs, [this, connection] {
      if (tls != nullptr) tls->closeTimer = 0;
      if (connection == serial && fd >= 0) CloseSocket(true, 0);
    });
  }
  // The kernel takes the rest first; writability brings the socket back.
  if (!sendBuffer.Empty()) return;
  if (!tls->shutWrite) {
    // The server reads our end of stream, not a reset.
    ::shutdown(fd, SHUT_WR);
    tls->shutWrite = true;
  }
  if (tls->session.CloseNotifyReceived() || tls->session.InputHasEnded() || peerClosed) {
    CloseSocket(true, 0);
    return;
  }
  UpdateInterest();
}

void TWSocket::Impl::CancelTlsTimer() {
  if (tls == nullptr || tls->closeTimer == 0) return;
  EventLoop::Current().CancelTimer(tls->closeTimer);
  tls->closeTimer = 0;
}

}  // namespace zavli
