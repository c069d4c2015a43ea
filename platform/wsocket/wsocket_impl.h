#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop/event_loop.h"
#include "platform/loop/message_window.h"
#include "platform/wsocket/connect_race.h"
#include "platform/wsocket/dns_resolver.h"
#include "platform/wsocket/send_buffer.h"
#include "platform/wsocket/socket_address.h"
#include "platform/wsocket/socks_client.h"
#include "platform/wsocket/wsocket.h"
#include "platform/wsocket/wsocket_tls.h"

namespace zavli {

// The inside of TWSocket, shared by wsocket.cpp (the calls) and
// wsocket_events.cpp (readiness, posted work and the dispatch of events).
//
// Every user callback runs through Fire. A handler may close the socket that
// called it, open a new connection on it, change its handlers or destroy it;
// Fire tells the caller whether the socket still carries the same connection
// afterwards (one serial per connection, bumped by every close and open, and
// a frame on the stack that the destructor marks), and code after a callback
// goes on only when it does.
struct TWSocket::Impl {
  // Messages of the socket's own window: work deferred to the loop. WParam is
  // the connection serial the work belongs to, LParam the error word.
  static constexpr uint32_t kMsgDataSent = WM_USER + 20;
  static constexpr uint32_t kMsgCloseDelayed = WM_USER + 21;
  static constexpr uint32_t kMsgCloseConnection = WM_USER + 22;
  static constexpr uint32_t kMsgConnectFailed = WM_USER + 23;
  static constexpr uint32_t kMsgDnsDone = WM_USER + 24;
  static constexpr uint32_t kMsgDataAvailable = WM_USER + 25;
  static constexpr uint32_t kMsgTlsFailed = WM_USER + 26;
  static constexpr uint32_t kMsgSocksServerFound = WM_USER + 27;

  // A callback in progress; frames nest when handlers pump the loop.
  struct Frame {
    explicit Frame(Impl& impl) : impl(&impl), serial(impl.serial), outer(impl.frames) { impl.frames = this; }
    ~Frame() {
      if (!destroyed) impl->frames = outer;
    }
    bool Same() const { return !destroyed && impl->serial == serial; }
    Impl* impl;
    uint64_t serial;
    Frame* outer;
    bool destroyed = false;
  };

  explicit Impl(TWSocket& owner);
  ~Impl();

  // --- Dispatch (wsocket_events.cpp). ---
  template <class Handler, class... Args>
  bool Fire(const Handler& event, Args... args);
  void HandleHandlerException(Exception& error);
  void OnMessage(TMessage& message);
  void OnReady(uint32_t events);
  void CompleteConnect();
  // The connect race over several addresses has ended: the winner's handle,
  // or -1 and the error word.
  void RaceDone(int handle, int error);
  void ConnectFailed(uint16_t error);
  // A failed connection ends: as a failed connect while it is being set up,
  // otherwise as a closed session.
  void EndConnection(uint16_t error);
  bool OnReadable();
  void OnWritable();
  void SocksReadable();
  void StartSocks();
  void BeginPeerClose(uint16_t error);
  void Drain();
  // OnDataSent, raised again at once while its handler hands over more, up
  // to kMaxSendRounds times; the blocks of these rounds are gathered in the
  // send buffer and reach the kernel together when the rounds end.
  void RaiseDataSent();
  void EndGathering();

