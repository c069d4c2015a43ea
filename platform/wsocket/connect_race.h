#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/loop/event_loop.h"
#include "platform/wsocket/socket_address.h"

namespace zavli {

// Connection attempts to the addresses of one name, the RFC 8305 way: the
// next attempt starts kAttemptDelayMs after the one before while that one is
// still pending, or at once when an attempt fails; the first attempt to
// connect wins and every other is closed; when all have failed, the outcome
// is the error of the attempt that failed last. It runs on the calling
// thread's loop, makes the connections and nothing more: the winner's handle
// goes to the caller, which reads and writes on it.
class ConnectRace {
 public:
  static constexpr uint64_t kAttemptDelayMs = 250;

  // The winner's connected handle and 0, or -1 and the error word. Called
  // from the loop, never from inside Start; the callback may destroy the race.
  using Done = std::function<void(int handle, int error)>;

  ConnectRace() = default;
  // Closes every attempt, without a callback.
  ~ConnectRace();
  ConnectRace(const ConnectRace&) = delete;
  ConnectRace& operator=(const ConnectRace&) = delete;

  // Starts with the first target. Local is the address to bind each attempt
  // to, or nullptr for any. Returns 0 when an attempt is under way (Done
  // follows), else the error of the last attempt, all of which failed at
  // once (Done never follows then).
  int Start(std::vector<SocketAddress> targets, const SocketAddress* local, Done done);
  // Closes every attempt; Done never follows.
  void Cancel();
  bool Running() const { return running_; }

 private:
  struct Attempt {
    int fd = -1;
    IoWatcher watcher;
  };

  // Starts attempts from the next target on until one is under way or none
  // is left; false when none is under way afterwards.
  bool StartNext();
  void OnAttemptReady(Attempt& attempt);
  void CloseAttempt(Attempt& attempt);
  void Finish(int handle, int error);
  void ArmTimer();
  void CancelTimer();
  bool AnyPending() const;

  std::vector<SocketAddress> targets_;
  SocketAddress local_;
  bool bindLocal_ = false;
  std::size_t next_ = 0;
  // Attempts live as long as the race, so that a watcher whose callback is
  // running is never destroyed by the race itself.
  std::vector<std::unique_ptr<Attempt>> attempts_;
  int lastError_ = 0;
  EventLoop::TimerId timer_ = 0;
  bool running_ = false;
  Done done_;
};

}  // namespace zavli
