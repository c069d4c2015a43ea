// The loop's side of TWSocket: readiness of the descriptor, the socket's own
// posted work, the SOCKS exchange and the dispatch of every event.

#include <sys/socket.h>

#include <cerrno>

#include "platform/wsocket/wsocket_impl.h"

namespace zavli {

namespace {

// While the data handler keeps reading full buffers, it is called again at
// once instead of after another readiness wait, up to this many times per
// readiness report so that other descriptors get their turn.
constexpr int kMaxReadRounds = 16;
// Likewise for a sender that hands over a block per OnDataSent: the event is
// raised again at once up to this many times (the blocks are gathered into
// one kernel write) before the loop runs again. Blocks of 1 KiB or more fill
// the gathering limit first.
constexpr int kMaxSendRounds = 64;

}  // namespace

void TWSocket::Impl::HandleHandlerException(Exception& error) {
  bool canClose = true;
  if (owner.OnBgException) {
    TBgExceptionEvent handler = owner.OnBgException;
    Frame frame(*this);
    try {
      handler(&owner, error, canClose);
    } catch (...) {
      // The exception handler's own failure stops here; the loop reports it.
      if (!frame.destroyed) EventLoop::Current().ReportException(std::current_exception());
    }
    if (frame.destroyed) return;
  }
  if (canClose) CloseSocket(true, 0);
}

void TWSocket::Impl::OnMessage(TMessage& message) {
  const uint64_t work = message.WParam;
  const auto error = static_cast<uint16_t>(message.LParam);
  switch (message.Msg) {
    case kMsgDnsDone:
      if (work != dnsSerial || !dnsPending) return;
      dnsPending = false;
      // The lookup has ended; its channel can go now that c-ares is not on the stack.
      resolver.Cancel();
      if (error == 0) {
        dnsResults = dnsAnswers;
        dnsResult = dnsResults.front();
      }
      Fire(owner.OnDnsLookupDone, error);
      return;
    case kMsgDataSent:
      if (work != serial) return;
      dataSentPosted = false;
      if (!AllSent() || state != wsConnected || closePosted) return;
      if (closeDelayed) {
        FinishDelayedClose();
        return;
      }
      if (dataSentOwed) RaiseDataSent();
      return;
    case kMsgDataAvailable:
      if (work != serial) return;
      dataAvailablePosted = false;
      if (state == wsConnected && !closePosted && !ReadingHeld() && ReadBuffered()) OnReadable();
      return;
    case kMsgCloseDelayed:
      if (work == serial && AllSent()) FinishDelayedClose();
      return;
    case kMsgTlsFailed:
      if (work == serial && tls != nullptr) TlsFailed(error);
      return;
    case kMsgCloseConnection:
      if (work == serial) EndConnection(error);
      return;
    case kMsgConnectFailed:
      if (work == serial) ConnectFailed(error);
      return;
    case kMsgSocksServerFound:
      if (work == serial && socksLookup) SocksServerFound(error);
      return;
    default:
      message.Result = DefWindowProc(window, message);
      return;
  }
}

void TWSocket::Impl::OnReady(uint32_t events) {
  switch (state) {
    case wsListening:
      if (owner.OnSessionAvailable) {
        Fire(owner.OnSessionAvailable, static_cast<uint16_t>(0));
      } else {
        // Nobody takes connections: refuse them rather than spin.
        const int taken = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (taken >= 0) ::close(taken);
      }
      return;
    case wsConnecting:
      CompleteConnect();
      return;
    case wsSocksConnected:
      if (events & IoWatcher::kWrite) {
        // A failed flush has closed the socket, and the handler that heard of
        // it may have freed it: nothing of it may be touched after that.
        if (!Flush()) return;
        UpdateInterest();
      }
      if (state == wsSocksConnected && (events & (IoWatcher::kRead | IoWatcher::kError))) SocksReadable();
      return;
    case wsConnected:
      // A Receive outside the data event (from a timer, say) met the end of
      // the stream or an error; the descriptor keeps reporting it, and the
      // session ends from here.
      if (!closePosted && (peerClosed || readError != 0)) {
        BeginPeerClose(static_cast<uint16_t>(peerClosed ? 0 : readError));
        return;
      }
      if (tls != nullptr && tls->phase != SocketTls::Phase::kOpen) {
        // The handshake and the wait after close_notify raise no data events.
        if ((events & (IoWatcher::kRead | IoWatcher::kError)) && !closePosted) {
          if (!TlsReadable()) return;
        }
        if ((events & IoWatcher::kWrite) && state == wsConnected && fd >= 0) OnWritable();
        return;
      }
      // A paused receiver hears of a hang-up or an error when it resumes;
      // a failed write still ends the session from OnWritable.
      if ((events & (IoWatcher::kRead | IoWatcher::kError)) && !peerClosed && !closePosted && !ReadingHeld()) {
        if (!OnReadable()) return;
      }
      if ((events & IoWatcher::kWrite) && state == wsConnected) OnWritable();
      return;
    default:
      return;
  }
}

void TWSocket::Impl::CompleteConnect() {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) {
    ConnectFailed(static_cast<uint16_t>(WinsockErrorFromErrno(error)));
    return;
  }
  if (viaSocks) {
    StartSocks();
    return;
  }
  state = wsConnected;
  UpdateInterest();
  Fire(owner.OnSessionConnected, static_cast<uint16_t>(0));
}

void TWSocket::Impl::RaceDone(int handle, int error) {
  if (handle < 0) {
    ConnectFailed(static_cast<uint16_t>(error));
    return;
  }
  // The winner becomes this socket's connection, and completes as a single
  // connect does.
  Open(handle, wsConnecting);
  CompleteConnect();
}