  // --- Helpers of the calls (wsocket.cpp). ---
  void Open(int newFd, TSocketState newState);
  void CloseSocket(bool raiseClosed, uint16_t error);
  uint32_t WantedInterest() const;
  void UpdateInterest();
  // Sends from the buffer until it is empty or the kernel is full: 0, or the
  // error word of the failed send.
  int WriteBuffered();
  // WriteBuffered from the loop; false when the connection failed (it is then
  // closed).
  bool Flush();
  // WriteBuffered from inside a call or right after a handler, asking for
  // writability when bytes are left; an error schedules the close from the
  // loop. Returns false on an error.
  bool WriteOut();
  // Hands bytes to the kernel, keeping what it does not take; an error
  // schedules the close from the loop. Returns false on an error.
  bool SendRaw(const char* data, std::size_t length);
  // Keeps a block handed over during the rounds of OnDataSent; a full
  // gathering goes to the kernel at once. Returns false on an error.
  bool Gather(const char* data, std::size_t length);
  void PostDataSent();
  // Every byte handed to Send has reached the kernel (none gathered, none
  // waiting for a TLS handshake or refused by the kernel).
  bool AllSent() const { return sendBuffer.Empty() && (tls == nullptr || tls->plain.Empty()); }
  // Where the blocks of a gathering wait: the send buffer, or with TLS the
  // plaintext that is encrypted when the gathering ends.
  SendBuffer& Gathered() { return tls != nullptr ? tls->plain : sendBuffer; }
  // Bytes already read from the kernel that the handler has not taken yet.
  bool ReadBuffered() const;
  // A close that must not lose the gathered bytes writes them first.
  void WriteGatheredNow();
  // Where CloseDelayed ends once every byte has gone: the close, or with TLS
  // close_notify and the wait for the server's.
  void FinishDelayedClose();
  void ApplyLinger();
  std::vector<SocketAddress> ConnectTargets(int port);
  // Starts the connect to one of targets (several race); 0, or the error
  // word of the system call named by failedCall, and nothing started.
  int StartConnect(std::vector<SocketAddress> targets, const char*& failedCall);
  // A SOCKS server given by name: its addresses are looked up, then
  // connected to as a list of addresses is.
  void LookUpSocksServer();
  void SocksServerFound(uint16_t error);
  int Fail(int error);
  void Post(uint32_t msg, uint64_t serialOfWork, int64_t error) const;

  // --- TLS (wsocket_tls.cpp). ---
  void StartTls(std::shared_ptr<TlsClientContext> context, const std::string& host,
                std::shared_ptr<TlsSessionStore> store);
  bool TlsOpen() const { return tls != nullptr && tls->phase == SocketTls::Phase::kOpen; }
  // Sends what the session produced; false when the send failed (the close
  // is then posted).
  bool TlsFlushOutput();
  // Encrypts the waiting plaintext and sends the records (or, for a close,
  // only appends them to the send buffer); false on a failure.
  bool SealPlain(bool sendNow = true);
  // Receive and the drain of a socket without a data handler, over TLS.
  int TlsReceive(void* buffer, int size);
  // After a read: seals the plaintext that a renegotiation held back, once
  // the session takes it again.
  void SealHeldPlain();
  void TlsDrain();
  // Readiness while the handshake runs or CloseDelayed waits; false when the
  // socket may not be touched any more.
  bool TlsReadable();
  bool AdvanceHandshake();
  // The handshake failed with word: OnTlsDone hears of it, then the
  // connection closes with it. False when the socket may not be touched.
  bool TlsFailed(uint16_t word);
  // One read from the kernel into the session's input; kFailed leaves the
  // error word in lastError.
  enum class Pull { kGot, kEnded, kEmpty, kFailed };
  Pull PullCiphertext();
  // CloseDelayed's end over TLS: close_notify, the sending side shut, and
  // the wait for the server's close_notify.
  void TlsCloseNotify();
  // The word a connection that was reset ends with: a TLS failure that the
  // server's last records tell (its alert), read from what the kernel still
  // holds, or error itself.
  uint16_t TlsCauseOfReset(uint16_t error);
  void CancelTlsTimer();

  TWSocket& owner;

  std::string addr;
  // The addresses Connect tries, in order; addr is the first.
  std::vector<std::string> addrList;
  std::string port;
  std::string proto = "tcp";
  std::string localAddr = "0.0.0.0";
  TSocketLingerOnOff lingerOnOff = wsLingerOff;
  int lingerTimeout = 0;

  std::string socksServer;
  std::string socksPort = "1080";
  std::string socksLevel = "5";
  TSocksAuthentication socksAuthentication = socksNoAuthentication;
  std::string socksUsercode;
  std::string socksPassword;

