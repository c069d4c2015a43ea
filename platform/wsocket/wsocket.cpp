/*
 * Drives one TCP connection or listener through a non-blocking descriptor: the public calls check
 * settings, start work and return, and results found later come back as messages posted to the
 * object's own window. Connect turns the settings into target addresses and then starts a single
 * connect, a race between several, or first a lookup of the SOCKS server's name. Open takes up a
 * descriptor and CloseSocket drops it; both raise serial, the number that messages about a
 * connection carry. Send passes bytes to the kernel and buffers what it refuses, sealing them
 * first when TLS is on, while Receive serves its read-ahead before it reads anew. What the watcher
 * listens for follows from the state and the buffers, so code that changes either calls
 * UpdateInterest or Watch afterwards.
 */
#include "platform/wsocket/wsocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/wsocket/socket_address.h"
#include "platform/wsocket/wsocket_impl.h"

namespace zavli {

namespace {

// Blanks and control characters are cut from both ends of the SOCKS settings,
// as users paste them from elsewhere.
std::string Trimmed(const std::string& value) {
  // The kept text is the half-open range from begin to end, so a value of blanks alone ends with
  // both equal and gives an empty string. The casts to unsigned char keep bytes from 0x80 up, such
  // as UTF-8 letters, from comparing as negative and being cut as control characters.
  std::size_t begin = 0;
  std::size_t end = value.size();
  while (begin < end && static_cast<unsigned char>(value[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(value[end - 1]) <= ' ') --end;
  return value.substr(begin, end - begin);
}

// The texts of a local address that mean "any": no bind at all.
bool IsAnyAddress(const std::string& text) { return text.empty() || text == "0.0.0.0" || text == "::"; }

// A port number or a service name of the system's service database; -1 when
// it is neither.
int ResolvePort(const std::string& text) {
  if (text.empty()) return -1;
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    // The length test comes before stoi, which throws on a number too large for an int. "65535"
    // passes both tests, "65536" passes this one and fails the range check, and "123456" is
    // refused here.
    if (text.size() > 5) return -1;
    const int number = std::stoi(text);
    return number <= 65535 ? number : -1;
  }
  // getservbyname_r reports an unknown service by returning 0 with a null result, so both are
  // tested. The port it finds is in network byte order and is converted before it is returned.
  servent entry{};
  servent* found = nullptr;
  char scratch[1024];
  if (getservbyname_r(text.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) != 0 || found == nullptr) {
    return -1;
  }
  return ntohs(static_cast<uint16_t>(found->s_port));
}

void CheckProto(const std::string& proto, const char* call) {
  if (strcasecmp(proto.c_str(), "tcp") != 0) {
    throw ESocketException(std::string(call) + ": unsupported protocol '" + proto + "'");
  }
}

std::string ErrorText(const char* what, int error) {
  return std::string(what) + ": " + WSocketErrorDesc(error) + " (#" + std::to_string(error) + ")";
}

// Non-blocking from the start, so connect returns at once and the watcher reports the outcome.
// Close-on-exec keeps the descriptor from leaking into programs the process starts.
int NewStreamSocket(int family) { return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

}  // namespace

// --- Impl helpers ------------------------------------------------------------

TWSocket::Impl::Impl(TWSocket& socketOwner) : owner(socketOwner) {
  watcher.SetCallback([this](uint32_t events) { OnReady(events); });
  window = AllocateHWnd([this](TMessage& message) { OnMessage(message); });
}

// Each frame in the chain is flagged first, so that whoever holds one can tell the object is gone.
// The watcher stops before the descriptor is closed, because the kernel may hand the same number
// out again at once. No event is raised from here.
TWSocket::Impl::~Impl() {
  for (Frame* frame = frames; frame != nullptr; frame = frame->outer) frame->destroyed = true;
  frames = nullptr;
  resolver.Cancel();
  watcher.Stop();
  CancelTlsTimer();
  if (fd >= 0) {
    // Send already reported these bytes as taken, so they get a last try while the descriptor is
    // still open.
    if (gathering) WriteGatheredNow();
    ::close(fd);
  }
  DeallocateHWnd(window);
}

// Records the error and returns SOCKET_ERROR, so that a call can fail in one return statement.
int TWSocket::Impl::Fail(int error) {
  lastError = error;
  return SOCKET_ERROR;
}

void TWSocket::Impl::Post(uint32_t msg, uint64_t serialOfWork, int64_t error) const {
  PostMessage(window, msg, serialOfWork, error);
}

// wsLingerNoSet leaves the kernel's default alone. Without a descriptor nothing happens, and Open
// calls this again for the next one. A refusal is only noted in lastError; the connection goes on.
void TWSocket::Impl::ApplyLinger() {
  if (fd < 0 || lingerOnOff == wsLingerNoSet) return;
  linger value{};
  value.l_onoff = lingerOnOff == wsLingerOn ? 1 : 0;
  value.l_linger = lingerTimeout;
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) {
    lastError = WinsockErrorFromErrno(errno);
  }
}

// Starts carrying a descriptor; every piece of per-connection state starts
// afresh here and in CloseSocket.
void TWSocket::Impl::Open(int newFd, TSocketState newState) {
  fd = newFd;
  // Messages posted for the previous connection carry a lower number from here on.
  ++serial;
  state = newState;
  racing = false;
  sendBuffer.Clear();
  gathering = gatherWrote = dataSentOwed = dataSentPosted = false;
  closeDelayed = closePosted = peerClosed = receiveFilled = receivePaused = false;
  readError = 0;
  readAheadPos = readAheadLen = 0;
  dataAvailablePosted = false;
  CancelTlsTimer();
  tls.reset();
  ApplyLinger();
  // This comes last because WantedInterest reads the state, the buffers and the flags set above.
  watcher.Watch(fd, WantedInterest());
}

// With nothing open, being set up or looked up, this only sets the state and raises no event, so
// closing twice reports once. Otherwise everything is taken down before the event fires.
void TWSocket::Impl::CloseSocket(bool raiseClosed, uint16_t error) {
  if (fd < 0 && !racing && !socksLookup) {
    state = wsClosed;
    return;
  }
  // A connect race, or the lookup of the SOCKS server's name, still setting
  // the connection up counts as open, as a single connect in progress does.
  racing = false;
  // While a race or a lookup runs there is no descriptor yet, so these have to be cancelled in
  // their own right; closing fd would not stop them.
  race.Cancel();
  socksLookup = false;
  socksResolver.Cancel();
  watcher.Stop();
  CancelTlsTimer();
  // The bytes of a gathering in progress were taken by Send; they go before
  // the close, as they would have gone at once without gathering.
  if (gathering) WriteGatheredNow();
  gathering = false;
  if (fd >= 0) ::close(fd);
  fd = -1;
  // Anything still queued for this connection now carries an outdated number.
  ++serial;
  state = wsClosed;
  viaSocks = false;
  receivePaused = false;
  // Bytes the kernel has not accepted by now are dropped. CloseDelayed is the call that waits for
  // them.
  sendBuffer.Clear();
  readAheadPos = readAheadLen = 0;
  // The event comes last, when the state is wsClosed and fd is -1, so a handler finds a closed
  // socket and may set it up again.
  if (raiseClosed) Fire(owner.OnSessionClosed, error);
}

// Derives the interest from the state alone, so no caller has to keep it in step by hand. A
// connect in progress waits for writability, which is how the kernel signals its end. Once the
// peer has closed, reading is no longer asked for, because a socket at the end of its stream stays
// readable.
uint32_t TWSocket::Impl::WantedInterest() const {
  switch (state) {
    case wsListening:
      return IoWatcher::kRead;
    case wsConnecting:
      return IoWatcher::kWrite;
    case wsSocksConnected:
    case wsConnected:
      // Gathered bytes wait for the end of the rounds, not for writability.
      return (peerClosed || closePosted || ReadingHeld() ? 0u : IoWatcher::kRead) |
             (sendBuffer.Empty() || gathering ? 0u : IoWatcher::kWrite);
    default:
      return 0;
  }
}

void TWSocket::Impl::UpdateInterest() {
  if (fd < 0) return;
  const uint32_t wanted = WantedInterest();
  if (wanted != watcher.Interest()) watcher.SetInterest(wanted);
}

// The kernel is tried directly only when nothing is buffered; otherwise new bytes would overtake
// older ones. If it takes 4000 of 10000 bytes, the other 6000 are buffered and the call still
// returns true. False means a real error, for which the close has already begun. MSG_NOSIGNAL
// turns a write to a broken connection into an error instead of a SIGPIPE.
bool TWSocket::Impl::SendRaw(const char* data, std::size_t length) {
  std::size_t sent = 0;
  if (sendBuffer.Empty()) {
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent = static_cast<std::size_t>(n);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      lastError = WinsockErrorFromErrno(errno);
      BeginPeerClose(static_cast<uint16_t>(lastError));
      return false;
    }
  }
  if (sent < length) {
    sendBuffer.Append(data + sent, length - sent);
    UpdateInterest();
  }
  return true;
}

// Returns 0 both when the buffer is empty and when the kernel is full, so a caller that needs to
// know which must look at the buffer. Any other value is a Winsock error code, and acting on it is
// left to the caller.
int TWSocket::Impl::WriteBuffered() {
  while (!sendBuffer.Empty()) {
    const ssize_t n = ::send(fd, sendBuffer.Data(), sendBuffer.Size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      if (errno == EINTR) continue;
      return WinsockErrorFromErrno(errno);
    }
    const bool kernelFull = static_cast<std::size_t>(n) < sendBuffer.Size();
    sendBuffer.Consume(static_cast<std::size_t>(n));
    // A non-blocking send takes less only when the kernel has no more room;
    // asking again would just be refused.
    if (kernelFull) return 0;
  }
  return 0;
}

// Unlike WriteOut, this ends the connection outright on an error and leaves the watcher's interest
// as it was.
bool TWSocket::Impl::Flush() {
  if (const int error = WriteBuffered()) {
    lastError = error;
    EndConnection(static_cast<uint16_t>(error));
    return false;
  }
  return true;
}

// Writes what the kernel takes and lets UpdateInterest ask for writability if bytes remain. On an
// error it clears the buffer before the close begins, so that nothing goes on waiting for a
// writability that is of no more use.
bool TWSocket::Impl::WriteOut() {
  if (const int error = WriteBuffered()) {
    lastError = error;
    sendBuffer.Clear();  // they can never go now
    BeginPeerClose(static_cast<uint16_t>(error));
    return false;
  }
  UpdateInterest();
  return true;
}

// Small sends collect until kGatherLimit is reached and then go out together, which saves a system
// call for each. Returns false only when sealing or writing failed.
bool TWSocket::Impl::Gather(const char* data, std::size_t length) {
  SendBuffer& gathered = Gathered();
  gathered.Append(data, length);
  if (gathered.Size() < kGatherLimit) return true;
  gatherWrote = true;
  gathering = false;  // so that bytes the kernel leaves wait for writability
  if (!SealPlain() || !WriteOut()) return false;
  // Gathering resumes only if everything went out. Otherwise it stays off, since WantedInterest
  // ignores buffered bytes while gathering is on and nothing would wake the socket to send the
  // rest.
  gathering = AllSent();
  return true;
}

// The result of the write is ignored, because the callers are about to close or shut the
// descriptor and need no further error handling.
void TWSocket::Impl::WriteGatheredNow() {
  if (tls != nullptr) SealPlain(false);
  WriteBuffered();
}

// Bytes can wait in two places the descriptor knows nothing about: the read-ahead and the TLS
// session. ResumeReceiving asks this to decide whether it must post a message itself.
bool TWSocket::Impl::ReadBuffered() const {
  return ReadAheadHolds() || (TlsOpen() && tls->session.Pending());
}

// The flag folds repeated requests into one: three sends before the loop runs again leave a single
// message in the queue.
void TWSocket::Impl::PostDataSent() {
  if (dataSentPosted) return;
  dataSentPosted = true;
  Post(kMsgDataSent, serial, 0);
}

// Where Connect goes: the SOCKS server (the exchange asks it for Addr), or
// every address of AddrList. A SOCKS server given by name has no address yet:
// the list is then empty, and the name is looked up first. Raises
// ESocketException for what cannot be used.
std::vector<SocketAddress> TWSocket::Impl::ConnectTargets(int port) {
  std::vector<SocketAddress> targets;
  viaSocks = !socksServer.empty();
  if (viaSocks) {
    SocksClient::Request& request = socksRequest;
    // Anything but "4" and "4A" counts as level 5, which is enough because SetSocksLevel admits
    // only those three texts.
    request.level = socksLevel == "4"    ? SocksClient::Level::kSocks4
                    : socksLevel == "4A" ? SocksClient::Level::kSocks4A
                                         : SocksClient::Level::kSocks5;
    request.host = addr;
    request.port = static_cast<uint16_t>(port);
    request.authenticate = socksAuthentication == socksAuthenticateUsercode;
    request.usercode = socksUsercode;
    request.password = socksPassword;
    const std::string unusable = SocksClient::Validate(request);
    if (!unusable.empty()) throw ESocketException("Connect: " + unusable);
    socksServerPort = ResolvePort(socksPort);
    // Port 0 is refused along with unknown names, since nothing can be connected to it.
    if (socksServerPort <= 0) throw ESocketException("Connect: invalid socks port '" + socksPort + "'");
    SocketAddress server;
    if (ParseNumericAddress(socksServer, static_cast<uint16_t>(socksServerPort), server)) targets.push_back(server);
    return targets;
  }
  for (const std::string& text : addrList) {
    SocketAddress target;
    if (!ParseNumericAddress(text, static_cast<uint16_t>(port), target)) {
      throw ESocketException("Connect: invalid address '" + text + "'");
    }
    targets.push_back(target);
  }
  // Only an empty AddrList gets here, as an entry that does not parse has already thrown.
  if (targets.empty()) throw ESocketException("Connect: invalid address ''");
  return targets;
}

// Returns 0 when the outcome will arrive through the loop, and a Winsock code when the attempt
// could not even begin; failedCall then names the step for the message. The list must not be
// empty.
int TWSocket::Impl::StartConnect(std::vector<SocketAddress> targets, const char*& failedCall) {
  failedCall = "Connect";
  SocketAddress local;
  const bool bindLocal = !IsAnyAddress(localAddr);
  if (bindLocal) {
    // The result needs no check, because Connect has already refused a local address that does not
    // parse.
    ParseNumericAddress(localAddr, 0, local);
    // A socket bound to an IPv4 address cannot connect to an IPv6 one, nor the reverse, so targets
    // of the other family are dropped. Connect tests for this beforehand; the list can run empty
    // here when the addresses came from the lookup of the SOCKS server.
    std::erase_if(targets, [&](const SocketAddress& target) { return target.Family() != local.Family(); });
    if (targets.empty()) return WSAEAFNOSUPPORT;
  }

  if (targets.size() > 1) {
    // The attempts carry the connection until one of them wins.
    ++serial;
    state = wsConnecting;
    // There is no descriptor during a race, so this flag is what tells CloseSocket that there is
    // something to end.
    racing = true;
    const int error = race.Start(std::move(targets), bindLocal ? &local : nullptr,
                                 [this](int handle, int failure) { RaceDone(handle, failure); });
    if (error != 0) {
      lastError = error;
      // Posted rather than returned, so that a race that cannot start is reported like one that
      // fails later.
      Post(kMsgConnectFailed, serial, error);
    }
    return 0;
  }

  const SocketAddress& peer = targets.front();
  const int newFd = NewStreamSocket(peer.Family());
  if (newFd < 0) return lastError = WinsockErrorFromErrno(errno);
  // The bind must come before connect, or the kernel picks the source address itself. The local
  // address was parsed with port 0, which leaves the choice of port to the kernel.
  if (bindLocal && bind(newFd, local.Get(), local.length) != 0) {
    lastError = WinsockErrorFromErrno(errno);
    ::close(newFd);
    failedCall = "Connect: bind";
    return lastError;
  }
  // Opened before connect is called, so that the watcher and the new serial are in place for
  // whatever connect brings, a posted failure included.
  Open(newFd, wsConnecting);
  if (::connect(newFd, peer.Get(), peer.length) != 0 && errno != EINPROGRESS) {
    // Reported like a failure found later, from the loop. The descriptor is
    // no longer watched: a socket whose connect failed at once reads as
    // writable with no pending error, which must not pass for a success
    // before the posted failure runs.
    lastError = WinsockErrorFromErrno(errno);
    watcher.SetInterest(0);
    Post(kMsgConnectFailed, serial, lastError);
  }
  return 0;
}

void TWSocket::Impl::LookUpSocksServer() {
  // The connection is being set up from here on, as a connect in progress
  // is: Close ends it and says so.
  ++serial;
  state = wsConnecting;
  socksLookup = true;
  // Copied now and captured by value, so the answer carries the number of the connection that
  // asked, even if serial has moved on by then.
  const uint64_t connection = serial;
  const int error =
      socksResolver.Start(socksServer, [this, connection](int status, const std::vector<std::string>& found) {
        socksServerAddresses = found;
        Post(kMsgSocksServerFound, connection, status);
      });
  // A lookup that cannot start takes the same way as one that fails, so SocksServerFound is the
  // one place that handles both.
  if (error != 0) Post(kMsgSocksServerFound, connection, error);
}

void TWSocket::Impl::SocksServerFound(uint16_t error) {
  socksLookup = false;
  // The lookup has ended; its channel can go now that c-ares is not on the stack.
  socksResolver.Cancel();
  std::vector<SocketAddress> targets;
  for (const std::string& text : socksServerAddresses) {
    SocketAddress target;
    if (ParseNumericAddress(text, static_cast<uint16_t>(socksServerPort), target)) targets.push_back(target);
  }
  // A lookup that succeeds without one usable address counts as host not found; StartConnect could
  // do nothing with an empty list.
  if (error == 0 && targets.empty()) error = WSAHOST_NOT_FOUND;
  const char* failedCall = nullptr;
  // The call to Connect has long returned, so an immediate failure goes to ConnectFailed instead
  // of being thrown, and failedCall is not used.
  if (error == 0) error = static_cast<uint16_t>(StartConnect(std::move(targets), failedCall));
  if (error != 0) {
    lastError = error;
    ConnectFailed(error);
  }
}

// --- Construction --------------------------------------------------------------

TWSocket::TWSocket(TComponent* AOwner) : TComponent(AOwner), impl_(new Impl(*this)) {}

TWSocket::~TWSocket() {
  delete impl_;
  impl_ = nullptr;
}

// --- Settings --------------------------------------------------------------------

namespace {

// Every state but wsClosed counts as open, so the settings are also locked while a connect, a race
// or a lookup is under way.
void RequireClosed(TSocketState state, const char* what) {
  if (state != wsClosed) throw ESocketException(std::string("Can't change ") + what + " if not closed");
}

}  // namespace

const std::string& TWSocket::GetAddr() const { return impl_->addr; }
void TWSocket::SetAddr(const std::string& value) {
  RequireClosed(impl_->state, "Addr");
  impl_->addr = value;
  // Addr and AddrList are kept in step: setting Addr leaves a list of that one entry, and setting
  // the list makes its first entry Addr, or an empty text when there is none.
  impl_->addrList = {value};
}
const std::vector<std::string>& TWSocket::GetAddrList() const { return impl_->addrList; }
void TWSocket::SetAddrList(const std::vector<std::string>& value) {
  RequireClosed(impl_->state, "Addr");
  impl_->addrList = value;
  impl_->addr = value.empty() ? std::string() : value.front();
}
const std::string& TWSocket::GetPort() const { return impl_->port; }
void TWSocket::SetPort(const std::string& value) {
  RequireClosed(impl_->state, "Port");
  impl_->port = value;
}
const std::string& TWSocket::GetProto() const { return impl_->proto; }
void TWSocket::SetProto(const std::string& value) {
  RequireClosed(impl_->state, "Proto");
  impl_->proto = value;
}
const std::string& TWSocket::GetLocalAddr() const { return impl_->localAddr; }
void TWSocket::SetLocalAddr(const std::string& value) {
  RequireClosed(impl_->state, "LocalAddr");
  impl_->localAddr = value;
}

TSocketLingerOnOff TWSocket::GetLingerOnOff() const { return impl_->lingerOnOff; }
// Only stored here. It reaches the descriptor at the next Open, or at once through
// SetLingerOption.
void TWSocket::SetLingerOnOff(TSocketLingerOnOff value) { impl_->lingerOnOff = value; }
int TWSocket::GetLingerTimeout() const { return impl_->lingerTimeout; }
void TWSocket::SetLingerTimeout(int seconds) { impl_->lingerTimeout = seconds; }
void TWSocket::SetLingerOption() { impl_->ApplyLinger(); }

const std::string& TWSocket::GetSocksServer() const { return impl_->socksServer; }
void TWSocket::SetSocksServer(const std::string& value) {
  RequireClosed(impl_->state, "socks server");
  impl_->socksServer = Trimmed(value);
}
const std::string& TWSocket::GetSocksPort() const { return impl_->socksPort; }
void TWSocket::SetSocksPort(const std::string& value) {
  RequireClosed(impl_->state, "socks port");
  impl_->socksPort = Trimmed(value);
}
const std::string& TWSocket::GetSocksLevel() const { return impl_->socksLevel; }
void TWSocket::SetSocksLevel(const std::string& value) {
  RequireClosed(impl_->state, "socks level");
  std::string level = Trimmed(value);
  // ConnectTargets compares with the capital form, so the lower-case spelling is converted before
  // the check.
  if (level == "4a") level = "4A";
  if (level != "4" && level != "4A" && level != "5") {
    throw ESocketException("Invalid socks level. Must be 4, 4A or 5.");
  }
  impl_->socksLevel = level;
}
TSocksAuthentication TWSocket::GetSocksAuthentication() const { return impl_->socksAuthentication; }
// This, the user code and the password may be set at any time, because ConnectTargets copies them
// into the request; a change counts from the next Connect.
void TWSocket::SetSocksAuthentication(TSocksAuthentication value) { impl_->socksAuthentication = value; }
const std::string& TWSocket::GetSocksUsercode() const { return impl_->socksUsercode; }
void TWSocket::SetSocksUsercode(const std::string& value) { impl_->socksUsercode = value; }
const std::string& TWSocket::GetSocksPassword() const { return impl_->socksPassword; }
void TWSocket::SetSocksPassword(const std::string& value) { impl_->socksPassword = value; }

TSocketState TWSocket::State() const { return impl_->state; }
int TWSocket::LastError() const { return impl_->lastError; }
TSocket TWSocket::HSocket() const { return impl_->fd; }

// --- Name lookup -------------------------------------------------------------------

void TWSocket::DnsLookup(const std::string& HostName) {
  if (HostName.empty()) throw ESocketException("DNS lookup: no host name given");
  Impl& d = *impl_;
  // A new lookup replaces one still running, and the old one gets no event. The higher dnsSerial
  // sets apart an answer of the old lookup that is already queued.
  d.resolver.Cancel();
  d.dnsPending = false;
  const uint64_t lookup = ++d.dnsSerial;
  SocketAddress address;
  // A numeric address needs no lookup, so OnDnsLookupDone fires before this call returns. A caller
  // must therefore be ready for the event while still inside DnsLookup.
  if (ParseNumericAddress(HostName, 0, address)) {
    d.dnsResult = NumericAddressText(address.Get(), address.length);
    d.dnsResults = {d.dnsResult};
    d.Fire(OnDnsLookupDone, static_cast<uint16_t>(0));
    return;
  }
  d.dnsPending = true;
  // c-ares may answer inside Start; the event is raised from the loop either way.
  const int error = d.resolver.Start(HostName, [&d, lookup](int status, const std::vector<std::string>& answers) {
    d.dnsError = status;
    d.dnsAnswers = answers;
    d.Post(Impl::kMsgDnsDone, lookup, status);
  });
  if (error != 0) {
    d.dnsError = error;
    d.Post(Impl::kMsgDnsDone, lookup, error);
  }
}

// Does nothing when no lookup is pending, so no event comes without a lookup. Otherwise the
// handler runs inside this call with WSAEINTR, after the number has moved past any answer already
// posted.
void TWSocket::CancelDnsLookup() {
  Impl& d = *impl_;
  if (!d.dnsPending) return;
  d.resolver.Cancel();
  d.dnsPending = false;
  ++d.dnsSerial;
  d.Fire(OnDnsLookupDone, static_cast<uint16_t>(WSAEINTR));
}

const std::string& TWSocket::DnsResult() const { return impl_->dnsResult; }
const std::vector<std::string>& TWSocket::DnsResultList() const { return impl_->dnsResults; }

// --- Connections ----------------------------------------------------------------

void TWSocket::Connect() {
  Impl& d = *impl_;
  // All checks come before a descriptor exists, so bad settings throw and leave the socket closed.
  // Failures of the connection itself mostly arrive later, from the loop.
  if (d.state != wsClosed) throw ESocketException("Connect: socket is already open");
  CheckProto(d.proto, "Connect");
  const int port = ResolvePort(d.port);
  // Port 0 is refused here, while Listen accepts it and lets the kernel choose a port.
  if (port <= 0) throw ESocketException("Connect: invalid port '" + d.port + "'");
  SocketAddress local;
  const bool bindLocal = !IsAnyAddress(d.localAddr);
  if (bindLocal && !ParseNumericAddress(d.localAddr, 0, local)) {
    throw ESocketException("Connect: invalid local address '" + d.localAddr + "'");
  }

  std::vector<SocketAddress> targets = d.ConnectTargets(port);
  if (targets.empty()) {
    d.LookUpSocksServer();
    return;
  }
  if (bindLocal && std::none_of(targets.begin(), targets.end(), [&](const SocketAddress& target) {
        return target.Family() == local.Family();
      })) {
    throw ESocketException("Connect: no address of the family of the local address '" + d.localAddr + "'");
  }
  const char* failedCall = nullptr;
  // Only what fails at once, such as creating or binding the socket, is thrown from here.
  if (const int error = d.StartConnect(std::move(targets), failedCall)) {
    d.lastError = error;
    throw ESocketException(ErrorText(failedCall, error));
  }
}

void TWSocket::Listen() {
  Impl& d = *impl_;
  if (!d.socksServer.empty()) throw ESocketException("Can't listen when a socks server is set");
  if (d.state != wsClosed) throw ESocketException("Listen: socket is already open");
  CheckProto(d.proto, "Listen");
  const int port = ResolvePort(d.port);
  if (port < 0) throw ESocketException("Listen: invalid port '" + d.port + "'");
  SocketAddress me;
  // An empty Addr listens on every IPv4 interface.
  if (!ParseNumericAddress(d.addr.empty() ? "0.0.0.0" : d.addr, static_cast<uint16_t>(port), me)) {
    throw ESocketException("Listen: invalid address '" + d.addr + "'");
  }
  const int fd = NewStreamSocket(me.Family());
  int error = fd < 0 ? WinsockErrorFromErrno(errno) : 0;
  if (error == 0) {
    const int yes = 1;
    // Lets a restarted listener bind its port again while connections of the earlier one are still
    // in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, me.Get(), me.length) != 0 || listen(fd, SOMAXCONN) != 0) {
      // errno is read before the close, which could overwrite it.
      error = WinsockErrorFromErrno(errno);
      ::close(fd);
    }
  }
  if (error != 0) {
    d.lastError = error;
    throw ESocketException(ErrorText("Listen", error));
  }
  d.Open(fd, wsListening);
}

