#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/wsocket/send_buffer.h"
#include "platform/wsocket/tls_session.h"

namespace zavli {

// The TLS of one connection of a TWSocket, from StartTls until the socket
// opens its next connection (so that the failure's text outlives the close).
// The socket keeps every read, write and readiness decision; this holds what
// lies between its buffers and the session: the plaintext not encrypted yet,
// and where the connection stands.
//
// A TLS socket's send buffer holds only bytes for the wire (ciphertext, and
// bytes sent in the clear before StartTls); plaintext waits here while a
// gathering of OnDataSent rounds goes on (it is then encrypted in one piece,
// which makes full 16 KiB records) or until the handshake is done.
struct SocketTls {
  enum class Phase {
    kHandshake,  // until OnTlsDone
    kOpen,       // plaintext both ways
    kClosing,    // CloseDelayed: close_notify sent, waiting for the server's
    kFailed,     // the session is dead; the connection's close is under way
  };

  SocketTls(std::shared_ptr<TlsClientContext> Context, const std::string& Host,
            std::shared_ptr<TlsSessionStore> Store)
      : session(std::move(Context), Host, std::move(Store)) {}

  TlsSession session;
  Phase phase = Phase::kHandshake;
  SendBuffer plain;
  // close_notify has reached the kernel and the sending side is shut.
  bool shutWrite = false;
  // The bound of the wait for the server's close_notify (0: none armed).
  uint64_t closeTimer = 0;
  // After a failure: its word and text.
  int errorWord = 0;
  std::string errorText;

  // How long CloseDelayed waits for the server's close_notify or end of
  // stream once its own has gone; the server has had every byte by then.
  static constexpr uint64_t kCloseNotifyWaitMs = 10000;

  // The failure of the session as the socket's error word and text; the
  // phase becomes kFailed. Returns the word.
  int Fail();
  int FailWith(int Word, const std::string& Text);
};

}  // namespace zavli
