#include "platform/forms/close_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/loop/event_loop.h"

namespace zavli {

TCloseSignals::TCloseSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &signals, &previousMask_) != 0) return;
  fd_ = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) {
    sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
    return;
  }
  watcher_ = std::make_unique<IoWatcher>();
  watcher_->SetCallback([this](uint32_t) { Drain(); });
  watcher_->Watch(fd_, IoWatcher::kRead);
}

TCloseSignals::~TCloseSignals() {
  if (fd_ < 0) return;
  watcher_.reset();
  // Signals that came after the last pass are dropped here; unblocked, they
  // would end the process with the signal's default effect after all.
  signalfd_siginfo info;
  while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
  ::close(fd_);
  sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
}

void TCloseSignals::Drain() {
  signalfd_siginfo info;
  bool received = false;
  while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) received = true;
  if (received && onSignal_) onSignal_();
}

}  // namespace zavli