// Hands the caller a bare descriptor that it now owns and can pass to the Dup of another socket.
// This socket goes on listening. With no connection waiting, the call fails with WSAEWOULDBLOCK.
TSocket TWSocket::Accept() {
  Impl& d = *impl_;
  if (d.state != wsListening) return d.Fail(WSAEINVAL);
  // An accepted descriptor does not inherit the listener's flags on Linux, so they are asked for
  // again; Receive calls recv without MSG_DONTWAIT and relies on them.
  const int fd = accept4(d.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return d.Fail(WinsockErrorFromErrno(errno));
  return fd;
}

// Despite the name nothing is duplicated: the socket takes over the handle itself and closes it in
// the end. An invalid handle throws before the current connection is touched; otherwise that
// connection is closed without an event.
void TWSocket::Dup(TSocket NewHSocket) {
  Impl& d = *impl_;
  if (NewHSocket < 0) {
    d.lastError = WSAENOTSOCK;
    throw ESocketException("Dup: invalid socket handle");
  }
  d.CloseSocket(false, 0);
  d.Open(NewHSocket, wsConnected);
}

// The kernel cuts an address that does not fit but still reports its full length, so an IPv6
// socket gives a Len of 28, above the 16 of a sockaddr_in, and Addr is then incomplete.
int TWSocket::GetSockName(sockaddr_in& Addr, int& Len) {
  if (impl_->fd < 0) return impl_->Fail(WSAENOTSOCK);
  socklen_t length = sizeof Addr;
  if (getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&Addr), &length) != 0) {
    return impl_->Fail(WinsockErrorFromErrno(errno));
  }
  Len = static_cast<int>(length);
  return 0;
}

