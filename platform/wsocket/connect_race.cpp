/*
 * Races non-blocking connects over a list of addresses and hands over the first socket that
 * connects. Start opens the first attempt; after that the loop drives everything, through the
 * watcher of each attempt and one timer that brings in the next address. Both paths go through
 * StartNext, and the outcome leaves through Finish, which stops the timer and closes the losers
 * before it calls back.
 */
#include "platform/wsocket/connect_race.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/wsocket/wsocket.h"

namespace zavli {

ConnectRace::~ConnectRace() { Cancel(); }

int ConnectRace::Start(std::vector<SocketAddress> targets, const SocketAddress* local, Done done) {
  Cancel();
  attempts_.clear();
  targets_ = std::move(targets);
  next_ = 0;
  bindLocal_ = local != nullptr;
  if (local != nullptr) local_ = *local;
  // Stands as the result when the list of targets is empty, since StartNext then tries nothing.
  lastError_ = WSAEDESTADDRREQ;
  done_ = std::move(done);
  running_ = true;
  if (StartNext()) return 0;
  running_ = false;
  done_ = nullptr;
  return lastError_;
}

void ConnectRace::Cancel() {
  running_ = false;
  CancelTimer();
  for (auto& attempt : attempts_) CloseAttempt(*attempt);
  done_ = nullptr;
}

bool ConnectRace::StartNext() {
  CancelTimer();
  while (next_ < targets_.size()) {
    const SocketAddress& target = targets_[next_++];
    const int fd = ::socket(target.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool started = fd >= 0;
    if (started && bindLocal_) started = ::bind(fd, local_.Get(), local_.length) == 0;
    if (started) started = ::connect(fd, target.Get(), target.length) == 0 || errno == EINPROGRESS;
    if (!started) {
      // This address cannot be tried at all (no route, no such family here):
      // the next one gets its turn now.
      lastError_ = WinsockErrorFromErrno(errno);
      // errno was read before this, because close may change it.
      if (fd >= 0) ::close(fd);
      continue;
    }
    attempts_.push_back(std::make_unique<Attempt>());
    Attempt* attempt = attempts_.back().get();
    attempt->fd = fd;
    attempt->watcher.SetCallback([this, attempt](uint32_t) { OnAttemptReady(*attempt); });
    // A connect that completed at once is reported by the same readiness, so
    // the outcome always comes from the loop.
    attempt->watcher.Watch(fd, IoWatcher::kWrite);
    if (next_ < targets_.size()) ArmTimer();
    return true;
  }
  // With no address left, earlier attempts may still be pending, and the race goes on for them.
  return AnyPending();
}

void ConnectRace::OnAttemptReady(Attempt& attempt) {
  if (!running_ || attempt.fd < 0) return;
  int error = 0;
  socklen_t length = sizeof error;
  // Writability only says that the connect has ended; SO_ERROR tells how, with 0 for connected.
  if (getsockopt(attempt.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) {
    const int handle = attempt.fd;
    attempt.watcher.Stop();
    // Takes the winner out of its attempt, so that Finish does not close it with the others.
    attempt.fd = -1;
    Finish(handle, 0);
    return;
  }
  lastError_ = WinsockErrorFromErrno(error);
  CloseAttempt(attempt);
  if (!StartNext()) Finish(-1, lastError_);
}

void ConnectRace::CloseAttempt(Attempt& attempt) {
  if (attempt.fd < 0) return;
  // The watch ends before the close, since the system may give the same descriptor number to a new
  // socket.
  attempt.watcher.Stop();
  ::close(attempt.fd);
  attempt.fd = -1;
}

void ConnectRace::Finish(int handle, int error) {
  running_ = false;
  CancelTimer();
  for (auto& attempt : attempts_) CloseAttempt(*attempt);
  Done done = std::move(done_);
  done_ = nullptr;
  // Last: the callback may destroy the race.
  if (done) done(handle, error);
}

void ConnectRace::ArmTimer() {
  timer_ = EventLoop::Current().AddTimer(kAttemptDelayMs, [this] {
    // The timer has fired, so its id is cleared before StartNext reaches CancelTimer.
    timer_ = 0;
    if (running_ && !StartNext()) Finish(-1, lastError_);
  });
}

void ConnectRace::CancelTimer() {
  if (timer_ == 0) return;
  EventLoop::Current().CancelTimer(timer_);
  timer_ = 0;
}

bool ConnectRace::AnyPending() const {
  for (const auto& attempt : attempts_) {
    if (attempt->fd >= 0) return true;
  }
  return false;
}

}  // namespace zavli