// The handler hears of the failure while the socket is still open, so that a
// Close() it calls still reports the end of the session; the socket closes
// quietly after it, when the handler left it open.
void TWSocket::Impl::ConnectFailed(uint16_t error) {
  lastError = error;
  if (Fire(owner.OnSessionConnected, error)) CloseSocket(false, 0);
}

void TWSocket::Impl::EndConnection(uint16_t error) {
  if (state == wsConnecting || state == wsSocksConnected) {
    ConnectFailed(error);
  } else {
    lastError = TlsCauseOfReset(error);
    CloseSocket(true, static_cast<uint16_t>(lastError));
  }
}

void TWSocket::Impl::StartSocks() {
  state = wsSocksConnected;
  socksOut.clear();
  socks.Start(socksRequest, socksOut);
  if (SendRaw(socksOut.data(), socksOut.size())) UpdateInterest();
}

void TWSocket::Impl::SocksReadable() {
  uint8_t reply[262];
  std::size_t wanted = socks.Wanted();
  if (wanted > sizeof reply) wanted = sizeof reply;
  const ssize_t n = ::recv(fd, reply, wanted, 0);
  SocksClient::Progress progress;
  socksOut.clear();
  if (n > 0) {
    progress = socks.Feed(reply, static_cast<std::size_t>(n), socksOut);
  } else if (n == 0) {
    progress = socks.PeerClosed();
  } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    return;
  } else {
    ConnectFailed(static_cast<uint16_t>(WinsockErrorFromErrno(errno)));
    return;
  }
  switch (progress) {
    case SocksClient::Progress::kWaiting:
      if (!socksOut.empty()) SendRaw(socksOut.data(), socksOut.size());
      return;
    case SocksClient::Progress::kFailed:
      ConnectFailed(static_cast<uint16_t>(socks.Error()));
      return;
    case SocksClient::Progress::kDone:
      state = wsConnected;
      UpdateInterest();
      Fire(owner.OnSessionConnected, static_cast<uint16_t>(0));
      return;
  }
}

bool TWSocket::Impl::OnReadable() {
  for (int round = 0; round < kMaxReadRounds; ++round) {
    receiveFilled = false;
    if (owner.OnDataAvailable) {
      if (!Fire(owner.OnDataAvailable, static_cast<uint16_t>(0))) return false;
    } else {
      Drain();
    }
    if (peerClosed || readError != 0) {
      BeginPeerClose(static_cast<uint16_t>(peerClosed ? 0 : readError));
      return true;
    }
    // A handler that paused hears again when it resumes.
    if (!receiveFilled || ReadingHeld()) break;
  }
  // Bytes already read ahead make the descriptor report nothing more: the
  // handler hears of them again from the loop instead.
  if (ReadBuffered() && !dataAvailablePosted && !ReadingHeld()) {
    dataAvailablePosted = true;
    Post(kMsgDataAvailable, serial, 0);
  }
  return true;
}

// Reads and drops what arrives on a connection without a data handler, so
// that the peer's close is still seen.
void TWSocket::Impl::Drain() {
  readAheadPos = readAheadLen;  // a handler removed meanwhile left these
  if (tls != nullptr) {
    TlsDrain();
    return;
  }
  char scratch[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n > 0) continue;
    if (n == 0) {
      peerClosed = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      readError = WinsockErrorFromErrno(errno);
    }
    return;
  }
}

// The connection ends: the socket stops reading and closes from the loop,
// once, raising OnSessionClosed with the error word.
void TWSocket::Impl::BeginPeerClose(uint16_t error) {
  if (closePosted) return;
  error = TlsCauseOfReset(error);
  if (error != 0) lastError = error;
  closePosted = true;
  UpdateInterest();
  Post(kMsgCloseConnection, serial, error);
}

void TWSocket::Impl::OnWritable() {
  if (!Flush()) return;
  if (!sendBuffer.Empty()) return;
  UpdateInterest();
  // Plaintext may still wait for the handshake.
  if (!AllSent()) return;
  if (closeDelayed) {
    FinishDelayedClose();
    return;
  }
  if (dataSentOwed && !closePosted) RaiseDataSent();
}

void TWSocket::Impl::FinishDelayedClose() {
  // An empty upload still completes the handshake and ends with close_notify;
  // the handshake's end asks again.
  if (tls != nullptr && tls->phase == SocketTls::Phase::kHandshake) return;
  if (tls != nullptr && (tls->phase == SocketTls::Phase::kOpen || tls->phase == SocketTls::Phase::kClosing)) {
    TlsCloseNotify();
    return;
  }
  CloseSocket(true, 0);
}

void TWSocket::Impl::RaiseDataSent() {
  gathering = true;
  gatherWrote = false;
  for (int round = 1;; ++round) {
    dataSentOwed = false;
    // A handler that closed the socket had its gathered bytes written by the close.
    if (!Fire(owner.OnDataSent, static_cast<uint16_t>(0))) return;
    // Gathering ended inside Send: the kernel is full (writability goes on
    // from here) or the write failed (the close is posted).
    if (!gathering) return;
    if (!dataSentOwed || gatherWrote || closeDelayed || closePosted || round == kMaxSendRounds) break;
  }
  EndGathering();
}

// The rounds are over: what they gathered goes to the kernel in one write.
// A sender still waiting for OnDataSent hears from the loop, once the kernel
// has taken everything; a delayed close follows the same way.
void TWSocket::Impl::EndGathering() {
  gathering = false;
  if (!SealPlain() || !WriteOut() || !AllSent()) return;
  if (closeDelayed) {
    Post(kMsgCloseDelayed, serial, 0);
  } else if (dataSentOwed) {
    PostDataSent();
  }
}

}  // namespace zavli