int TWSocket::GetPeerName(sockaddr_in& Addr, int& Len) {
  if (impl_->fd < 0) return impl_->Fail(WSAENOTSOCK);
  socklen_t length = sizeof Addr;
  if (getpeername(impl_->fd, reinterpret_cast<sockaddr*>(&Addr), &length) != 0) {
    return impl_->Fail(WinsockErrorFromErrno(errno));
  }
  Len = static_cast<int>(length);
  return 0;
}

// Empty in every state but wsConnected, the exchange with a SOCKS server included.
std::string TWSocket::GetPeerAddr() {
  if (impl_->state != wsConnected) return {};
  return PeerAddressText(impl_->fd);
}

std::string TWSocket::GetSockAddr() { return LocalAddressText(impl_->fd); }

int TWSocket::GetSockPort() { return LocalPortOf(impl_->fd); }

// --- Data ----------------------------------------------------------------------------

int TWSocket::Receive(void* Buffer, int BufferSize) {
  Impl& d = *impl_;
  if (d.fd < 0 || d.state != wsConnected) return d.Fail(WSAENOTCONN);
  if (BufferSize <= 0) return d.Fail(WSAEINVAL);
  // Bytes read earlier must go out first, even once TLS has started, or the stream would lose its
  // order.
  if (d.ReadAheadHolds()) return d.TakeReadAhead(Buffer, BufferSize);
  if (d.tls != nullptr) return d.TlsReceive(Buffer, BufferSize);
  // A caller that asks for as much as the read-ahead holds gets the kernel's
  // bytes straight; a smaller one is served from one large read.
  const bool direct = static_cast<std::size_t>(BufferSize) >= Impl::kReadAheadSize;
  // Allocated at the first small read and kept, so connections read in large pieces never pay for
  // it.
  if (!direct && !d.readAhead) d.readAhead = std::make_unique<char[]>(Impl::kReadAheadSize);
  char* target = direct ? static_cast<char*>(Buffer) : d.readAhead.get();
  const std::size_t wanted = direct ? static_cast<std::size_t>(BufferSize) : Impl::kReadAheadSize;
  for (;;) {
    const ssize_t n = ::recv(d.fd, target, wanted, 0);
    if (n > 0) {
      // A read that filled its whole target suggests that the kernel holds more, while a shorter
      // one took what was there.
      d.receiveFilled = static_cast<std::size_t>(n) == wanted;
      if (direct) return static_cast<int>(n);
      d.readAheadPos = 0;
      d.readAheadLen = static_cast<std::size_t>(n);
      return d.TakeReadAhead(Buffer, BufferSize);
    }
    d.receiveFilled = false;
    if (n == 0) {
      d.peerClosed = true;
      return 0;
    }
    if (errno == EINTR) continue;
    const int error = WinsockErrorFromErrno(errno);
    // WSAEWOULDBLOCK only means that nothing has come yet. Any other error is kept in readError
    // too, since lastError may be overwritten by a later call.
    if (error != WSAEWOULDBLOCK) d.readError = error;
    return d.Fail(error);
  }
}

