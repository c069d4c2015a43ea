#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/component.h"
#include "platform/vcl/exceptions.h"

namespace zavli {

class TlsClientContext;
class TlsSessionStore;

// The event-driven TCP socket of the platform layer. It resolves names without
// blocking, connects, listens, accepts, receives, sends through its own buffer
// and closes, and reports each outcome through its events, all on the thread
// and loop that created it. It can carry its connection through a SOCKS 4, 4A
// or 5 server, and run TLS over it as the client (StartTls).
//
// Where events come from (callers rely on exactly this):
//  - inside the call: DnsLookup of a dotted numeric address (OnDnsLookupDone),
//    CancelDnsLookup (OnDnsLookupDone with 10004) and Close (OnSessionClosed
//    with 0, only when the socket was open and a handler is set, once per
//    connection);
//  - raised out of the call: ESocketException from DnsLookup of an empty name
//    and from Connect with settings it cannot use (bad address, port or
//    protocol);
//  - every other event comes later, from the loop.
// The destructor closes without raising any event.

ZAVLI_DECLARE_EXCEPTION(ESocketException, Exception);

enum TSocketState {
  wsInvalidState,
  wsOpened,
  wsBound,
  wsConnecting,
  wsSocksConnected,
  wsConnected,
  wsAccepting,
  wsListening,
  wsClosed
};

enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };

enum TSocksAuthentication { socksNoAuthentication, socksAuthenticateUsercode };

