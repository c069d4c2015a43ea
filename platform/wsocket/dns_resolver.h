#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ares_channeldata;
struct ares_addrinfo;

namespace zavli {

class IoWatcher;

// One asynchronous name lookup at a time, by c-ares, of the addresses of both
// families (A and AAAA, the hosts file first as the system says), on the
// calling thread's event loop: the resolver's descriptors are watched by the
// loop and its time-outs are loop timers, so a lookup never blocks the thread.
//
// The completion callback may run inside Start (c-ares answers from
// /etc/hosts at once) or from the loop; the caller defers it when it must.
// The callback must not destroy the resolver; it may start or cancel nothing.
class DnsResolver {
 public:
  // The outcome: 0 and every address found (as text, at least one), or a
  // Winsock error word and none. The addresses come in the order to try
  // them: the system's preference (RFC 6724, as c-ares sorts them), with the
  // two families taking turns (RFC 8305), so that a family that does not
  // answer costs one attempt before the other family has its turn.
  using Done = std::function<void(int error, const std::vector<std::string>& addresses)>;

  DnsResolver();
  ~DnsResolver();
  DnsResolver(const DnsResolver&) = delete;
  DnsResolver& operator=(const DnsResolver&) = delete;

  // Starts looking up name (a previous lookup is cancelled without its
  // callback). Returns 0, or the error word when the resolver cannot start.
  int Start(const std::string& name, Done done);
  // Drops the running lookup; its callback never runs. Not from inside the
  // callback.
  void Cancel();
  bool Running() const { return channel_ != nullptr && !finished_; }

  // The test seam: the c-ares lookup order ("f" = the hosts file only, "b" =
  // name servers, "fb" both), the name servers ("127.0.0.1:5353,...") and
  // the hosts file read instead of /etc/hosts that lookups started from now
  // on use, on every thread. Empty texts restore the system's configuration.
  // The hosts file reaches c-ares through the process's environment
  // (CARES_HOSTS), so set it before other threads run.
  static void SetConfiguration(const std::string& lookups, const std::string& servers,
                               const std::string& hostsFile = {});

 private:
  static void OnSocketState(void* data, int fd, int readable, int writable);
  static void OnAddrInfo(void* arg, int status, int timeouts, ::ares_addrinfo* result);
  void Process(int fd, uint32_t events);
  void RearmTimer();
  void StopWatchers();

  ares_channeldata* channel_ = nullptr;
  Done done_;
  bool finished_ = false;
  // The lookup order has no name servers in it (the hosts file only).
  bool filesOnly_ = false;
  // Watchers are kept for reuse and only stopped when c-ares lets a descriptor
  // go, because c-ares may drop a descriptor from inside our readiness
  // callback.
  std::vector<std::unique_ptr<IoWatcher>> watchers_;
  uint64_t timerId_ = 0;
};

// The Winsock twin of a c-ares status.
int WinsockErrorFromAres(int status);

// The order in which to try the addresses of one name: the first address
// keeps its place, then the families take turns, each in its own order.
std::vector<std::string> InterleaveFamilies(const std::vector<std::string>& addresses);

}  // namespace zavli