// Only the reading side stops; sending goes on. The pause belongs to the connection, as Open and
// CloseSocket both clear it.
void TWSocket::PauseReceiving() {
  Impl& d = *impl_;
  if (d.receivePaused || d.fd < 0) return;
  d.receivePaused = true;
  d.UpdateInterest();
}

void TWSocket::ResumeReceiving() {
  Impl& d = *impl_;
  if (!d.receivePaused) return;
  d.receivePaused = false;
  if (d.fd < 0) return;
  d.UpdateInterest();
  // The descriptor does not report what was read ahead before the pause.
  if (d.state == wsConnected && !d.closePosted && d.ReadBuffered() && !d.dataAvailablePosted) {
    // The flag is set together with the post, so that a second pause and resume before the loop
    // runs adds no second message.
    d.dataAvailablePosted = true;
    d.Post(Impl::kMsgDataAvailable, d.serial, 0);
  }
}

bool TWSocket::ReceivingPaused() const { return impl_->receivePaused; }

int TWSocket::Impl::TakeReadAhead(void* buffer, int size) {
  // With 5000 bytes read ahead and a caller asking for 2000 at a time, three calls return 2000,
  // 2000 and 1000, and none of them touches the kernel.
  const std::size_t count = std::min(readAheadLen - readAheadPos, static_cast<std::size_t>(size));
  std::memcpy(buffer, readAhead.get() + readAheadPos, count);
  readAheadPos += count;
  // More is there when the read-ahead still holds bytes, or when the read
  // that filled it took all it could.
  receiveFilled = receiveFilled || ReadAheadHolds();
  return static_cast<int>(count);
}

