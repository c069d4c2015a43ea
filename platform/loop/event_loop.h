#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/loop/message_window.h"

namespace zavli {

class IoWatcher;

// The one event loop of a thread. It knows descriptors, readiness, posted
// messages, timers and a clock; it knows nothing of sockets as a protocol,
// nothing of FTP and nothing of windows.
//
// One pass of the loop runs its phases in this fixed order:
//   1. expired timers, in order of their due time;
//   2. the posted messages that were queued when the pass began, oldest
//      first; a message posted while they run waits for the next pass;
//   3. one wait for descriptor readiness: zero time when messages are queued
//      or the caller must not block, otherwise until the next timer (or for
//      ever when nothing is due), then the readiness callbacks.
// A quit message taken from the queue ends the pass at once; the messages
// behind it stay queued for whoever pumps next.
//
// Passes may nest: a handler may pump the loop again (the blocking FTP calls
// do). A nested pass takes the oldest queued messages first, so the messages
// of the thread still run in the order they were posted.
class EventLoop {
 public:
  // The calling thread's loop, created on first use and kept for the life of
  // the thread.
  static EventLoop& Current();

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs passes until a quit message has been taken from the queue. Returns the
  // exit code carried by that quit message.
  int Run();

  // One non-blocking sweep: runs passes without waiting until no message is
  // queued and no descriptor is ready, or until a pass limit keeps a busy
  // descriptor from holding the caller for ever. Returns true when a quit
  // message was taken from the queue (the caller decides what that means).
  bool ProcessPending();

  // One pass that may wait for readiness (until the next timer, or for ever
  // when nothing is queued or due). Returns true when a quit message was taken.
  // For a pump that checks its own flags between passes (the application's).
  bool RunOnce();

  // Exit code of the last quit message taken, 0 before any.
  int QuitCode() const { return quitCode_; }

  // --- Driven from another program's loop, on this same thread. ---
  // That loop watches PollDescriptor for reading and calls ProcessPending
  // when it is readable or when NextTimeout has passed, then asks NextTimeout
  // again before it waits. Everything else (requests, events, time-outs)
  // then works as under Run.
  //
  // A descriptor that is readable whenever this loop has work: a descriptor
  // it watches is ready, or a message was queued or a timer set from outside
  // a pass (by the program's own handlers). Never read, write or close it.
  int PollDescriptor();
  // Milliseconds that loop may wait before calling ProcessPending: until the
  // next timer is due; 0 when messages are queued or a timer is due; -1 when
  // nothing is due at all.
  int NextTimeout() const;

  // --- Message windows (message_window.h has the free functions). ---
  HWND AllocateWindow(TWndMethod method);
  void DeallocateWindow(HWND window);
  bool IsWindow(HWND window) const;
  bool Post(HWND window, uint32_t msg, uint64_t wparam, int64_t lparam);
  void PostQuit(int exitCode);
  std::size_t PendingMessages() const { return queueCount_; }

  // --- Timers: one-shot callbacks run from phase 1 of a pass. ---
  using TimerId = uint64_t;
  TimerId AddTimer(uint64_t delayMs, std::function<void()> callback);
  void CancelTimer(TimerId id);

  // An exception that escapes a window procedure, a timer or a readiness
  // callback stops at the loop and is handed to this handler (by default a
  // line on standard error). Nothing crosses the loop.
  void SetExceptionHandler(std::function<void(std::exception_ptr)> handler);
  // Hands an exception caught at a layer's own boundary to that handler.
  void ReportException(std::exception_ptr error);

 private:
  friend class IoWatcher;

  struct Posted {
    HWND window;
    uint32_t msg;
    uint64_t wparam;
    int64_t lparam;
    uint64_t sequence;
  };
  struct WindowSlot {
    TWndMethod method;
    uint32_t generation = 1;
    bool live = false;
    int dispatchDepth = 0;
    bool freeAfterDispatch = false;
  };
  // A readiness batch being delivered; batches nest with nested passes, and a
  // watcher that goes away is struck out of every open batch.
  struct ReadyBatch;

  bool RunPass(bool mayBlock, bool& quitSeen);
  bool RunTimers();
  bool RunPosted(bool& quitSeen);
  bool WaitAndDispatch(int timeoutMs);
  int NextTimerTimeout() const;
  void Dispatch(const Posted& posted, bool& quitSeen);
  void PushBack(const Posted& posted);
  Posted PopFront();
  WindowSlot* FindWindow(HWND window) const;
  void ReleaseSlot(uint32_t index);

  void UpdateWatcher(IoWatcher* watcher);
  void RemoveWatcher(IoWatcher* watcher);
  // Makes PollDescriptor readable for work added outside a pass.
  void WakeOutsideLoop();
  void DrainWake();

  int epollFd_ = -1;
  // An eventfd in the epoll set, made when PollDescriptor is first asked for;
  // -1 until then. Set at most once until a pass drains it.
  int wakeFd_ = -1;
  bool wakeSet_ = false;
  // Passes running now (they nest); work added inside one is seen by the
  // caller of ProcessPending through NextTimeout, without a wake.
  int passDepth_ = 0;
  // The posted messages: a ring buffer whose storage only ever grows, so that
  // posting allocates nothing once the loop has warmed up.
  std::vector<Posted> ring_;
  std::size_t queueHead_ = 0;
  std::size_t queueCount_ = 0;
  uint64_t nextSequence_ = 1;
  std::vector<std::unique_ptr<WindowSlot>> windows_;
  std::vector<uint32_t> freeWindows_;
  ReadyBatch* openBatches_ = nullptr;
  std::map<std::pair<uint64_t, TimerId>, std::function<void()>> timers_;
  TimerId nextTimerId_ = 1;
  int quitCode_ = 0;
  std::function<void(std::exception_ptr)> exceptionHandler_;
};

// Ties one descriptor to a readiness callback (the descriptor is not owned).
// Level-triggered: a descriptor that stays ready is reported again on every
// pass. Safe to change or destroy from inside any callback, its own included.
class IoWatcher {
 public:
  static constexpr uint32_t kRead = 1;
  static constexpr uint32_t kWrite = 2;
  // Always reported when it happens, whatever the interest: hang-up or error
  // on the descriptor.
  static constexpr uint32_t kError = 4;

  using Callback = std::function<void(uint32_t events)>;

  explicit IoWatcher(EventLoop& loop = EventLoop::Current());
  ~IoWatcher();
  IoWatcher(const IoWatcher&) = delete;
  IoWatcher& operator=(const IoWatcher&) = delete;

  // Starts watching fd with the given interest (kRead, kWrite, both, or 0 to
  // pause); a second call changes the descriptor or the interest.
  void Watch(int fd, uint32_t interest);
  void SetInterest(uint32_t interest);
  uint32_t Interest() const { return interest_; }
  // Forgets the descriptor (it is not closed).
  void Stop();
  int Fd() const { return fd_; }
  void SetCallback(Callback callback) { callback_ = std::move(callback); }

 private:
  friend class EventLoop;
  EventLoop& loop_;
  int fd_ = -1;
  uint32_t interest_ = 0;
  int registeredFd_ = -1;  // the descriptor epoll knows, -1 when none
  Callback callback_;
};

}  // namespace zavli