// A socket handle as the operating system gives it.
using TSocket = int;
constexpr TSocket INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Error words: 0 is success; otherwise a Windows socket error number (10004 to
// 11004, see WSocketErrorDesc), a SOCKS failure (20001 to 20017) or a TLS
// failure (20101 to 20105).
using TSessionConnected = std::function<void(TObject* Sender, uint16_t Error)>;
using TSessionClosed = std::function<void(TObject* Sender, uint16_t Error)>;
using TSessionAvailable = std::function<void(TObject* Sender, uint16_t Error)>;
using TDataAvailable = std::function<void(TObject* Sender, uint16_t Error)>;
using TDataSent = std::function<void(TObject* Sender, uint16_t Error)>;
using TDnsLookupDone = std::function<void(TObject* Sender, uint16_t Error)>;
using TTlsDone = std::function<void(TObject* Sender, uint16_t Error)>;
using TBgExceptionEvent = std::function<void(TObject* Sender, Exception& E, bool& CanClose)>;

// The Windows socket error numbers the system prints and writes to its result
// file; every errno and resolver failure maps onto one of them.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAENOTEMPTY = 10066;
constexpr int WSAEPROCLIM = 10067;
constexpr int WSAEUSERS = 10068;
constexpr int WSAEDQUOT = 10069;
constexpr int WSAESTALE = 10070;
constexpr int WSAEREMOTE = 10071;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// The SOCKS failures, one word each, reported through OnSessionConnected when
// the exchange with the SOCKS server does not end in a granted connection:
//   20001 socksErrBadVersion            the reply carries a version we did not speak
//   20002 socksErrNoAcceptableMethod    SOCKS 5 server accepts none of our methods (0xFF)
//   20003 socksErrUnofferedMethod       SOCKS 5 server chose a method we did not offer
//   20004 socksErrAuthenticationFailed  SOCKS 5 user/password refused (RFC 1929)
//   20005 socksErrGeneralFailure        SOCKS 5 reply 1, general server failure
//   20006 socksErrNotAllowed            SOCKS 5 reply 2, not allowed by the rule set
//   20007 socksErrNetworkUnreachable    SOCKS 5 reply 3
//   20008 socksErrHostUnreachable       SOCKS 5 reply 4
//   20009 socksErrConnectionRefused     SOCKS 5 reply 5, the target refused
//   20010 socksErrTtlExpired            SOCKS 5 reply 6
//   20011 socksErrCommandNotSupported   SOCKS 5 reply 7
//   20012 socksErrAddressTypeNotSupported SOCKS 5 reply 8
//   20013 socksErrRequestRejected       SOCKS 4 reply 91, rejected or failed
//   20014 socksErrIdentdUnreachable     SOCKS 4 reply 92, no identd on the client
//   20015 socksErrIdentdMismatch        SOCKS 4 reply 93, identd reports another user
//   20016 socksErrServerClosed          the server closed during the exchange
//   20017 socksErrBadReply              any other reply code or a malformed reply
constexpr int socksErrBadVersion = 20001;
constexpr int socksErrNoAcceptableMethod = 20002;
constexpr int socksErrUnofferedMethod = 20003;
constexpr int socksErrAuthenticationFailed = 20004;
constexpr int socksErrGeneralFailure = 20005;
constexpr int socksErrNotAllowed = 20006;
constexpr int socksErrNetworkUnreachable = 20007;
constexpr int socksErrHostUnreachable = 20008;
constexpr int socksErrConnectionRefused = 20009;
constexpr int socksErrTtlExpired = 20010;
constexpr int socksErrCommandNotSupported = 20011;
constexpr int socksErrAddressTypeNotSupported = 20012;
constexpr int socksErrRequestRejected = 20013;
constexpr int socksErrIdentdUnreachable = 20014;
constexpr int socksErrIdentdMismatch = 20015;
constexpr int socksErrServerClosed = 20016;
constexpr int socksErrBadReply = 20017;

// The TLS failures, one word each; TlsErrorText() tells the cause in
// OpenSSL's words:
//   20101 tlsErrHandshakeFailed    the handshake failed ("TLS handshake failed: tlsv1 alert protocol version")
//   20102 tlsErrCertificateRefused the server's certificate was refused ("Certificate refused: certificate has expired")
//   20103 tlsErrTruncated          the stream ended without close_notify ("TLS stream cut without close_notify")
//   20104 tlsErrProtocol           a bad record or an alert after the handshake ("TLS failure: ...")
//   20105 tlsErrSetup              TLS could not be set up ("TLS setup failed: ...")
constexpr int tlsErrHandshakeFailed = 20101;
constexpr int tlsErrCertificateRefused = 20102;
constexpr int tlsErrTruncated = 20103;
constexpr int tlsErrProtocol = 20104;
constexpr int tlsErrSetup = 20105;
// One of the five words above.
constexpr bool IsTlsFailure(int Error) { return Error >= tlsErrHandshakeFailed && Error <= tlsErrSetup; }

// The text of an error word: the fixed table of the Windows socket errors,
// "Not a WinSock error" for anything else (the SOCKS failures included).
std::string WSocketErrorDesc(int ErrCode);

// The text of a SOCKS failure word (20001 to 20017), such as "The SOCKS
// server refused the user name or password"; empty for any other word.
std::string SocksErrorDesc(int ErrCode);

// The Windows socket twin of an errno value.
int WinsockErrorFromErrno(int err);

class TWSocket : public TComponent {
 public:
  explicit TWSocket(TComponent* AOwner);
  ~TWSocket() override;
  const char* ClassName() const noexcept override { return "TWSocket"; }

  // --- Settings, accepted while the socket is closed (ESocketException
  // otherwise). Addresses are numeric, dotted IPv4 or IPv6 text. Port is a
  // number or a service name such as "ftp"; Proto is "tcp"; LocalAddr is the
  // address the socket binds to ("0.0.0.0", "::" or empty = any). ---
  const std::string& GetAddr() const;
  // Makes Addr the one address Connect tries.
  void SetAddr(const std::string& value);
  // The addresses Connect tries, in order (DnsResultList, say); Addr is the
  // first of them.
  const std::vector<std::string>& GetAddrList() const;
  void SetAddrList(const std::vector<std::string>& value);
  const std::string& GetPort() const;
  void SetPort(const std::string& value);
  const std::string& GetProto() const;
  void SetProto(const std::string& value);
  const std::string& GetLocalAddr() const;
  void SetLocalAddr(const std::string& value);

  TSocketLingerOnOff GetLingerOnOff() const;
  void SetLingerOnOff(TSocketLingerOnOff value);
  int GetLingerTimeout() const;
  void SetLingerTimeout(int seconds);
  // Applies LingerOnOff and LingerTimeout to the open socket (SO_LINGER).
  void SetLingerOption();

  // --- SOCKS. A socket whose SocksServer is not empty connects through it and
  // refuses to listen. The server is an address or a name; a name is looked
  // up at every Connect (both families, as DnsLookup does) and its addresses
  // are tried as those of AddrList are. Server, port and level: blanks and control characters
  // are stripped from both ends, and the change is refused with
  // ESocketException ("Can't change socks server if not closed", "... socks
  // port ...", "... socks level ...") unless the socket is closed. Level is
  // "4", "4A" or "5". Usercode and password are stored as given. ---
  const std::string& GetSocksServer() const;
  void SetSocksServer(const std::string& value);
  const std::string& GetSocksPort() const;
  void SetSocksPort(const std::string& value);
  const std::string& GetSocksLevel() const;
  void SetSocksLevel(const std::string& value);
  TSocksAuthentication GetSocksAuthentication() const;
  void SetSocksAuthentication(TSocksAuthentication value);
  const std::string& GetSocksUsercode() const;
  void SetSocksUsercode(const std::string& value);
  const std::string& GetSocksPassword() const;
  void SetSocksPassword(const std::string& value);

  // --- State. ---
  TSocketState State() const;
  // The error word of the last failed call (10035 after a Receive that found
  // nothing).
  int LastError() const;
  // The operating system's handle of the open socket, INVALID_SOCKET when
  // closed; for getsockopt and the like.
  TSocket HSocket() const;

  // --- Name lookup (both families; /etc/hosts honoured). OnDnsLookupDone
  // follows with 0 and DnsResult set, or with the lookup's error word; a
  // numeric address (dotted IPv4 or IPv6 text) completes inside the call. ---
  void DnsLookup(const std::string& HostName);
  void CancelDnsLookup();
  // Text of the first address found.
  const std::string& DnsResult() const;
  // Every address found, in the order to try them (see DnsResolver).
  const std::vector<std::string>& DnsResultList() const;

  // --- Connections. ---
  // Starts connecting to Addr:Port (through the SOCKS server when one is set);
  // OnSessionConnected(Error) follows from the loop, after the SOCKS exchange.
  // With several addresses in AddrList, each is tried in turn, the next one
  // 250 ms after the one before while that one is still pending, or at once
  // when it fails (RFC 8305); the first to connect is kept, the others are
  // closed, and when all fail the error word is that of the attempt that
  // failed last. Through SOCKS only Addr is asked for. With a LocalAddr set,
  // only the addresses of its family are tried.
  void Connect();
  // Binds to Addr:Port ("0.0.0.0" and "0": every IPv4 interface, a port the
  // system chooses; "::" every interface) and listens; raises
  // ESocketException on failure.
  void Listen();
  // Takes the pending connection of a listening socket, from OnSessionAvailable.
  TSocket Accept();
  // Makes this socket carry the given connected handle: applies the linger
  // settings, starts the event notifications, state wsConnected.
  void Dup(TSocket NewHSocket);
  // Fill an IPv4 address of the local or the remote end; Len is 16 on entry.
  // Return 0, or SOCKET_ERROR with LastError set.
  int GetSockName(sockaddr_in& Addr, int& Len);
  int GetPeerName(sockaddr_in& Addr, int& Len);
  // Text of the remote end's address (either family), empty when not
  // connected.
  std::string GetPeerAddr();
  // Text of the local end's address and its port, of a connected or a
  // listening socket; empty and -1 when it has none.
  std::string GetSockAddr();
  int GetSockPort();

  // --- Data. ---
  // > 0 bytes read, 0 when the peer has closed, < 0 when nothing is there now
  // (LastError 10035) or on an error (LastError its word).
  int Receive(void* Buffer, int BufferSize);
  // For a receiver that paces itself (a rate limit): PauseReceiving stops
  // watching the connection for reading, so that OnDataAvailable is not
  // raised, nothing more is read ahead, and what the peer sends waits in the
  // kernel, whose full buffer holds the peer back; ResumeReceiving starts
  // again (bytes already read ahead are then offered first) and is where a
  // close or reset that came meanwhile is seen. Sending, a TLS handshake and
  // close_notify go on regardless. Callable from anywhere, the socket's own
  // handlers included; a new connection always starts receiving.
  void PauseReceiving();
  void ResumeReceiving();
  bool ReceivingPaused() const;
  // Take every byte and never block. Return the count taken, or -1 when the
  // socket is not connected or its connection has failed (the failure's word
  // then follows through OnSessionClosed).
  //
  // Outside OnDataSent the bytes go to the kernel at once; the part it does
  // not take waits in the socket's own buffer. While the socket raises
  // OnDataSent they are gathered: it raises the event again at once (the
  // next block may be handed over) and writes the gathered blocks to the
  // kernel in one piece when the handler hands over nothing more, after 64
  // rounds, or as soon as 64 KiB wait. So a sender that hands over one small
  // block per OnDataSent costs one kernel write per 64 KiB, and never has
  // more than one gathering of its bytes held in the socket: once the kernel
  // refuses bytes, OnDataSent waits until it has taken them all. Order and
  // completeness are those of the calls; a write that fails after Send took
  // the bytes ends the session with the failure's word.
  int Send(const void* Data, int Len);
  int SendStr(const std::string& Str);
  // Bytes handed to Send that have not reached the kernel yet (gathered or
  // refused by it).
  std::size_t BufferedByteCount() const;
  // Closes at once; raises OnSessionClosed(0) inside the call when the socket
  // was open and a handler is set. Bytes gathered in the rounds of OnDataSent
  // in progress are offered to the kernel first, as they would have gone at
  // once without gathering; bytes the kernel refused are dropped.
  void Close();
  // Closes later, from the loop, once every byte already handed to Send has
  // gone to the kernel; that close raises OnSessionClosed. No OnDataSent
  // follows the call.
  void CloseDelayed();
  // shutdown(2): 0 receive, 1 send, 2 both.
  void Shutdown(int How);

  // --- TLS. StartTls makes a connected socket (after its SOCKS exchange,
  // say) a TLS client connection to Host, the name or address the server's
  // certificate must name; Store, when given, lends the connection a session
  // of its group to resume and keeps the sessions the server issues. Callable
  // from anywhere, the socket's own handlers included; raises
  // ESocketException when the socket is not connected or has TLS already.
  // The handshake runs from the loop, and OnTlsDone follows with 0 or the
  // failure's word (after a failure the connection closes with that word
  // unless the handler closes it first). Send, Receive and the events then
  // carry plaintext with the same contract as without TLS: bytes handed to
  // Send before the handshake's end wait for it; OnDataSent comes once the
  // records have reached the kernel; Receive returns 0 only for the server's
  // close_notify, and a stream that ends without it fails with 20103.
  // CloseDelayed ends the stream with close_notify after the last byte, then
  // waits (at most 10 s) for the server's close_notify or end of stream
  // before it closes. Close sends no close_notify: the server sees a cut,
  // which it can tell from an orderly end. ---
  void StartTls(std::shared_ptr<TlsClientContext> Context, const std::string& Host,
                std::shared_ptr<TlsSessionStore> Store);
  // StartTls was called on this connection.
  bool TlsActive() const;
  bool TlsHandshaking() const;
  bool TlsEstablished() const;
  // CloseDelayed has sent close_notify and waits for the server's.
  bool TlsClosing() const;
  // After the handshake: "TLSv1.3, TLS_AES_256_GCM_SHA384, session resumed".
  std::string TlsSummary() const;
  // Its parts, for a caller that keeps them ("TLSv1.3",
  // "TLS_AES_256_GCM_SHA384", whether a session was resumed); empty and
  // false before the handshake's end.
  std::string TlsProtocol() const;
  std::string TlsCipher() const;
  bool TlsResumed() const;
  // After a TLS failure, until the next connection: its text ("Certificate
  // refused: certificate has expired").
  std::string TlsErrorText() const;

  // Dispatches, without blocking, everything pending on the calling thread's
  // loop. A quit message met here is consumed and recorded only in this
  // socket (Terminated), so it ends nobody's wait.
  void ProcessMessages();
  bool Terminated() const;

  // --- Events (see the top of this file for where each comes from). An
  // exception that escapes a handler is caught by the socket: OnBgException
  // hears of it; when that is unassigned or leaves CanClose true, the socket
  // is closed. Each event is raised through a copy of its callable, because
  // the handler may assign the event it runs from; a callable that fits
  // std::function's own storage (a lambda capturing one pointer, such as
  // [this]) makes that copy free, so the steady stream allocates nothing. ---
  TDnsLookupDone OnDnsLookupDone;
  TSessionConnected OnSessionConnected;
  TSessionAvailable OnSessionAvailable;
  TDataAvailable OnDataAvailable;
  TDataSent OnDataSent;
  TSessionClosed OnSessionClosed;
  TTlsDone OnTlsDone;
  TBgExceptionEvent OnBgException;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace zavli
