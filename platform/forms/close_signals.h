#pragma once

#include <signal.h>

#include <functional>
#include <memory>

namespace zavli {

class IoWatcher;

// Turns the signals that ask a program to end (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM: every one whose default is death) into
// a call from the event loop while the object lives: a handler only wakes the
// loop through a pipe, so the callback runs as an ordinary loop callback and
// may do anything. A second of these signals ends the program at once from
// the handler itself, after removing the registered temporary files (it then
// dies by that signal), so a run whose loop is stuck or slow to wind down can
// always be ended. A signal that was ignored when the object was made (nohup)
// stays ignored. When no pipe can be had, the signals keep their default
// effect.
// Created and destroyed on the loop's thread, outside its callbacks; one at a
// time.
class TCloseSignals {
 public:
  explicit TCloseSignals(std::function<void(int Signal)> onSignal);
  ~TCloseSignals();
  TCloseSignals(const TCloseSignals&) = delete;
  TCloseSignals& operator=(const TCloseSignals&) = delete;

 private:
  void Drain();

  std::function<void(int Signal)> onSignal_;
  std::unique_ptr<IoWatcher> watcher_;
  static constexpr int kSignalCount = 7;
  struct sigaction previous_[kSignalCount] = {};
  bool installed_[kSignalCount] = {};
  int readFd_ = -1;
  int writeFd_ = -1;
};

}  // namespace zavli
