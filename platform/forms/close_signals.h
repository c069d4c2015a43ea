#pragma once

#include <signal.h>

#include <functional>
#include <memory>

namespace zavli {

class IoWatcher;

// Turns SIGINT, SIGTERM and SIGHUP into a call from the event loop while the
// object lives: a handler only wakes the loop through a pipe, so the callback
// runs as an ordinary loop callback and may do anything. A second of these
// signals ends the program at once from the handler itself (it then dies by
// that signal), so a run whose loop is stuck or slow to wind down can always
// be ended. A signal that was ignored when the object was made (nohup) stays
// ignored. When no pipe can be had, the signals keep their default effect.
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
  struct sigaction previous_[3] = {};
  bool installed_[3] = {};
  int readFd_ = -1;
  int writeFd_ = -1;
};

// Runs inside the signal handler just before a second signal ends the
// program, to undo what must not outlive it (a half-written file). It must
// be async-signal-safe: no allocation, no locks, no stdio. nullptr for none.
void SetImmediateExitHook(void (*Hook)());

}  // namespace zavli
