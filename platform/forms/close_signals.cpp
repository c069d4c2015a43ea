#include "platform/forms/close_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/loop/event_loop.h"
#include "platform/rtl/temporary_files.h"

namespace zavli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// What the handler reaches. It may run on any thread of the process, so it
// touches only these, all lock-free.
std::atomic<int> gWakeFd{-1};
std::atomic<int> gSignalCount{0};

extern "C" void HandleCloseSignal(int Signal) {
  const int savedErrno = errno;
  if (gSignalCount.fetch_add(1) > 0) {
    // The second: the program ends now, the way the signal itself ends it.
    RemoveTemporaryFilesNow();
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(Signal, &fallback, nullptr);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, Signal);
    pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
    raise(Signal);
    _exit(128 + Signal);
  }
  const unsigned char byte = static_cast<unsigned char>(Signal);
  const int fd = gWakeFd.load();
  if (fd >= 0) {
    // A full pipe already holds a wake-up; nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

TCloseSignals::TCloseSignals(std::function<void(int Signal)> onSignal) : onSignal_(std::move(onSignal)) {
  static_assert(sizeof kSignals / sizeof kSignals[0] == kSignalCount);
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  readFd_ = fds[0];
  writeFd_ = fds[1];
  gSignalCount.store(0);
  gWakeFd.store(writeFd_);
  watcher_ = std::make_unique<IoWatcher>();
  watcher_->SetCallback([this](uint32_t) { Drain(); });
  watcher_->Watch(readFd_, IoWatcher::kRead);
  struct sigaction action = {};
  action.sa_handler = HandleCloseSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  // Interrupted system calls resume, so that a signal never looks like a
  // failed read or write to the code it lands in.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kSignalCount; ++i) {
    if (sigaction(kSignals[i], nullptr, &previous_[i]) != 0) continue;
    if (previous_[i].sa_handler == SIG_IGN) continue;
    installed_[i] = sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

TCloseSignals::~TCloseSignals() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (installed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
  }
  if (readFd_ < 0) return;
  gWakeFd.store(-1);
  watcher_.reset();
  ::close(readFd_);
  ::close(writeFd_);
}

void TCloseSignals::Drain() {
  unsigned char bytes[16];
  int signal = 0;
  for (;;) {
    const ssize_t n = ::read(readFd_, bytes, sizeof bytes);
    if (n <= 0) break;
    if (signal == 0) signal = bytes[0];
  }
  if (signal != 0 && onSignal_) onSignal_(signal);
}

}  // namespace zavli
