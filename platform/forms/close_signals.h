#pragma once

#include <signal.h>

#include <functional>
#include <memory>

namespace zavli {

class IoWatcher;

// Turns SIGINT, SIGTERM and SIGHUP into a call from the event loop while the
// object lives: the signals are blocked and read from a signalfd that the
// loop watches, so the handler runs as an ordinary loop callback and may do
// anything. When no signalfd can be had, the signals keep their default
// effect. Created and destroyed on the loop's thread, outside its callbacks.
class TCloseSignals {
 public:
  explicit TCloseSignals(std::function<void()> onSignal);
  ~TCloseSignals();
  TCloseSignals(const TCloseSignals&) = delete;
  TCloseSignals& operator=(const TCloseSignals&) = delete;

 private:
  void Drain();

  std::function<void()> onSignal_;
  std::unique_ptr<IoWatcher> watcher_;
  sigset_t previousMask_{};
  int fd_ = -1;
};

}  // namespace zavli
