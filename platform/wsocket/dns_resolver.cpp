/*
 * Looks up the addresses of a name through a c-ares channel driven by the thread's event loop.
 * Start creates the channel and issues the query; c-ares then reports through OnSocketState which
 * descriptors to watch, and their readiness or the timer feeds back into it. OnAddrInfo turns the
 * result into distinct address texts and an error word and calls the caller back once. The
 * finished_ flag ties these paths together: once it is set, no further result is reported and the
 * timer is not armed again. The configuration is shared by all resolvers and guarded by a mutex.
 */
#include "platform/wsocket/dns_resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/loop/event_loop.h"
#include "platform/wsocket/socket_address.h"
#include "platform/wsocket/wsocket.h"

namespace zavli {

namespace {

// Settings for lookups yet to start; each Start takes its own copy, so a running lookup keeps the
// lookup order and servers it began with.
struct Configuration {
  std::mutex lock;
  std::string lookups;
  std::string servers;
  std::string hostsFile;
};

Configuration& SharedConfiguration() {
  static Configuration configuration;
  return configuration;
}

// c-ares needs one process-wide initialisation before its first channel.
void InitialiseLibrary() {
  // The initialiser of a local static runs once, even when several threads start their first
  // lookup together.
  static const int status = ares_library_init(ARES_LIB_INIT_ALL);
  (void)status;
}

}  // namespace

// Server failures, refusals and time-outs become WSATRY_AGAIN, as a later try may succeed; a
// status not listed becomes WSANO_RECOVERY.
int WinsockErrorFromAres(int status) {
  switch (status) {
    case ARES_SUCCESS: return 0;
    case ARES_ENOTFOUND:
    case ARES_EBADNAME: return WSAHOST_NOT_FOUND;
    case ARES_ENODATA: return WSANO_DATA;
    case ARES_ESERVFAIL:
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_EREFUSED: return WSATRY_AGAIN;
    case ARES_ENOMEM: return WSAENOBUFS;
    case ARES_EBADFAMILY: return WSAEAFNOSUPPORT;
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION: return WSAEINTR;
    default: return WSANO_RECOVERY;
  }
}

// Splits the list by the family of its first address, then takes one from each part in turn. For
// two IPv6 addresses A and B followed by the IPv4 address C, the order is A, C, B; when one part
// runs out, the rest of the other follows unchanged.
std::vector<std::string> InterleaveFamilies(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return {};
  const bool firstIsIPv6 = IsIPv6AddressText(addresses.front());
  std::vector<std::string> same;
  std::vector<std::string> other;
  for (const std::string& address : addresses) {
    (IsIPv6AddressText(address) == firstIsIPv6 ? same : other).push_back(address);
  }
  std::vector<std::string> order;
  for (std::size_t i = 0; i < same.size() || i < other.size(); ++i) {
    if (i < same.size()) order.push_back(same[i]);
    if (i < other.size()) order.push_back(other[i]);
  }
  return order;
}

void DnsResolver::SetConfiguration(const std::string& lookups, const std::string& servers,
                                   const std::string& hostsFile) {
  Configuration& configuration = SharedConfiguration();
  std::lock_guard<std::mutex> guard(configuration.lock);
  configuration.lookups = lookups;
  configuration.servers = servers;
  configuration.hostsFile = hostsFile;
  // c-ares reads the file's path from here, and only for lookups that ask
  // for it (ARES_AI_ENVHOSTS), so the system's own lookups never do.
  if (hostsFile.empty()) {
    ::unsetenv("CARES_HOSTS");
  } else {
    ::setenv("CARES_HOSTS", hostsFile.c_str(), 1);
  }
}

DnsResolver::DnsResolver() = default;

DnsResolver::~DnsResolver() { Cancel(); }

int DnsResolver::Start(const std::string& name, Done done) {
  // Also frees the channel of a lookup that has finished, because OnAddrInfo runs inside c-ares
  // and leaves the channel in place.
  Cancel();
  InitialiseLibrary();
  std::string lookups;
  std::string servers;
  bool testHostsFile = false;
  {
    Configuration& configuration = SharedConfiguration();
    // The lock covers only the copying; it is released before the query, whose callback may run
    // within this call.
    std::lock_guard<std::mutex> guard(configuration.lock);
    lookups = configuration.lookups;
    servers = configuration.servers;
    testHostsFile = !configuration.hostsFile.empty();
  }
  ares_options options{};
  int mask = ARES_OPT_SOCK_STATE_CB;
  options.sock_state_cb = &DnsResolver::OnSocketState;
  options.sock_state_cb_data = this;
  if (!lookups.empty()) {
    options.lookups = lookups.data();
    mask |= ARES_OPT_LOOKUPS;
  }
  ares_channel channel = nullptr;
  int status = ares_init_options(&channel, &options, mask);
  if (status != ARES_SUCCESS) return WinsockErrorFromAres(status);
  if (!servers.empty()) {
    status = ares_set_servers_ports_csv(channel, servers.c_str());
    if (status != ARES_SUCCESS) {
      // The channel is not yet in channel_, so Cancel could not free it.
      ares_destroy(channel);
      return WinsockErrorFromAres(status);
    }
  }
  channel_ = channel;
  // For example "f" gives true, "fb" gives false, and an empty order, which means the system's
  // own, gives false.
  filesOnly_ = !lookups.empty() && lookups.find('b') == std::string::npos;
  done_ = std::move(done);
  // Must come before the query, since OnAddrInfo may run inside ares_getaddrinfo and would drop
  // its result while the flag is set.
  finished_ = false;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps an address from being listed once for each type.
  hints.ai_socktype = SOCK_STREAM;
  if (testHostsFile) hints.ai_flags = ARES_AI_ENVHOSTS;
  ares_getaddrinfo(channel_, name.c_str(), nullptr, &hints, &DnsResolver::OnAddrInfo, this);
  // An answer from /etc/hosts has already come; otherwise c-ares now waits on
  // its descriptors and its time-out.
  if (!finished_) RearmTimer();
  return 0;
}

void DnsResolver::Cancel() {
  if (timerId_ != 0) {
    EventLoop::Current().CancelTimer(timerId_);
    timerId_ = 0;
  }
  if (channel_ == nullptr) return;
  // Destroying the channel runs the callback with ARES_EDESTRUCTION; marking
  // the lookup finished first keeps that from reaching the caller.
  finished_ = true;
  ares_channel channel = channel_;
  // Cleared before the destruction, so that Process and the timer see that there is no channel any
  // more. The watchers stay until afterwards, because c-ares may still report descriptors it
  // closes through OnSocketState.
  channel_ = nullptr;
  ares_destroy(channel);
  StopWatchers();
  done_ = nullptr;
}

void DnsResolver::StopWatchers() {
  for (auto& watcher : watchers_) watcher->Stop();
}

// Keeps one active watcher for each descriptor c-ares uses. A known descriptor gets its new
// interest, or is stopped when c-ares wants neither direction; a new one takes the first stopped
// watcher, or a fresh one when all are busy.
void DnsResolver::OnSocketState(void* data, int fd, int readable, int writable) {
  auto* self = static_cast<DnsResolver*>(data);
  const uint32_t interest = (readable ? IoWatcher::kRead : 0u) | (writable ? IoWatcher::kWrite : 0u);
  IoWatcher* free = nullptr;
  for (auto& watcher : self->watchers_) {
    if (watcher->Fd() == fd) {
      if (interest == 0) {
        watcher->Stop();
      } else {
        watcher->SetInterest(interest);
      }
      return;
    }
    if (free == nullptr && watcher->Fd() < 0) free = watcher.get();
  }
  if (interest == 0) return;
  if (free == nullptr) {
    self->watchers_.push_back(std::make_unique<IoWatcher>());
    free = self->watchers_.back().get();
  }
  // Set again on each reuse, because the callback holds the descriptor number.
  free->SetCallback([self, fd](uint32_t events) { self->Process(fd, events); });
  free->Watch(fd, interest);
}

void DnsResolver::Process(int fd, uint32_t events) {
  if (channel_ == nullptr) return;
  // An error counts as readable, so that c-ares reads from the socket and finds the failure
  // itself.
  const ares_socket_t readFd = (events & (IoWatcher::kRead | IoWatcher::kError)) ? fd : ARES_SOCKET_BAD;
  const ares_socket_t writeFd = (events & IoWatcher::kWrite) ? fd : ARES_SOCKET_BAD;
  ares_process_fd(channel_, readFd, writeFd);
  // The call above may have completed the lookup through OnAddrInfo, so the flag is looked at only
  // now.
  if (!finished_) RearmTimer();
}

// Replaces the timer with one for the earliest time-out c-ares has pending. It runs after each
// round of processing, since answers and retries move that time; with nothing pending, no timer is
// left.
void DnsResolver::RearmTimer() {
  EventLoop& loop = EventLoop::Current();
  if (timerId_ != 0) loop.CancelTimer(timerId_);
  timerId_ = 0;
  timeval wait{};
  timeval* next = ares_timeout(channel_, nullptr, &wait);
  if (next == nullptr) return;
  // The division cuts off part of a millisecond, and the added one keeps the timer from firing
  // early: 2 s and 500900 µs give 2501 ms.
  const uint64_t ms = static_cast<uint64_t>(next->tv_sec) * 1000 + static_cast<uint64_t>(next->tv_usec) / 1000 + 1;
  timerId_ = loop.AddTimer(ms, [this] {
    timerId_ = 0;
    if (channel_ == nullptr) return;
    // Without a descriptor, this only lets c-ares handle expired queries, by a retry or by giving
    // up.
    ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    if (!finished_) RearmTimer();
  });
}

void DnsResolver::OnAddrInfo(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
  auto* self = static_cast<DnsResolver*>(arg);
  std::vector<std::string> found;
  if (result != nullptr) {
    for (const ares_addrinfo_node* node = result->nodes; node != nullptr; node = node->ai_next) {
      const std::string text = NumericAddressText(node->ai_addr, node->ai_addrlen);
      // Drops repeats but keeps the first place of each address, so the sorted order survives.
      if (!text.empty() && std::find(found.begin(), found.end(), text) == found.end()) found.push_back(text);
    }
    // Freed before the check below, so a result that nobody wants any more is released too.
    ares_freeaddrinfo(result);
  }
  if (self->finished_) return;
  self->finished_ = true;
  int error = WinsockErrorFromAres(status);
  // A name missing from the hosts file, in a lookup that asks no name server,
  // comes back from c-ares as "could not contact DNS servers"; for the caller
  // the name simply does not exist.
  if (self->filesOnly_ && status != ARES_SUCCESS && status != ARES_ENOMEM) error = WSAHOST_NOT_FOUND;
  // Keeps the promise that error 0 comes with at least one address.
  if (error == 0 && found.empty()) error = WSANO_DATA;
  if (error != 0) found.clear();
  Done done = std::move(self->done_);
  self->done_ = nullptr;
  if (done) done(error, InterleaveFamilies(found));
}

}  // namespace zavli