// Takes all of Len or fails: what the kernel cannot accept now is buffered, so a caller never has
// to resend a remainder. An empty or negative length is no error and returns 0 without owing an
// OnDataSent.
int TWSocket::Send(const void* Data, int Len) {
  Impl& d = *impl_;
  if (d.fd < 0 || d.state != wsConnected) return d.Fail(WSAENOTCONN);
  if (Len <= 0) return 0;
  // Once a close is posted, new bytes are refused with the error that caused it, or with
  // WSAESHUTDOWN if there was none.
  if (d.closePosted) return d.Fail(d.lastError != 0 ? d.lastError : WSAESHUTDOWN);
  const char* data = static_cast<const char*>(Data);
  const auto length = static_cast<std::size_t>(Len);
  if (d.tls != nullptr) {
    // Plaintext after close_notify or a failure could never be told.
    if (d.tls->phase == SocketTls::Phase::kClosing || d.tls->phase == SocketTls::Phase::kFailed) {
      return d.Fail(d.tls->errorWord != 0 ? d.tls->errorWord : WSAESHUTDOWN);
    }
  }
  if (d.gathering) {
    if (!d.Gather(data, length)) return SOCKET_ERROR;
  } else {
    if (d.tls != nullptr) {
      d.tls->plain.Append(data, length);
      if (!d.SealPlain()) return SOCKET_ERROR;
    } else if (!d.SendRaw(data, length)) {
      return SOCKET_ERROR;
    }
    // The message is posted only if nothing is left waiting, so bytes still buffered hold it back.
    if (d.AllSent()) d.PostDataSent();
  }
  d.dataSentOwed = true;
  return Len;
}