  int fd = -1;
  TSocketState state = wsClosed;
  int lastError = 0;
  uint64_t serial = 1;
  Frame* frames = nullptr;
  IoWatcher watcher;
  HWND window = 0;

  // Blocks that a sender hands over one per OnDataSent would cost one kernel
  // write each. While OnDataSent runs they are gathered instead: the socket
  // raises the event again at once (the next block may be handed over) and
  // writes what was gathered with one send when the rounds end, or as soon
  // as kGatherLimit bytes wait. While gathering, the send buffer holds only
  // bytes never offered to the kernel; a close still writes them first, as
  // they would have gone at once without gathering.
  static constexpr std::size_t kGatherLimit = 64 * 1024;
  SendBuffer sendBuffer;
  bool gathering = false;
  // A full gathering went to the kernel during the current rounds: the loop
  // gets its turn before the next ones.
  bool gatherWrote = false;
  // A Send was taken since the last OnDataSent: the sender waits for one.
  bool dataSentOwed = false;
  bool dataSentPosted = false;
  bool closeDelayed = false;
  bool closePosted = false;
  bool peerClosed = false;
  int readError = 0;
  bool receiveFilled = false;
  // PauseReceiving: the connection is not read until ResumeReceiving.
  bool receivePaused = false;
  // Reading waits for the receiver, not for a TLS handshake or close_notify,
  // which need it to go on.
  bool ReadingHeld() const { return receivePaused && (tls == nullptr || tls->phase == SocketTls::Phase::kOpen); }

  // Bytes read from the kernel ahead of the caller: one large read serves
  // many small Receive calls (a download takes 4096 bytes at a time), which
  // saves most of the read system calls. The storage comes with the first
  // small read and stays for the socket's life. While it holds bytes the
  // kernel may have nothing left to report, so OnDataAvailable is raised
  // again from the loop.
  static constexpr std::size_t kReadAheadSize = 64 * 1024;
  std::unique_ptr<char[]> readAhead;
  std::size_t readAheadPos = 0;
  std::size_t readAheadLen = 0;
  bool dataAvailablePosted = false;
  bool ReadAheadHolds() const { return readAheadPos < readAheadLen; }
  // Copies buffered bytes to the caller; the count.
  int TakeReadAhead(void* buffer, int size);

  // A connect to several addresses: its attempts carry the connection being
  // set up until one wins (fd is -1 meanwhile); racing stays set until the
  // socket has been closed or has taken the winner.
  ConnectRace race;
  bool racing = false;

  bool viaSocks = false;
  // The SOCKS server's port, and while its name is being looked up, the
  // lookup and what it found.
  int socksServerPort = 0;
  DnsResolver socksResolver;
  bool socksLookup = false;
  std::vector<std::string> socksServerAddresses;
  SocksClient socks;
  SocksClient::Request socksRequest;
  std::string socksOut;

  DnsResolver resolver;
  bool dnsPending = false;
  uint64_t dnsSerial = 0;
  int dnsError = 0;
  std::vector<std::string> dnsAnswers;
  std::vector<std::string> dnsResults;
  std::string dnsResult;

  // The connection's TLS, from StartTls until the next connection opens.
  std::unique_ptr<SocketTls> tls;

  bool terminated = false;
};

template <class Handler, class... Args>
bool TWSocket::Impl::Fire(const Handler& event, Args... args) {
  if (!event) return true;
  // A copy, because the handler may assign the event it runs from.
  Handler handler = event;
  Frame frame(*this);
  try {
    handler(&owner, args...);
  } catch (Exception& error) {
    if (!frame.destroyed) HandleHandlerException(error);
  } catch (std::exception& error) {
    Exception wrapped(error.what());
    if (!frame.destroyed) HandleHandlerException(wrapped);
  } catch (...) {
    Exception wrapped("Unknown exception in a socket event handler");
    if (!frame.destroyed) HandleHandlerException(wrapped);
  }
  return frame.Same();
}

}  // namespace zavli