int TWSocket::SendStr(const std::string& Str) { return Send(Str.data(), static_cast<int>(Str.size())); }

// With TLS this adds ciphertext waiting for the kernel to plaintext not yet sealed, so it is not
// an exact count of the caller's own bytes.
std::size_t TWSocket::BufferedByteCount() const {
  return impl_->sendBuffer.Size() + (impl_->tls != nullptr ? impl_->tls->plain.Size() : 0);
}

void TWSocket::Close() { impl_->CloseSocket(true, 0); }

// Closes once the buffered bytes are out. If some are still waiting, only the flag is set here and
// no message is posted yet.
void TWSocket::CloseDelayed() {
  Impl& d = *impl_;
  if (d.fd < 0) return;
  d.closeDelayed = true;
  // Rounds of OnDataSent in progress post the close when they end.
  if (d.AllSent() && !d.gathering) d.Post(Impl::kMsgCloseDelayed, d.serial, 0);
}

void TWSocket::Shutdown(int How) {
  if (impl_->fd < 0) return;
  // Gathered bytes were taken by Send before the sending side shuts.
  if (impl_->gathering && How != 0) impl_->WriteGatheredNow();
  // How follows Winsock's numbering: 0 ends receiving, 1 ends sending, and any other value ends
  // both.
  const int how = How == 0 ? SHUT_RD : How == 1 ? SHUT_WR : SHUT_RDWR;
  if (::shutdown(impl_->fd, how) != 0) impl_->lastError = WinsockErrorFromErrno(errno);
}

void TWSocket::ProcessMessages() {
  // Once set, the flag stays set; later calls that return false do not clear it.
  if (EventLoop::Current().ProcessPending()) impl_->terminated = true;
}

bool TWSocket::Terminated() const { return impl_->terminated; }

}  // namespace zavli
